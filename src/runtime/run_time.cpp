/*
 * Starts the script, reports its errors and ends it. Normal ends, errors and breaks all go through
 * finishRun, which restores the console as prepareRun found it and throws RunEnded; runProgram
 * catches that and returns the exit code. The functions that end the run therefore do not return
 * to the script. The error number must be set before finishRun, which reads it to decide whether
 * to wait for a key, and the ending flag keeps a break or quit from starting a second end during
 * the first.
 */
#include "runtime/run_time.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <new>
#include <utility>

#include "console/text_screen.h"
#include "machine/machine.h"
#include "runtime/random_source.h"
#include "runtime/run.h"
#include "runtime/timer_event.h"
#include "sound/music_player.h"

namespace zimbrook {

namespace {

constexpr uint16_t kBreak = 0xFFFF;           // errorNumber after a break
constexpr uint16_t kFatalErrorBase = 0x0100;  // errorNumber of the fatal errors

RunTime& runTime() { return run().runTime; }

// The array size must match the entries: spare ones would be pairs of 0 and an empty text, and
// number 0 would then find an empty message.
constexpr std::array<std::pair<int, std::string_view>, 44> kMessages = {{
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {39, "CASE ELSE expected"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {255, "Unprintable error"},
}};

// A code position that names the failing step: a number for its source
// file and its line there.
std::string codePosition(SourceLocation where) {
  // Hashes the file name without its directories, so the number does not depend on where the
  // source was built. The cast keeps 16 bits at each step, so two names can share a number.
  uint16_t file = 0x811C;
  std::string_view name = where.file_name();
  if (const size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  for (char c : name) file = static_cast<uint16_t>((file ^ static_cast<uint8_t>(c)) * 0x0193);
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", file, static_cast<unsigned>(where.line() & 0xFFFF));
  return text;
}

// Callers set currentError first.
[[noreturn]] void writeReport(std::string_view message, SourceLocation where) {
  runTime().ending = true;
  writeConsole("\r\n");
  writeConsole(errorReportLine(message, where));
  writeConsole("\r\n");
  finishRun();
}

// The operating system's wait for one key from the keyboard, neither shown
// nor kept; closing the machine ends it too.
void waitForKeyUnechoed() {
  Machine& m = run().machine;
  for (;;) {
    // Read before the look, so that a key arriving between the look and the sleep moves the count
    // and ends the sleep at once.
    const uint32_t seen = wakeCount();
    if (m.quitRequested.load() || m.keys.pop()) return;
    idleSince(seen);
  }
}

}  // namespace

std::string_view runtimeErrorMessage(int number) {
  for (const auto& [n, text] : kMessages)
    if (n == number) return text;
  return "Unprintable error";
}

std::string_view fatalErrorMessage(FatalError error) {
  switch (error) {
    case FatalError::StringSpaceCorrupt: return "String space corrupt";
    case FatalError::ErrorInExeFile: return "Error in EXE file";
    case FatalError::Stop: return "STOP";
    case FatalError::OutOfStackSpace: return "Out of stack space";
  }
  return "Unprintable error";
}

std::string errorReportLine(std::string_view message, SourceLocation where) {
  std::string line(message);
  line += " in ";
  line += "module ";
  line += kModuleName;
  line += " at address ";
  line += codePosition(where);
  return line;
}

// On the machine's own screen the bytes are drawn and also added to endReport. Redirected,
// carriage returns are dropped and characters gather in consoleLine until a line feed hands the
// row to the recording, so "\r\n" ends one line. A line without a line feed stays there until
// finishRun completes it.
void writeConsole(std::string_view bytes) {
  Machine& m = run().machine;
  if (!m.outputRedirected) {
    for (char c : bytes) run().textScreen.teletype(static_cast<uint8_t>(c));
    m.endReport += bytes;
    return;
  }
  // Redirected: the host's own line ends, and the transcript gets each line.
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') {
      m.recording->rowLeft(runTime().consoleLine);
      runTime().consoleLine.clear();
    } else {
      runTime().consoleLine += c;
    }
    if (!m.reportsInTranscript) std::fputc(c, stdout);
  }
  std::fflush(stdout);
}

bool runEnding() { return runTime().ending; }

uint16_t errorNumber() { return runTime().currentError; }

void startUp(ScriptEntry script) {
  prepareRun();
  script();
  // A script that comes back ends as one that ends itself.
  endProgram();
}

void prepareRun() {
  // The operating system's version, memory and Ctrl-Break checks have no
  // counterpart here. Take over the console as found.
  Machine& m = run().machine;
  // The mode and cursor are noted before the text screen takes over the display; finishRun
  // compares and restores them.
  runTime().found.mode = m.video.mode();
  const VideoMemory::Cursor cursor = m.video.cursor();
  runTime().found.cursorStart = cursor.startLine;
  runTime().found.cursorStop = cursor.stopLine;
  run().textScreen.takeOverDisplay();
  runTime().found.columns = run().textScreen.columns;
  runTime().found.rows = run().textScreen.rows;
  m.video.setCursorShape(false, cursor.startLine, cursor.stopLine);
  runTime().currentError = 0;
  runTime().ending = false;
  // The services in their starting states.
  run().events.reset();
  run().randomSource.seed = RandomSource::kStartSeed;
  run().musicPlayer.reset();
}

// Two try blocks are needed: raising error 7 from the inner handler throws RunEnded, which a
// handler beside it on the same try would not catch.
int runProgram(ScriptEntry script) {
  try {
    try {
      startUp(script);
    } catch (const std::bad_alloc&) {
      raiseRuntimeError(7);
    }
  } catch (const RunEnded& end) {
    return end.exitCode;
  }
  return 0;
}

// Clearing the error number makes finishRun skip the wait for a key.
void endProgram() {
  runTime().currentError = 0;
  finishRun();
}

void raiseRuntimeError(int number, SourceLocation where) {
  runTime().currentError = static_cast<uint16_t>(number);
  writeReport(runtimeErrorMessage(number), where);
}

void raiseFatalError(FatalError error, SourceLocation where) {
  // The base puts fatal errors above the table's highest number, 255.
  runTime().currentError = static_cast<uint16_t>(kFatalErrorBase + static_cast<uint16_t>(error));
  writeReport(fatalErrorMessage(error), where);
}

// The break number is not 0, so on an interactive console finishRun waits for a key as it does
// after an error. Keys typed before the break are thrown away.
void breakProgram() {
  runTime().ending = true;
  run().machine.keys.flush();
  runTime().currentError = kBreak;
  writeConsole("*Break*");
  finishRun();
}

// A pending break is taken before a quit, so with both waiting the run ends with the break
// message.
void checkUserBreak() {
  Machine& m = run().machine;
  if (runEnding()) return;
  if (m.keys.takeBreak()) breakProgram();
  if (m.quitRequested.load()) endProgram();
}

// Ends the run by throwing, so it must be called on the script's thread, beneath runProgram.
void finishRun() {
  runTime().ending = true;
  Machine& m = run().machine;
  run().musicPlayer.stop();
  // With input or output redirected there may be nobody to press a key, so the prompt is left out.
  if (runTime().currentError != 0 && !m.inputRedirected && !m.outputRedirected) {
    writeConsole("\r\nHit any key to return to system");
    // A pause whose length was the processor's; keys pressed before or
    // during it do not count.
    volatile int32_t steps = 0;
    while (steps < 200 * 1000) steps = steps + 1;
    m.keys.flush();
    waitForKeyUnechoed();
    writeConsole("\r\n");
  }
  // Completes an unfinished redirected line, so that it reaches the recording too.
  if (!runTime().consoleLine.empty()) writeConsole("\n");
  run().textScreen.flushRow();
  // Taken before the mode is restored, so the snapshot shows the program's last screen.
  m.recording->finalSnapshot(m.video);
  if (m.video.mode() != runTime().found.mode ||
      run().textScreen.columns != runTime().found.columns ||
      run().textScreen.rows != runTime().found.rows) {
    m.video.setMode(runTime().found.mode);
    run().textScreen.takeOverDisplay();
  }
  if (run().textScreen.keyLineShown) run().textScreen.showKeyLine(false);
  // The text screen counts from 1 and the video memory from 0: row 25, column 1 becomes 24, 0.
  m.video.setCursorPosition(run().textScreen.row - 1, run().textScreen.column - 1);
  m.video.setCursorShape(true, runTime().found.cursorStart, runTime().found.cursorStop);
  m.tick.removeHook();
  // Stored before the throw, because the session closes the WAV file with this time.
  m.endTime = m.clock.elapsed();
  throw RunEnded{0};
}

}  // namespace zimbrook
