/*
 * Turns the script's steps into calls on the run's screens, random source, music player and
 * keyboard, polling for events first so that a due event is dealt with before the step acts. Keys
 * pass through `state.key`: checkForKey and readKey overwrite it and keyIs compares against it,
 * while waitForAnyKey and waitForKey leave it as it was. Typed lines go to a string the caller
 * owns, which lineIs then tests.
 */
#include "script/steps.h"

#include "console/keyboard.h"
#include "console/line_input.h"
#include "runtime/clock.h"
#include "runtime/conversions.h"
#include "runtime/run.h"
#include "script/program_state.h"

namespace zimbrook {

void print(std::string_view text, PrintEnding ending) {
  pollEvents();
  run().textScreen.printString(text, ending);
}

void printNumber(int32_t value, PrintEnding ending) {
  pollEvents();
  run().textScreen.printLong(value, ending);
}

void clearScreen() {
  pollEvents();
  run().textScreen.clearScreen();
}

void moveTo(int row, int column) {
  pollEvents();
  run().textScreen.moveCursor(static_cast<int16_t>(row), static_cast<int16_t>(column));
}

void enterGraphicsMode() {
  pollEvents();
  run().graphicsScreen.setDisplayMode(GraphicsScreen::kGraphicsMode);
}

void setColours(int foreground) {
  pollEvents();
  run().graphicsScreen.setColour(foreground);
}

void setColours(int foreground, int background) {
  pollEvents();
  run().graphicsScreen.setColour(foreground, background);
}

void seedFromClock() {
  pollEvents();
  run().randomSource.seedRandom(static_cast<double>(clockSeconds()));
}

void pickRandom(int16_t& variable, float scale) {
  pollEvents();
  // The product stays in Extended until the one rounding to a whole number. A random number of
  // 0.26 with scale 10 gives 2.6 and so 3.
  variable = roundToInteger<int16_t>(Extended{run().randomSource.nextRandom()} * scale);
}

void playMusic(std::string_view music) {
  pollEvents();
  run().musicPlayer.playMusic(music);
}

void countUp(int16_t& counter) {
  pollEvents();
  ++counter;
}

void countDown(int16_t& counter) {
  pollEvents();
  --counter;
}

// The key waits poll and look at the keyboard and do nothing else, so when
// no key has come they idle until one may have.

void checkForKey() {
  // Taken before the poll and the look at the keyboard, so that a wake-up arriving between the
  // look and idleSince still counts as new and is not slept through.
  const uint32_t seen = wakeCount();
  pollEvents();
  // Stored even when nothing came, so a key from an earlier look cannot be taken for a fresh one.
  assignString(state.key, pollKey());
  if (state.key.empty()) idleSince(seen);
}

void waitForAnyKey() {
  for (;;) {
    const uint32_t seen = wakeCount();
    pollEvents();
    if (!pollKey().empty()) return;
    idleSince(seen);
  }
}

void readKey() {
  for (;;) {
    const uint32_t seen = wakeCount();
    pollEvents();
    assignString(state.key, pollKey());
    if (!state.key.empty()) return;
    idleSince(seen);
  }
}

void waitForKey(std::string_view wanted) {
  for (;;) {
    const uint32_t seen = wakeCount();
    pollEvents();
    const KeyString key = pollKey();
    if (compareStrings(key, wanted) == 0) return;
    // A wrong key goes straight round again, since more keys may already be waiting behind it.
    if (key.empty()) idleSince(seen);
  }
}

void typeLine(std::string_view prompt, std::string& line) {
  pollEvents();
  readLine(prompt, /*showQuestionMark=*/false, /*stayOnRow=*/false, line);
}

void enterSubroutine(ScriptPosition target) {
  pollEvents();
  callSubroutine(target);
}

void leaveSubroutine() {
  pollEvents();
  returnFromSubroutine();
}

int16_t cursorRow() { return run().textScreen.cursorRow(); }

float randomScaled(float scale) {
  return static_cast<float>(Extended{run().randomSource.nextRandom()} * scale);
}

void drawCircle(int x, int y, float radius, int colour) {
  run().graphicsScreen.drawCircle(
      GraphicsScreen::Point{static_cast<int16_t>(x), static_cast<int16_t>(y)}, radius,
      static_cast<int16_t>(colour));
}

void drawCircle(float x, float y, float radius) { run().graphicsScreen.drawCircle(x, y, radius); }

bool keyIs(std::string_view wanted) { return compareStrings(state.key, wanted) == 0; }

bool lineIs(const std::string& line, std::string_view wanted) {
  return compareStrings(line, wanted) == 0;
}

}  // namespace zimbrook
