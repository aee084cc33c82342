// The spelling tasks: eleven single keys and two words, each waited for
// until it is exactly right. Together they spell a pledge.

#include <array>
#include <string_view>

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

namespace {

struct KeyTask {
  std::string_view request;
  std::string_view key;
};

constexpr std::array<KeyTask, 11> kKeyTasks{{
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
}};

// Asks for the word until it is typed exactly; the request is not repeated.
void typeWord(std::string& line, std::string_view word) {
  for (;;) {
    typeLine("(Type here) ", line);
    if (lineIs(line, word)) return;
    print("Try again.");
  }
}

}  // namespace

void spellingTasks() {
  clearScreen();
  print("Well, I've got a load of tasks for you to finish now.");
  waitWholeSeconds(4);
  for (const KeyTask& task : kKeyTasks) {
    print(task.request);
    waitForKey(task.key);
  }
  print("Tell me how to spell O-bay.");
  typeWord(state.obeyLine, "obey");
  print("Type `forever'.");
  typeWord(state.foreverLine, "forever");
  waitWholeSeconds(2);
}

}  // namespace zimbrook
