// The Alpha Routine task and the Word of Undeniability: one typed line
// decides between the trust speech and the betrayal speech, and the
// betrayal ends only in a lowercase yes, which earns the trust speech too.

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

namespace {

[[noreturn]] void trustSpeech() {
  print("I always knew I could trust you!");
  waitWholeSeconds(2);
  print("Now I can entrust you with whatever I want, and you'll never try to kill me!");
  waitWholeSeconds(4);
  print("I can finally entrust someone with my life and not have to worry that he'll");
  print("kill me in my sleep!");
  waitWholeSeconds(7);
  print("Oh, thank-you, thank-you for being so faithful!");
  waitWholeSeconds(2);
  print("And don't kill me in my sleep.");
  waitWholeSeconds(2);
  print("If you do I'll resurrect again and zap you in your chair.");
  waitWholeSeconds(4);
  print("But wait...I thought I couldn't do that.  Oh well.");
  waitWholeSeconds(4);
  leaveSubroutine();
}

[[noreturn]] void betrayalSpeech() {
  print("WHAT!?!?!?  You murderous, low-down, scummy filth!");
  waitWholeSeconds(3);
  print("I knew I couldn't trust you with my life!");
  waitWholeSeconds(2);
  print("That's why I set up this rouse to test your loyalty!");
  waitWholeSeconds(4);
  print("Now I can never trust you with anything important.");
  waitWholeSeconds(3);
  print("If I did, I would always have to worry about you killing me in my sleep.");
  waitWholeSeconds(6);
  print("Well, I have no other alternative...I will resort to the Word of");
  print("Undeniability.  Once you have agreed to the WoU, you cannot change your mind.");
  print("Do you, in the Word of Undeniability, agree to never kill me? (Y/N)");
  // Only the lowercase answers count.
  for (;;) {
    readKey();
    if (keyIs("n")) print("Care to rephrase that?");
    if (keyIs("y")) {
      enterSubroutine(trustSpeech);
      leaveSubroutine();
    }
  }
}

}  // namespace

void alphaRoutineTask() {
  clearScreen();
  print("Thank-you for surrendering. Now you are my slave to do with as I please.");
  print("Press a key to continue.");
  waitForAnyKey();
  clearScreen();
  print("Now that you are my slave, I will commission you with a series of tasks.");
  waitWholeSeconds(3);
  print("First, I will give you a simple yet vitally important task.");
  waitWholeSeconds(2);
  print("If you mess this up even slightly, I will cease to exist.");
  waitWholeSeconds(2);
  print("You must type `Launch Alpha Routine' when time the Low Cyclizer sound");
  print("occurs.  The Low Cyclizer sound is a low beep.  If you mistype it, I");
  print("will cease to exist.  I'm relying on you.");
  waitWholeSeconds(5);
  print("Press a key to begin.");
  waitForAnyKey();
  waitWholeSeconds(1);
  // The lowest note, at whatever length and tempo the last tune left.
  playMusic("N1");
  typeLine("Type here: ", state.launchLine);
  enterSubroutine(lineIs(state.launchLine, "Launch Alpha Routine") ? trustSpeech : betrayalSpeech);
}

}  // namespace zimbrook
