/*
 * Checks what readTerminfo reports for a named terminal: whether an entry was found, how many
 * colours it has, how it draws lines and how its alternate screen is taken and left. Each test
 * reads through capabilitiesOf, which swaps TERM for the length of one read and then puts the old
 * value back, so the TERM the tests run under does not matter. The colour count then goes to
 * colourDepthFor to see which depth it leads to. Results for known names rest on the terminfo
 * entries installed on the machine.
 */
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
  // getenv points into the environment, which setenv may change, so the value is copied before
  // TERM is touched.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  if (term)
    setenv("TERM", term, 1);
  else
    unsetenv("TERM");
  // An open descriptor that is no terminal, so nothing about the tester's own terminal can be
  // learned through it.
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
  // An entry with 0 colours outranks even a claim of truecolor.
  EXPECT_EQ(colourDepthFor("truecolor", caps.colours), ColourDepth::Monochrome);
  EXPECT_EQ(caps.lineDrawing.enter, "\x0e");
  EXPECT_EQ(caps.lineDrawing.leave, "\x0f");
  // Puts ASCII in G0 and the line-drawing set in G1, so that 0x0e and 0x0f need only switch
  // between them. The xterm entry below changes G0 itself each time.
  EXPECT_EQ(caps.lineDrawing.enable, "\x1b(B\x1b)0");
  // In these pairs the first character names a shape and the second is what to send for it; q is
  // the horizontal line.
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
  // The cast gives the list one element type; a bare nullptr would not deduce as const char*.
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

struct AlternateScreenCase {
  const char* term;
  bool described;
  const char* enter;  // what taking the alternate screen begins with; "": none
};

class AlternateScreen : public ::testing::TestWithParam<AlternateScreenCase> {};

// Only an entry that has an alternate screen gets one; the Linux console
// has none. With no entry, the common sequence stands in.
TEST_P(AlternateScreen, IsTakenOnlyWhereTheTerminalHasOne) {
  const AlternateScreenCase& c = GetParam();
  const TerminalCapabilities caps = capabilitiesOf(c.term);
  EXPECT_EQ(caps.described, c.described);
  // Only the beginning is compared, since an entry may send more after the switch.
  if (*c.enter)
    EXPECT_TRUE(caps.enterAlternateScreen.starts_with(c.enter)) << caps.enterAlternateScreen;
  else
    EXPECT_EQ(caps.enterAlternateScreen, "");
  // Entering and leaving come as a pair: a terminal without the one must not be sent the other.
  EXPECT_EQ(caps.leaveAlternateScreen.empty(), std::string(c.enter).empty());
  EXPECT_NE(caps.clearScreen.find("\x1b["), std::string::npos) << "clears the screen";
}

INSTANTIATE_TEST_SUITE_P(
    Terms, AlternateScreen,
    ::testing::Values(AlternateScreenCase{"xterm-256color", true, "\x1b[?1049h"},
                      AlternateScreenCase{"linux", true, ""},
                      AlternateScreenCase{"nosuchterm", false, "\x1b[?1049h"}));

}  // namespace
}  // namespace zimbrook
