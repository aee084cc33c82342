#include "runtime/run_time.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

#include "console/text_screen.h"
#include "platform/machine.h"
#include "runtime/random_source.h"
#include "runtime/timer_event.h"
#include "script/run_script.h"
#include "sound/music_player.h"

namespace zimbrook {

namespace {

constexpr uint16_t kBreak = 0xFFFF;           // errorNumber after a break
constexpr uint16_t kFatalErrorBase = 0x0100;  // errorNumber of the fatal errors

uint16_t currentError = 0;
bool ending = false;
// Redirected console output not yet ended by a line feed.
std::string consoleLine;

// Saved at start for the end.
struct Found {
  VideoMode mode = VideoMode::Text80x25;
  uint8_t columns = 80, rows = 25;
  uint8_t cursorStart = 11, cursorStop = 12;
} found;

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
std::string codePosition(std::source_location where) {
  uint16_t file = 0x811C;
  std::string_view name = where.file_name();
  if (const size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  for (char c : name) file = static_cast<uint16_t>((file ^ static_cast<uint8_t>(c)) * 0x0193);
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", file, static_cast<unsigned>(where.line() & 0xFFFF));
  return text;
}

[[noreturn]] void writeReport(std::string_view message, std::source_location where) {
  ending = true;
  writeConsole("\r\n");
  writeConsole(errorReportLine(message, where));
  writeConsole("\r\n");
  finishRun();
}

// The operating system's wait for one key from the keyboard, neither shown
// nor kept; closing the machine ends it too.
void waitForKeyUnechoed() {
  Machine& m = machine();
  while (!m.quitRequested.load() && !m.keys.pop())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

std::string_view runtimeErrorMessage(int number) {
  for (const auto& [n, text] : kMessages)
    if (n == number) return text;
  return "Unprintable error";
}

std::string_view fatalErrorMessage(FatalError error) {
  switch (error) {
    case FatalError::StringSpaceCorrupt:
      return "String space corrupt";
    case FatalError::ErrorInExeFile:
      return "Error in EXE file";
    case FatalError::Stop:
      return "STOP";
    case FatalError::OutOfStackSpace:
      return "Out of stack space";
  }
  return "Unprintable error";
}

std::string errorReportLine(std::string_view message, std::source_location where) {
  std::string line(message);
  line += " in ";
  line += "module ";
  line += kModuleName;
  line += " at address ";
  line += codePosition(where);
  return line;
}

void writeConsole(std::string_view bytes) {
  Machine& m = machine();
  if (!m.outputRedirected) {
    for (char c : bytes) textScreen.teletype(static_cast<uint8_t>(c));
    return;
  }
  // Redirected: the host's own line ends, and the transcript gets each line.
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c == '\n') {
      m.recorder.rowLeft(consoleLine);
      consoleLine.clear();
    } else {
      consoleLine += c;
    }
    std::fputc(c, stdout);
  }
  std::fflush(stdout);
}

bool runEnding() { return ending; }

uint16_t errorNumber() { return currentError; }

void startUp() {
  prepareRun();
  runScript();
}

void prepareRun() {
  // The operating system's version, memory and Ctrl-Break checks have no
  // counterpart here. Take over the console as found.
  Machine& m = machine();
  found.mode = m.video.mode();
  const VideoMemory::Cursor cursor = m.video.cursor();
  found.cursorStart = cursor.startLine;
  found.cursorStop = cursor.stopLine;
  textScreen.takeOverDisplay();
  found.columns = textScreen.columns;
  found.rows = textScreen.rows;
  m.video.setCursorShape(false, cursor.startLine, cursor.stopLine);
  currentError = 0;
  ending = false;
  // The services in their starting states.
  events.reset();
  randomSource.seed = RandomSource::kStartSeed;
  musicPlayer.reset();
}

int runProgram() {
  try {
    try {
      startUp();
    } catch (const std::bad_alloc&) {
      raiseRuntimeError(7);
    }
  } catch (const RunEnded& end) {
    return end.exitCode;
  }
  return 0;
}

void endProgram() {
  currentError = 0;
  finishRun();
}

void raiseRuntimeError(int number, std::source_location where) {
  currentError = static_cast<uint16_t>(number);
  writeReport(runtimeErrorMessage(number), where);
}

void raiseFatalError(FatalError error, std::source_location where) {
  currentError = static_cast<uint16_t>(kFatalErrorBase + static_cast<uint16_t>(error));
  writeReport(fatalErrorMessage(error), where);
}

void breakProgram() {
  ending = true;
  machine().keys.flush();
  currentError = kBreak;
  writeConsole("*Break*");
  finishRun();
}

void checkUserBreak() {
  Machine& m = machine();
  if (runEnding()) return;
  if (m.keys.takeBreak()) breakProgram();
  if (m.quitRequested.load()) endProgram();
}

void finishRun() {
  ending = true;
  Machine& m = machine();
  musicPlayer.stop();
  if (currentError != 0 && !m.inputRedirected && !m.outputRedirected) {
    writeConsole("\r\nHit any key to return to system");
    // A pause whose length was the processor's; keys pressed before or
    // during it do not count.
    volatile int32_t steps = 0;
    while (steps < 200 * 1000) steps = steps + 1;
    m.keys.flush();
    waitForKeyUnechoed();
    writeConsole("\r\n");
  }
  if (!consoleLine.empty()) writeConsole("\n");
  textScreen.flushRow();
  m.recorder.finalSnapshot(m.video);
  if (m.video.mode() != found.mode || textScreen.columns != found.columns ||
      textScreen.rows != found.rows) {
    m.video.setMode(found.mode);
    textScreen.takeOverDisplay();
  }
  if (textScreen.keyLineShown) textScreen.showKeyLine(false);
  m.video.setCursorPosition(textScreen.row - 1, textScreen.column - 1);
  m.video.setCursorShape(true, found.cursorStart, found.cursorStop);
  m.tick.removeHook();
  m.endTime = m.clock.elapsed();
  throw RunEnded{0};
}

}  // namespace zimbrook
