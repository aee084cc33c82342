// Loop Nothing Forever and the farewell: the pledge revealed, the words
// that must not be typed, the Escape key and the credits.

#include <string>

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

// Runs straight down through timed text and stops at three gates: the typed phrase, the Escape
// key, then any key. It must not return: both this function and playScenes, which has nothing
// after this call, are [[noreturn]], so falling off the end would be undefined behaviour.
[[noreturn]] void loopNothingForever() {
  clearScreen();
  print("MUAHAHAHAAHAHA!");
  waitWholeSeconds(3);
  print("YEA-HA-HAHA!");
  waitWholeSeconds(1);
  print("YEESSSS!");
  waitWholeSeconds(2);
  print("You don't realize what I've just tricked you into, do you?");
  waitWholeSeconds(5);
  print("You have just typed out `I swear to obey forever'!");
  waitWholeSeconds(5);
  print("You are now pledged to servitude to me FOREVER!");
  waitWholeSeconds(5);
  print("This servitude can NEVER be broken!");
  waitWholeSeconds(4);
  print("Especially since you've promised by the Word of Undeniability never to kill");
  print("me!");
  waitWholeSeconds(7);
  print("Of course, if I was stuck in an unending loop, I'd never be able to tell");
  print("you anything else to do, but...");
  // The pause compares whole clock seconds modulo 86400, so one begun at second 86395 ends at
  // second 5: (5 - 86395 + 86400) % 86400 = 10. Begun late within a second, it can last little
  // more than 9 seconds.
  waitWholeSeconds(10);
  print("Well anyway, that would never happen.");
  waitWholeSeconds(3);
  print("Unless you typed `Loop Nothing Forever' or something like that, of course.");
  typeLine("But you would never do that to me! ... would you?", state.nothingLine);
  // A matching first line skips the loop. Otherwise each retry passes the same nothingLine that
  // the condition tests, with no limit on attempts. The phrase must stay in step with the one
  // printed just before the first prompt, which is where this scene tells the player what to type.
  while (!lineIs(state.nothingLine, "Loop Nothing Forever"))
    typeLine("That's a relief.  I knew I could trust you.", state.nothingLine);
  clearScreen();
  print("NOOOOOO!");
  waitWholeSeconds(1);
  print("In a matter of seconds, I will be stuck in an infinite loop of nothingness,");
  print("as good as dead, but unable to resurrect!");
  print("You don't realize what you've done, do you?");
  print("It's not just me: we're BOTH stuck in this infinite loop, since you can't");
  print("do anything without me, since I'm the computer!  Now you can't EVER do ");
  print("ANYTHING again (except quitting with the Escape key, of course).  You've");
  print("betrayed my trust and ruined all my everything.  <:(");
  print("");
  print("I knew I should have commanded you not to type that.  If I had, you would");
  print("have been bound to not type it, and we would both still be able to continue");
  print("our delightful life together.");
  print("");
  print("Goodbye forever . . .   . . . really, this time.");
  // \x1b is the one-byte Escape character, the key the text above names as the way to quit.
  waitForKey("\x1b");
  clearScreen();
  print("Thank-you for playing Zimbrook by Corwin Halvey.");
  print("I started this program as something to do while my computer was running");
  print("Scandisk.  As it progressed, it got longer and longer and more and more");
  print("in-depth, until I decided it was worth finishing and sharing.");
  print("Well, it has now been finished, and it has now been played by you.");
  print("Be sure to tell me what you think, but remember that it is no more than");
  print("just me doodling in Glimmer Studio Editor.");
  print("");
  print("See you later, and congratulations on defeating your adversary.");
  print("I mean sure, you HAD to defeat it, but still, congratulations.");
  print("");
  // 41 spaces plus 15 characters: from column 1 the signature ends at column 56, inside an
  // 80-column row.
  print(std::string(41, ' ') + "- Corwin Halvey");
  print("");
  print("P.S. Press a key to return to the operating system.");
  waitForAnyKey();
  // Comes after the key wait so that the credits can be read before the run ends.
  endProgram();
}

}  // namespace zimbrook
