#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace zimbrook {

// Shows the prompt and lets the user type and edit one line until Enter;
// the line then becomes `value`. A line that is not exactly one value is
// answered with "Redo from start" and asked for again, `value` keeping what
// it held. Ctrl+C and Ctrl+Break end the program with "*Break*". When
// standard input is redirected its bytes are the keys, and its end is
// error 62.
void readLine(std::string_view prompt, bool showQuestionMark, bool stayOnRow, std::string& value,
              std::source_location where = std::source_location::current());

// The console bell, after any tune still playing.
void ringBell();

}  // namespace zimbrook
