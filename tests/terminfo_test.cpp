#include "host/terminal/terminfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "host/terminal/terminal_colours.h"

namespace zimbrook {
namespace {

// What terminfo says of the terminal `term` names (none: TERM unset).
TerminalCapabilities capabilitiesOf(const char* term) {
  const char* was = getenv("TERM");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  if (term)
    setenv("TERM", term, 1);
  else
    unsetenv("TERM");
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  TerminalCapabilities caps = readTerminfo(fd);
  close(fd);
  if (saved)
    setenv("TERM", saved->c_str(), 1);
  else
    unsetenv("TERM");
  return caps;
}

TEST(Terminfo, Vt100HasLinesButNoColours) {
  const TerminalCapabilities caps = capabilitiesOf("vt100");
  ASSERT_TRUE(caps.described) << "no terminfo entry for vt100 (package ncurses-base)";
  EXPECT_EQ(caps.colours, 0);
  EXPECT_EQ(colourDepthFor("truecolor", caps.colours), ColourDepth::Monochrome);
  EXPECT_EQ(caps.lineDrawing.enter, "\x0e");
  EXPECT_EQ(caps.lineDrawing.leave, "\x0f");
  EXPECT_EQ(caps.lineDrawing.enable, "\x1b(B\x1b)0");
  EXPECT_NE(caps.lineDrawing.pairs.find("qq"), std::string::npos);
  EXPECT_TRUE(caps.movesCursor);
}

TEST(Terminfo, XtermHasColoursAndLines) {
  const TerminalCapabilities caps = capabilitiesOf("xterm-256color");
  ASSERT_TRUE(caps.described);
  EXPECT_EQ(colourDepthFor(nullptr, caps.colours), ColourDepth::Palette256);
  EXPECT_EQ(caps.lineDrawing.enter, "\x1b(0");
  EXPECT_EQ(caps.lineDrawing.leave, "\x1b(B");
}

TEST(Terminfo, AnUndescribedTerminalIsAnAnsiOneOf16ColoursAndSaidSo) {
  for (const char* term : {"nosuchterm", static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(term ? term : "(unset)");
    const TerminalCapabilities caps = capabilitiesOf(term);
    EXPECT_FALSE(caps.described);
    EXPECT_TRUE(caps.movesCursor);
    EXPECT_EQ(colourDepthFor(nullptr, caps.colours), ColourDepth::Ansi16);
    EXPECT_TRUE(caps.lineDrawing.pairs.empty());
  }
  EXPECT_EQ(undescribedTerminalNote("nosuchterm"),
            "zimbrook: TERM=nosuchterm is not described in this system's terminfo; drew for an "
            "ANSI terminal of 16 colours");
  EXPECT_EQ(undescribedTerminalNote(nullptr),
            "zimbrook: TERM is not set; drew for an ANSI terminal of 16 colours");
  EXPECT_EQ(undescribedTerminalNote(""), undescribedTerminalNote(nullptr));
  // The name as it came, but never a control byte on the user's terminal.
  EXPECT_EQ(undescribedTerminalNote("x\x1b[2Jy\x9b").substr(0, 22), "zimbrook: TERM=x?[2Jy?");
}

}  // namespace
}  // namespace zimbrook
