#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/source_location.h"

namespace zimbrook {

// Shows the prompt and lets the user type and edit one line until Enter;
// the line then becomes `value`. A line that is not exactly one value is
// answered with "Redo from start" and asked for again, `value` keeping what
// it held. Ctrl+C and Ctrl+Break end the program with "*Break*". When
// standard input is redirected its bytes are the keys, and its end is
// error 62.
void readLine(std::string_view prompt, bool showQuestionMark, bool stayOnRow, std::string& value,
              SourceLocation where = SourceLocation::current());

// The value a typed line gives, or nothing when it is not exactly one
// value: leading spaces are dropped; a value in quotes keeps its spaces and
// commas, runs to the closing quote (or the end) and may be followed by
// spaces only; an unquoted value loses its trailing spaces and must hold no
// comma.
std::optional<std::string> lineValue(std::string_view line);

// The console bell, after any tune still playing.
void ringBell();

}  // namespace zimbrook
