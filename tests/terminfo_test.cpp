#include "host/terminal/terminfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zimbrook {
namespace {

// TERM as the test sets it, put back after.
class TermSetTo {
 public:
  explicit TermSetTo(const char* term) {
    if (const char* was = std::getenv("TERM")) was_ = was;
    if (term)
      setenv("TERM", term, 1);
    else
      unsetenv("TERM");
  }
  ~TermSetTo() {
    if (was_)
      setenv("TERM", was_->c_str(), 1);
    else
      unsetenv("TERM");
  }

 private:
  std::optional<std::string> was_;
};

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
  const TermSetTo term(c.term);
  const TerminalCapabilities caps = readTerminfo(STDOUT_FILENO);
  EXPECT_EQ(caps.described, c.described);
  if (*c.enter)
    EXPECT_TRUE(caps.enterAlternateScreen.starts_with(c.enter)) << caps.enterAlternateScreen;
  else
    EXPECT_EQ(caps.enterAlternateScreen, "");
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
