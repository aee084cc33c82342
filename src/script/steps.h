#pragma once

// The vocabulary the script is written in. Each call is one step, and like
// every step of the script it begins with an event poll.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/text_screen.h"

namespace zimbrook {

void print(std::string_view text, PrintEnding ending = PrintEnding::NewLine);
void clearScreen();
void moveTo(int row, int column);

// Calls pollKey until it gives a key; the key is not kept.
void waitForAnyKey();
// Calls pollKey until it gives a key, and keeps it in `key`.
void readKey();
// Calls pollKey until it gives exactly `wanted`; every other key string is
// thrown away.
void waitForKey(std::string_view wanted);

// setColour with a foreground only, or with both colours.
void setColours(int foreground);
void setColours(int foreground, int background);
// seedRandom with the time of day from clockSeconds.
void seedFromClock();

// readLine with the prompt as it stands (no question mark), going on at the
// start of the next row.
void typeLine(std::string_view prompt, std::string& line);

// Exact, whole-string, case-sensitive.
bool keyIs(std::string_view wanted);
bool lineIs(const std::string& line, std::string_view wanted);

}  // namespace zimbrook
