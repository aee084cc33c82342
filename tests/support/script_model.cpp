/*
 * Plays the script through on a model screen of 24 rows by 80 columns, to work out which lines a
 * run writes, how long it pauses after them and which keys it is fed. modelRun() hands one
 * ScriptModel from scene to scene. The scenes share its cursor, rows, lines and keys, so they have
 * to be called in script order. Printing records finished rows, pause() and atLeast() put times on
 * the line recorded last, and waitFor() notes where the script stops for input. The choices passed
 * in add wrong answers and pick between branches.
 */
#include "support/script_model.h"

#include <stdexcept>

#include "machine/program_clock.h"
#include "support/script_texts.h"

namespace zimbrook {

const std::vector<KeyTask> kKeyTasks = {
    {"Press `I'.", "I"},
    {"Press the space bar.", " "},
    {"Press `s'.", "s"},
    {"Press `w'.", "w"},
    {"Press `e'.", "e"},
    {"Press `a' again.", "a"},
    {"Press `r'.", "r"},
    {"Press the space bar again.", " "},
    {"Press `t'.", "t"},
    {"Press `o'.", "o"},
    {"Press the spacebar again.", " "},
};

std::vector<std::string> ScriptModel::texts() const {
  std::vector<std::string> out;
  for (const Line& line : lines) out.push_back(line.text);
  return out;
}

// Returns the first wait of that name. Names repeat where a line is asked for again after a wrong
// one, and the later waits are reached with after(). The reference points into `waits`, so another
// waitFor() can invalidate it.
const ScriptModel::Wait& ScriptModel::wait(std::string_view name) const {
  for (const Wait& w : waits)
    if (w.name == name) return w;
  throw std::invalid_argument("no wait named " + std::string(name));
}

// Finds the position from the address of `wait`, so it must be a reference into this model's own
// `waits`, as wait() returns, and not a copy.
const ScriptModel::Wait& ScriptModel::after(const Wait& wait) const {
  const size_t next = static_cast<size_t>(&wait - waits.data()) + 1;
  if (next >= waits.size()) throw std::invalid_argument("no wait after " + wait.name);
  return waits[next];
}

// Overwrites in place, so what stood on the row to the right of the text stays. There is no
// wrapping: text has to fit between the cursor and column 80 for the row to keep its width.
void ScriptModel::put(std::string_view text) {
  rows_[row_ - 1].replace(column_ - 1, text.size(), text);
  column_ += static_cast<int>(text.size());
}

// Records the whole row the cursor is on, not just what was printed last. Text put over an older,
// longer row is therefore recorded with the old row's tail behind it.
void ScriptModel::newLine() {
  std::string text = rows_[row_ - 1];
  // On a blank row find_last_not_of() gives npos, and npos + 1 is 0, so the whole row is erased
  // and an empty line recorded.
  text.erase(text.find_last_not_of(' ') + 1);
  lines.push_back({text, {}, {}});
  column_ = 1;
  if (row_ < 24) {
    ++row_;
  } else {
    // On the last row the screen scrolls: the top row goes, a blank one comes in below and the
    // cursor stays on row 24. Row numbers taken before a scroll no longer name the same text.
    rows_.erase(rows_.begin());
    rows_.emplace_back(80, ' ');
  }
}

void ScriptModel::print(std::string_view text) {
  put(text);
  newLine();
}

// Records no line: the text becomes part of whatever line is recorded when that row is next ended.
void ScriptModel::printStay(std::string_view text) { put(text); }

// Rows and columns count from 1 and are not checked. Moving records nothing, so a pause() after it
// still belongs to the line before.
void ScriptModel::moveTo(int row, int column) {
  row_ = row;
  column_ = column;
}

// The clear is recorded as a line of its own, "\f", so a pause straight after it is timed from the
// clear.
void ScriptModel::clear() {
  rows_.assign(24, std::string(80, ' '));
  row_ = column_ = 1;
  lines.push_back({"\f", {}, {}});
}

// Sets the bounds on the line recorded last, so it comes after a print or a clear; a second call
// for the same line replaces the first. pause(3) allows from 2 s less a tick to 3 s and a tick,
// while pause(3, 1.0) asks for at least 2.5 s less a tick.
void ScriptModel::pause(int n, double busy) {
  // Calibrated delays count passes at the rate measured at the start; a
  // host whose load has changed since runs them faster or slower, so only
  // half their nominal time is sure. The time of day's whole seconds change
  // on the clock's ticks, so n - 1 of them can pass in a tick less than
  // n - 1 seconds.
  lines.back().shortest = n - 1 - kTickSeconds + busy / 2;
  // With a calibrated delay in the pause no upper bound is set. timeMisfits() takes a line with a
  // shortest but no longest time as the start of a stretch it can't compare, and begins again
  // after the next pause that has both.
  if (busy == 0) lines.back().longest = n + kTickSeconds;
}

// Leaves the longest time unset, so timeMisfits() skips the lines that follow, as after a
// calibrated delay.
void ScriptModel::atLeast(double seconds) { lines.back().shortest = seconds; }

void ScriptModel::waitFor(std::string name, std::string typed, bool lineInput) {
  // The key and line counts are taken before `typed` is added, so they give the first key meant
  // for this wait and the first line written after it. The rows are copied as they stand now;
  // lines that answer the keys must be printed after this call.
  waits.push_back({std::move(name), keys.size(), lines.size(), lineInput, rows_});
  keys += typed;
}

void ScriptModel::remember(std::string name) { remembered_.emplace_back(std::move(name), rows_); }

std::vector<std::string> ScriptModel::screenAt(std::string_view name) const {
  for (const auto& [n, rows] : remembered_) {
    if (n != name) continue;
    std::vector<std::string> screen = rows;
    for (std::string& row : screen) row.erase(row.find_last_not_of(' ') + 1);
    // The model keeps 24 rows; the 25th is added here as an empty one.
    screen.resize(25);
    return screen;
  }
  throw std::invalid_argument("no screen named " + std::string(name));
}

namespace {

std::string joined(const std::vector<std::string>& keys) {
  std::string all;
  for (const std::string& k : keys) all += k;
  return all;
}

// Reached by typing the launch line correctly or by a "y" to the Word of Undeniability.
void trustSpeech(ScriptModel& m) {
  m.print("I always knew I could trust you!");
  m.pause(2);
  m.print("Now I can entrust you with whatever I want, and you'll never try to kill me!");
  m.pause(4);
  m.print("I can finally entrust someone with my life and not have to worry that he'll");
  m.print("kill me in my sleep!");
  m.pause(7);
  m.print("Oh, thank-you, thank-you for being so faithful!");
  m.pause(2);
  m.print("And don't kill me in my sleep.");
  m.pause(2);
  m.print("If you do I'll resurrect again and zap you in your chair.");
  m.pause(4);
  m.print("But wait...I thought I couldn't do that.  Oh well.");
  m.pause(4);
}

void hatedThree(ScriptModel& m, const ScriptChoices& c) {
  m.print("3");
  m.print("");
  m.print("");
  m.print("No...not a 3...");
  m.print("Press a key.");
  m.waitFor("first key of the line scene", "a");
  m.print("I hate 3's.");
  m.pause(3);
  m.print("I really hate 3's.");
  m.pause(5);
  m.print("I hate them so much I'm going to die...");
  m.print("When the line reaches the end of the screen, I'm dead.");
  m.print("Press a key.");
  m.waitFor("second key of the line scene", "b");
  m.print("");
  // The cursor is on the row below the blank line just printed, and the line is drawn on that
  // blank row, lineRow - 1. Ending a row there brings the cursor back to lineRow, where the pleas
  // go. From the clear before the greeting this comes to row 13, so nothing scrolls while the line
  // moves.
  const int lineRow = m.cursorRow();
  // Ending the row after every underscore records it as it has grown so far: 75 lines, of 1 to 75
  // underscores.
  for (int column = 1; column <= 75; ++column) {
    m.moveTo(lineRow - 1, column);
    m.print("_");
  }
  m.print("No...no...I cannot die!  I must stay alive!");
  m.remember("under the dying line");
  m.pause(3);
  // Erasing column 75 leaves 74 underscores and erasing column 50 leaves 49, so 26 shrinking lines
  // are recorded.
  for (int column = 75; column >= 50; --column) {
    m.moveTo(lineRow - 1, column);
    m.print(" ");
  }
  m.moveTo(lineRow, 1);
  // Blanks the longer text before the shorter one goes over it, or its tail would be recorded too.
  // The blanking records an empty line and moves the cursor down, hence the second moveTo().
  m.print(std::string(55, ' '));
  m.moveTo(lineRow, 1);
  m.print("Nooooo!  AAAAHH!");
  for (int column = 50; column <= 80; ++column) {
    m.moveTo(lineRow - 1, column);
    m.print("_");
  }
  m.moveTo(lineRow, 1);
  m.print(std::string(19, ' '));
  m.moveTo(lineRow, 1);
  m.print("Must .... fight .... back ....");
  // The last pass blanks column 1, so the final line recorded here is empty.
  for (int column = 80; column >= 1; --column) {
    m.moveTo(lineRow - 1, column);
    m.print(" ");
  }
  m.clear();
  m.pause(2);
  m.print("YES!  I did it!  I am alive!");
  m.pause(1);
  m.print("And you can't kill me!");
  m.pause(3);
  m.print("Unless you press `3' again.  That's fatal.  Ugh.");
  // Keys before the 3 are typed but add no lines.
  m.waitFor("the fatal 3", joined(c.ignoredAtThree) + "3");
  m.print("AAAAARGH!");
  m.print("I'm dead.  Goodbye forever.");
  m.pause(3);
}

void resurrection(ScriptModel& m, const ScriptChoices& c) {
  m.clear();
  m.print("Haha, I resurrected!");
  m.pause(1);
  m.print("Betcha didn't think I could do that, didja?");
  m.pause(1);
  m.print("Really, I want to know.  Did you or didn't you?");
  m.pause(1);
  m.print("Tell me `Yes' or `No' -- `Y' or `N'.  And don't say anything else.");
  // The rejected keys and the answer go in as one wait, and the replies to the rejected keys are
  // printed after it in the order typed.
  m.waitFor("yes or no", joined(c.echoed) + c.answer);
  for (const std::string& key : c.echoed)
    m.print("I said `Yes' or `No'; I gave no invitation to press `" + key + "'.");
  // Any answer but "n" or "N" takes the other branch.
  if (c.answer == "n" || c.answer == "N")
    m.print("It's the oldest trick in the book.  You should've expected it.");
  else
    m.print("Lie!  Lie!  Liar!  You couldn't have known!  You didn't know!  You lied!");
  m.pause(7);
  m.print("Well, now that I'm resurrected, I can torture you forever.  Muahahaha!");
  m.pause(4);
}

void polkaDots(ScriptModel& m) {
  m.print("");
  m.print("First, the annoying Polka Dots All Over the Screen.");
  m.pause(3, 100 * 0.010);
  m.print("Muahaha!  Stay if you dare, and retreat if you're a coward!");
  m.pause(7);
}

void horrificNoises(ScriptModel& m, const ScriptChoices& c) {
  m.print("What!?  You aren't retreating from my Horrific Polka Dots of Doom!?!?");
  m.pause(4);
  m.print("Hmph.  In that case, the Horrific Noises of Eeriness will haunt you!");
  m.print("");
  m.print("");
  // With the noise played no key is typed, and the wait marks the place with an empty string of
  // keys.
  m.waitFor("noise", c.playNoise ? "" : "k");
  if (!c.playNoise) m.print("Noise routine overridden.");
  // The two tunes last 3485 + 576 fast ticks.
  else
    m.atLeast(4061 * 2048 / kTimerHz);
}

void bigGrowingCircle(ScriptModel& m) {
  m.print("Haha!  I've gotten you good now!  Run for your life, helpless irritatee!");
  m.pause(5);
  m.print("I said run for your life, helpless computer operator!");
  m.pause(4);
  m.print("Or must I outwit you with more weapons from my unstoppable arsenal?");
  m.pause(5);
  m.print("Okay...you asked for it: the Big Growing Circle will render your screen");
  m.print("inoperable!");
  m.pause(6, 400 * 0.005);
  // Goes back to the top without a clear, so the lines below overwrite the resurrection scene's
  // rows. With no echoed keys "whiteness." falls on row 4, over "Tell me `Yes' or `No'", and is
  // recorded as "whiteness.es' or `No'" and the rest of that row.
  m.moveTo(1, 1);
  m.print("Something's wrong with my Big White Circle.  It's not solid white.");
  m.pause(3);
  m.print("It sure does look impressive anyway, though!");
  m.pause(2);
  m.print("But I see you're not running from it, so I'll have to solidify its...uh...");
  m.print("whiteness.");
  m.pause(5, 400 * 0.005);
  m.print("Oops.  Wrong button.");
  m.pause(4);
  m.print("These things happen.");
  m.pause(1);
  m.print("Where IS that button!?!?");
  m.pause(2);
  m.print("I can't find it.");
  m.pause(2);
  m.print("OH, THERE it is!!!!!!!");
  m.pause(2, 50 * 0.005);
  m.print("Oh.  Oops.  I guess that wasn't the right one.");
  // The calibrated part is 0.45 s, half of which counts: at least 4.225 s less a tick.
  m.pause(5, 15 * 30 * 0.001);
}

void surrenderThreats(ScriptModel& m, const ScriptChoices& c) {
  m.print("NOOO!  Wrong button again!");
  m.pause(4);
  m.print("Okay.  That does it.  I'm quitting this `lethal weapons' thing.");
  m.pause(4);
  m.print("I deem it necessary to resort to more desparate measures.");
  m.pause(3);
  m.print("If you don't surrender immediately, I'll zap you in your chair.");
  m.pause(4);
  m.print("No, wait...I can't do that.  How disappointing.");
  m.pause(4);
  m.print("Okay then, if you don't surrender immediately, I'll commit suicide.");
  m.pause(4);
  m.print("Do you surrender?");
  m.pause(1);
  m.print("(Say `Y' or `N'.)");
  m.waitFor("do you surrender", joined(c.beforeSurrender) + "n");
  // A "y" or "Y" gets the two-line reply; other keys here are typed without one.
  for (const std::string& key : c.beforeSurrender) {
    if (key != "y" && key != "Y") continue;
    m.print("You WHAT!?!?");
    m.pause(1);
    m.print("I'll pretend I didn't hear that.");
  }
  m.clear();
  m.print("WHAT!?!?!?!?  You refuse to surrender?  In that case, you'll have to watch me");
  m.print("die.  Once again, I summon my representative the White Line.");
  m.pause(7);
  // Row 3, after the clear and two lines. Unlike the dying line, this one is drawn on lineRow
  // itself.
  const int lineRow = m.cursorRow();
  // Each stretch of the line, then its plea on a row of its own below.
  struct Stretch {
    // The column the line has reached when the stretch ends.
    int last;
    // Otherwise counted down from lineRow.
    int textRow;  // 0: where the cursor stands
    const char* text;
    int pause;
  };
  const Stretch stretches[] = {
      {32, 0, "Please....please surrender!  I don't want to die!!!", 4},
      {53, 2, "If you surrender I'll give you a present.", 3},
      {66, 3, "Please...please...surrender.  I DON'T WANT TO DIE!!!!!", 5},
      {77, 4, "Wait a minute...", 1},
  };
  // Carried from stretch to stretch, so the second draws columns 33 to 53 and the line goes on
  // growing to 77.
  int column = 0;
  for (const Stretch& s : stretches) {
    while (column < s.last) {
      m.moveTo(lineRow, ++column);
      m.print("_");
    }
    if (s.textRow != 0) m.moveTo(lineRow + s.textRow, 1);
    m.print(s.text);
    m.pause(s.pause);
  }
  m.print("Why should I have to die if I don't want to?");
  m.pause(3);
  for (int erased = 77; erased >= 1; --erased) {
    m.moveTo(lineRow, erased);
    m.print(" ");
  }
  // Erasing left the cursor just under the line, among the pleas. This moves it to row 9, the
  // first free row below them, and the pause that follows belongs to the last erased line.
  m.moveTo(lineRow + 6, 1);
  m.pause(2);
  m.print("I just got a really bright idea.");
  m.print("Rather than threatening to kill someone, which is worthless when my");
  m.print("enemy is heartless and cold, why don't I just.....");
  m.pause(2);
  m.print("Yes, yes, this will work!");
  m.pause(6);
  m.print("All right.  Ahem.");
  m.remember("the White Line erased");
  m.pause(2);
}

void suspendedInCyberspace(ScriptModel& m, const ScriptChoices& c) {
  m.clear();
  m.print("Ahem.");
  m.print("If you don't surrender immediately, I will leave you suspended in");
  m.print("cyberspace forever.  You will be unable to do anything except shut");
  m.print("down this program, which you obviously don't want to do.");
  m.pause(5);
  m.print("Well, do you surrender?  (Y/N)");
  m.waitFor("surrender at last", joined(c.beforeYes) + "y");
  // Each refusal adds the two lines once more; other keys add none.
  for (const std::string& key : c.beforeYes) {
    if (key != "n" && key != "N") continue;
    m.print("All right then.  You asked for it.  You will remain suspended in cyberspace");
    m.print("until you surrender by pressing `Y'.");
  }
}

void alphaRoutineTask(ScriptModel& m, const ScriptChoices& c) {
  m.clear();
  m.print("Thank-you for surrendering. Now you are my slave to do with as I please.");
  m.print("Press a key to continue.");
  m.waitFor("key to continue", "a");
  m.clear();
  m.print("Now that you are my slave, I will commission you with a series of tasks.");
  m.pause(3);
  m.print("First, I will give you a simple yet vitally important task.");
  m.pause(2);
  m.print("If you mess this up even slightly, I will cease to exist.");
  m.pause(2);
  m.print("You must type `Launch Alpha Routine' when time the Low Cyclizer sound");
  m.print("occurs.  The Low Cyclizer sound is a low beep.  If you mistype it, I");
  m.print("will cease to exist.  I'm relying on you.");
  m.pause(5);
  m.print("Press a key to begin.");
  m.waitFor("key to begin", "b");
  // The prompt and the typed text make one line, recorded when Enter ends it, so it is printed
  // after the wait. The screen kept with the wait does not show "Type here: ".
  m.waitFor("launch line", c.launchLine + "\r", true);
  m.print("Type here: " + c.launchLine);
  // The match is exact, capitals included. It returns before the Word of Undeniability, so those
  // keys are then left out of the run.
  if (c.launchLine == "Launch Alpha Routine") {
    trustSpeech(m);
    return;
  }
  m.print("WHAT!?!?!?  You murderous, low-down, scummy filth!");
  m.pause(3);
  m.print("I knew I couldn't trust you with my life!");
  m.pause(2);
  m.print("That's why I set up this rouse to test your loyalty!");
  m.pause(4);
  m.print("Now I can never trust you with anything important.");
  m.pause(3);
  m.print("If I did, I would always have to worry about you killing me in my sleep.");
  m.pause(6);
  m.print("Well, I have no other alternative...I will resort to the Word of");
  m.print("Undeniability.  Once you have agreed to the WoU, you cannot change your mind.");
  m.print("Do you, in the Word of Undeniability, agree to never kill me? (Y/N)");
  // No closing key is added here: the choice has to bring its own "y". Just the small letters get
  // a reply.
  m.waitFor("word of undeniability", joined(c.undeniability));
  for (const std::string& key : c.undeniability) {
    if (key == "n") m.print("Care to rephrase that?");
    if (key == "y") trustSpeech(m);
  }
}

// Every try is a wait under the same name, so wait(name) gives the first try and after() leads on
// to the next. The "\r" is Enter, which ends the line.
void typeWord(ScriptModel& m, const std::string& name, const std::vector<std::string>& wrong,
              const std::string& word) {
  for (const std::string& line : wrong) {
    m.waitFor(name, line + "\r", true);
    m.print("(Type here) " + line);
    m.print("Try again.");
  }
  m.waitFor(name, word + "\r", true);
  m.print("(Type here) " + word);
}

void spellingTasks(ScriptModel& m, const ScriptChoices& c) {
  m.clear();
  m.print("Well, I've got a load of tasks for you to finish now.");
  m.pause(4);
  // The keys typed at the tasks are read in order, each task taking the
  // keys up to and with its own.
  const std::string typed = c.taskKeys.empty() ? "I swear to " : joined(c.taskKeys);
  size_t next = 0;
  for (const KeyTask& task : kKeyTasks) {
    m.print(task.request);
    // Takes everything up to and with the task's key: from "Ixx swear to " the first task gets "I"
    // and the second "xx ". `typed` must hold all the tasks' keys in order; what follows the last
    // one is not typed.
    const size_t end = typed.find(task.key, next) + 1;
    m.waitFor(std::string("task ") + task.request, typed.substr(next, end - next));
    next = end;
  }
  m.print("Tell me how to spell O-bay.");
  typeWord(m, "obey", c.wrongObey, "obey");
  m.print("Type `forever'.");
  typeWord(m, "forever", c.wrongForever, "forever");
  m.pause(2);
}

void loopNothingForever(ScriptModel& m, const ScriptChoices& c) {
  m.clear();
  m.print("MUAHAHAHAAHAHA!");
  m.pause(3);
  m.print("YEA-HA-HAHA!");
  m.pause(1);
  m.print("YEESSSS!");
  m.pause(2);
  m.print("You don't realize what I've just tricked you into, do you?");
  m.pause(5);
  m.print("You have just typed out `I swear to obey forever'!");
  m.pause(5);
  m.print("You are now pledged to servitude to me FOREVER!");
  m.pause(5);
  m.print("This servitude can NEVER be broken!");
  m.pause(4);
  m.print("Especially since you've promised by the Word of Undeniability never to kill");
  m.print("me!");
  m.pause(7);
  m.print("Of course, if I was stuck in an unending loop, I'd never be able to tell");
  m.print("you anything else to do, but...");
  m.pause(10);
  m.print("Well anyway, that would never happen.");
  m.pause(3);
  m.print("Unless you typed `Loop Nothing Forever' or something like that, of course.");
  // The prompt shares its line with what is typed after it. The first wrong line changes it for
  // all later tries; with no wrong line the command is recorded straight after "would you?".
  std::string prompt = "But you would never do that to me! ... would you?";
  for (const std::string& line : c.wrongNothing) {
    m.waitFor("loop nothing forever", line + "\r", true);
    m.print(prompt + line);
    prompt = "That's a relief.  I knew I could trust you.";
  }
  m.waitFor("loop nothing forever", "Loop Nothing Forever\r", true);
  m.print(prompt + "Loop Nothing Forever");
  m.clear();
  m.print("NOOOOOO!");
  m.pause(1);
  for (const char* line : {
           "In a matter of seconds, I will be stuck in an infinite loop of nothingness,",
           "as good as dead, but unable to resurrect!",
           "You don't realize what you've done, do you?",
           "It's not just me: we're BOTH stuck in this infinite loop, since you can't",
           "do anything without me, since I'm the computer!  Now you can't EVER do ",
           "ANYTHING again (except quitting with the Escape key, of course).  You've",
           "betrayed my trust and ruined all my everything.  <:(",
           "",
           "I knew I should have commanded you not to type that.  If I had, you would",
           "have been bound to not type it, and we would both still be able to continue",
           "our delightful life together.",
           "",
           "Goodbye forever . . .   . . . really, this time.",
       })
    m.print(line);
  // "\x1b" is the Escape key. The keys before it add no lines.
  m.waitFor("escape", joined(c.beforeEscape) + "\x1b");
  m.clear();
  for (const std::string& line : {
           std::string("Thank-you for playing Zimbrook by Corwin Halvey."),
           std::string("I started this program as something to do while my computer was running"),
           std::string("Scandisk.  As it progressed, it got longer and longer and more and more"),
           std::string("in-depth, until I decided it was worth finishing and sharing."),
           std::string("Well, it has now been finished, and it has now been played by you."),
           std::string("Be sure to tell me what you think, but remember that it is no more than"),
           std::string("just me doodling in Glimmer Studio Editor."),
           std::string(""),
           std::string("See you later, and congratulations on defeating your adversary."),
           std::string("I mean sure, you HAD to defeat it, but still, congratulations."),
           std::string(""),
           std::string(41, ' ') + "- Corwin Halvey",
           std::string(""),
           std::string("P.S. Press a key to return to the operating system."),
       })
    m.print(line);
  // The last wait: no line follows it, and after() throws when given it.
  m.waitFor("credits", "z");
}

}  // namespace

ScriptModel modelRun(const ScriptChoices& choices) {
  ScriptModel m;
  // Comes before any line, so its key is the first of the run.
  m.waitFor("calibration", "x");
  // Up to the screen clear before the greeting.
  for (size_t i = 0; i + 2 < kUpToGate.size(); ++i) m.lines.push_back({kUpToGate[i], {}, {}});
  m.clear();
  m.print(kHello);
  // The 3 typed here is the "3" that hatedThree() prints first.
  m.waitFor("gate", "3");
  hatedThree(m, choices);
  resurrection(m, choices);
  polkaDots(m);
  horrificNoises(m, choices);
  bigGrowingCircle(m);
  surrenderThreats(m, choices);
  suspendedInCyberspace(m, choices);
  alphaRoutineTask(m, choices);
  spellingTasks(m, choices);
  loopNothingForever(m, choices);
  return m;
}

}  // namespace zimbrook
