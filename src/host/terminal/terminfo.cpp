#include "host/terminal/terminfo.h"

// terminfo's header defines a macro for every capability name: it stays in
// this file.
#include <term.h>

namespace zimbrook {

namespace {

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
  if (setupterm(nullptr, fd, &status) != 0) return caps;
  caps.described = true;
  std::string ignored;
  caps.movesCursor = stringCapability("cup", ignored);
  if (const int n = tigetnum(const_cast<char*>("colors")); n > 0) caps.colours = n;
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
  del_curterm(cur_term);
  return caps;
}

}  // namespace zimbrook
