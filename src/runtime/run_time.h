#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/video_memory.h"
#include "runtime/source_location.h"

namespace zimbrook {

// Fatal errors that have a message but no number.
enum class FatalError : uint8_t { StringSpaceCorrupt, ErrorInExeFile, Stop, OutOfStackSpace };

// Thrown by finishRun to leave the script; the script thread's entry
// catches it and hands the exit code to main.
struct RunEnded {
  int exitCode;
};

inline constexpr std::string_view kModuleName = "ZIMBROOK";

// The run-time's own state for a run.
struct RunTime {
  uint16_t currentError = 0;
  // From the first step of a report or of finishRun on.
  bool ending = false;
  // Redirected console output not yet ended by a line feed.
  std::string consoleLine;
  // The console as found at start, given back at the end.
  struct Found {
    VideoMode mode = VideoMode::Text80x25;
    uint8_t columns = 80, rows = 25;
    uint8_t cursorStart = 11, cursorStop = 12;
  } found;
};

// The program's own logic; every path through it ends the run.
using ScriptEntry = void (*)();

// The script thread's entry: startUp, and the run's exit code.
int runProgram(ScriptEntry script);

// Takes over the console and calls the script once; never returns normally.
[[noreturn]] void startUp(ScriptEntry script);
// The part of startUp before the script: the console taken over as found
// and every service in its starting state.
void prepareRun();

// 0 while no error has been raised; the error's number after a report.
uint16_t errorNumber();

[[noreturn]] void endProgram();
[[noreturn]] void raiseRuntimeError(int number, SourceLocation where = SourceLocation::current());
[[noreturn]] void raiseFatalError(FatalError error,
                                  SourceLocation where = SourceLocation::current());
[[noreturn]] void breakProgram();
// For the waits that poll no keys: a Ctrl+Break pressed since the last
// look breaks the program, and a quit request ends it.
void checkUserBreak();
[[noreturn]] void finishRun();

// True from the first step of a report or of finishRun on.
bool runEnding();

// The message of a numbered run-time error; "Unprintable error" for a
// number without a text of its own.
std::string_view runtimeErrorMessage(int number);
std::string_view fatalErrorMessage(FatalError error);
// The report line: the message, " in ", "module ", the module name,
// " at address " and the code position as XXXX:XXXX.
std::string errorReportLine(std::string_view message, SourceLocation where);

// The operating system's console output: to the screen as a teletype, or
// to standard output when it is redirected.
void writeConsole(std::string_view bytes);

}  // namespace zimbrook
