#pragma once

// The vocabulary the script is written in. Each step begins with an event
// poll, as every step of the script does, and then acts. The parts of a
// step below them act within the step they follow, without a poll of
// their own.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/text_screen.h"
#include "runtime/run_time.h"
#include "runtime/timer_event.h"

namespace zimbrook {

// --- Steps: a poll, then the action ----------------------------------------

void print(std::string_view text, PrintEnding ending = PrintEnding::NewLine);
// A number as the screen prints one: a sign place, the digits and a space.
void printNumber(int32_t value, PrintEnding ending = PrintEnding::NewLine);
void clearScreen();
void moveTo(int row, int column);

// The 640x350 display with its 80x25 text grid.
void enterGraphicsMode();
// setColour with a foreground only, or with both colours.
void setColours(int foreground);
void setColours(int foreground, int background);
// seedRandom with the time of day from clockSeconds.
void seedFromClock();
// The nearest whole number to the next random number times `scale`.
void pickRandom(int16_t& variable, float scale);

void playMusic(std::string_view music);

// A loop's pass begins: the counter moves on by one.
void countUp(int16_t& counter);
void countDown(int16_t& counter);

// One look at the keyboard: the key waiting, or nothing, kept in `key`.
// Finding nothing, it idles until a key may have come: the loops that use
// it do nothing else.
void checkForKey();
// Calls pollKey until it gives a key; the key is not kept.
void waitForAnyKey();
// Calls pollKey until it gives a key, and keeps it in `key`.
void readKey();
// Calls pollKey until it gives exactly `wanted`; every other key string is
// thrown away.
void waitForKey(std::string_view wanted);

// readLine with the prompt as it stands (no question mark), going on at the
// start of the next row.
void typeLine(std::string_view prompt, std::string& line);

// A script subroutine: entered here, left by leaveSubroutine.
void enterSubroutine(ScriptPosition target);
[[noreturn]] void leaveSubroutine();

// --- Parts of a step: no poll of their own ---------------------------------

// The row the next character goes to.
int16_t cursorRow();
// The next random number times `scale`, as a single.
float randomScaled(float scale);
// A circle outline; colour -1 is the foreground.
void drawCircle(int x, int y, float radius, int colour = -1);
// A circle whose centre is given in singles (rounded to the pixel).
void drawCircle(float x, float y, float radius);

// endProgram (from the run-time) ends the run without a message.

// Exact, whole-string, case-sensitive.
bool keyIs(std::string_view wanted);
bool lineIs(const std::string& line, std::string_view wanted);

}  // namespace zimbrook
