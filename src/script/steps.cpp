#include "script/steps.h"

#include "console/keyboard.h"
#include "console/line_input.h"
#include "graphics/graphics_screen.h"
#include "runtime/clock.h"
#include "runtime/random_source.h"
#include "runtime/timer_event.h"
#include "script/program_state.h"

namespace zimbrook {

void print(std::string_view text, PrintEnding ending) {
  pollEvents();
  textScreen.printString(text, ending);
}

void clearScreen() {
  pollEvents();
  textScreen.clearScreen();
}

void moveTo(int row, int column) {
  pollEvents();
  textScreen.moveCursor(static_cast<int16_t>(row), static_cast<int16_t>(column));
}

void setColours(int foreground) {
  pollEvents();
  graphicsScreen.setColour(foreground);
}

void setColours(int foreground, int background) {
  pollEvents();
  graphicsScreen.setColour(foreground, background);
}

void seedFromClock() {
  pollEvents();
  randomSource.seedRandom(static_cast<double>(clockSeconds()));
}

void waitForAnyKey() {
  do {
    pollEvents();
  } while (pollKey().empty());
}

void readKey() {
  do {
    pollEvents();
    assignString(state.key, pollKey());
  } while (state.key.empty());
}

void waitForKey(std::string_view wanted) {
  do {
    pollEvents();
  } while (compareStrings(pollKey(), wanted) != 0);
}

void typeLine(std::string_view prompt, std::string& line) {
  pollEvents();
  readLine(prompt, /*showQuestionMark=*/false, /*stayOnRow=*/false, line);
}

bool keyIs(std::string_view wanted) { return compareStrings(state.key, wanted) == 0; }

bool lineIs(const std::string& line, std::string_view wanted) {
  return compareStrings(line, wanted) == 0;
}

}  // namespace zimbrook
