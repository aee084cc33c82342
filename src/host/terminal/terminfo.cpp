/*
 * Looks up the TERM entry's capabilities and copies each into a string ready to send. A lookup
 * that finds nothing leaves its string alone, so the struct's default stands; the alternate screen
 * and line drawing are instead cleared unless their sequences come complete.
 */
#include "host/terminal/terminfo.h"

// terminfo's header defines a macro for every capability name: it stays in
// this file.
#include <term.h>

namespace zimbrook {

namespace {

// tputs passes its callback one character and no context, so the output gathers here; two threads
// can't read capabilities at once.
std::string padded;

int keep(int c) {
  padded.push_back(static_cast<char>(c));
  return c;
}

// The capability `name` with its padding applied, or nothing when the
// entry lacks it.
bool stringCapability(const char* name, std::string& into) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1) || *value == '\0')
    return false;
  padded.clear();
  tputs(value, 1, keep);
  into = padded;
  return true;
}

}  // namespace

TerminalCapabilities readTerminfo(int fd) {
  TerminalCapabilities caps;
  int status = 0;
  // With a status pointer, setupterm returns on failure instead of ending the program.
  if (setupterm(nullptr, fd, &status) != 0) return caps;
  caps.described = true;
  std::string ignored;
  caps.movesCursor = stringCapability("cup", ignored);
  const int colours = tigetnum(const_cast<char*>("colors"));
  // tigetnum is negative for a missing number, which becomes 0.
  caps.colours = colours > 0 ? colours : 0;
  if (!stringCapability("smcup", caps.enterAlternateScreen) ||
      !stringCapability("rmcup", caps.leaveAlternateScreen)) {
    caps.enterAlternateScreen.clear();
    caps.leaveAlternateScreen.clear();
  }
  stringCapability("clear", caps.clearScreen);
  stringCapability("civis", caps.hideCursor);
  stringCapability("cnorm", caps.showCursor);
  stringCapability("sgr0", caps.resetAttributes);
  caps.cursorShapes = stringCapability("Ss", ignored);
  if (caps.cursorShapes) stringCapability("Se", caps.resetCursorShape);
  if (stringCapability("acsc", caps.lineDrawing.pairs) &&
      stringCapability("smacs", caps.lineDrawing.enter) &&
      stringCapability("rmacs", caps.lineDrawing.leave))
    stringCapability("enacs", caps.lineDrawing.enable);
  else
    caps.lineDrawing = {};
  // Comes last: tigetstr's pointers belong to this entry, and the strings are copied by now.
  del_curterm(cur_term);
  return caps;
}

std::string undescribedTerminalNote(const char* term) {
  constexpr const char* kAssumed = "drew for an ANSI terminal of 16 colours";
  if (term == nullptr || *term == '\0')
    return std::string("zimbrook: TERM is not set; ") + kAssumed;
  std::string name;
  // Cuts the name at 64 bytes and turns control and non-ASCII bytes into '?', so TERM can't send
  // escape sequences.
  for (const char* c = term; *c && name.size() < 64; ++c)
    name += *c >= 0x20 && *c < 0x7F ? *c : '?';
  return "zimbrook: TERM=" + name + " is not described in this system's terminfo; " + kAssumed;
}

}  // namespace zimbrook
