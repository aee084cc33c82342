#pragma once

#include <string>

#include "host/terminal/terminal_charset.h"

namespace zimbrook {

// What the terminal's terminfo entry says it can do, with the sequences
// ready to send (padding applied). Where there is no entry, or it lacks a
// sequence, the common ECMA-48 one stands in; but the alternate screen is
// used only where the entry has one (or where there is no entry).
struct TerminalCapabilities {
  bool described = false;  // terminfo knows this terminal
  bool movesCursor = true;
  // 0 for a terminal described without colours; an ANSI terminal's 8 where
  // there is no description.
  int colours = 8;
  std::string enterAlternateScreen = "\x1b[?1049h";
  std::string leaveAlternateScreen = "\x1b[?1049l";
  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  std::string resetAttributes = "\x1b[0m";
  // Homes the cursor and clears the screen.
  std::string clearScreen = "\x1b[H\x1b[2J";
  // Takes DECSCUSR for the cursor's shape (terminfo's Ss), and what puts
  // the terminal's own shape back.
  bool cursorShapes = false;
  std::string resetCursorShape = "\x1b[0 q";
  // acsc, smacs, rmacs and enacs; none where there is no description.
  LineDrawingSet lineDrawing;
};

// The capabilities of the terminal named by TERM, for output on `fd`.
TerminalCapabilities readTerminfo(int fd);

// What is said after the run when terminfo does not describe the terminal
// named `term` (TERM; null when it is not set): which terminal was drawn
// for instead.
std::string undescribedTerminalNote(const char* term);

}  // namespace zimbrook
