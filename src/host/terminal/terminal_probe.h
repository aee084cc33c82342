#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zimbrook {

// What a terminal said about itself when asked at start.
struct TerminalReport {
  bool answered = false;          // anything at all came back
  bool deviceAttributes = false;  // its primary device attributes came
  bool sixel = false;             // they hold a 4
  bool kitty = false;             // the kitty graphics query came back OK
  // The size of a character cell in pixels (CSI 16 t); 0: not said.
  int cellWidth = 0, cellHeight = 0;
  // How many sixel colour registers it has (XTSMGRAPHICS); 0: not said.
  int colourRegisters = 0;
  bool operator==(const TerminalReport&) const = default;
};

// What is sent to ask: a kitty graphics query (a 1x1 image it is asked to
// check, not keep), the cell size, the sixel colour registers, and last
// the primary device attributes, which every terminal answers, after the
// others, so that their reply says there is nothing more to wait for.
inline constexpr std::string_view kTerminalQueries = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
                                                     "\x1b[16t"
                                                     "\x1b[?1;1;0S"
                                                     "\x1b[c";

// Splits what a terminal sends after the queries into its replies and the
// keys typed meanwhile, which go on to the key decoder as they came.
// Bytes may arrive split anywhere.
class TerminalReplies {
 public:
  void feed(std::string_view bytes);
  // The end of the wait: a sequence still incomplete goes to the keys.
  void finish();
  // The device attributes came: every other answer came before them.
  bool complete() const { return report_.deviceAttributes; }
  const TerminalReport& report() const { return report_; }
  const std::string& keys() const { return keys_; }

 private:
  // The reply or key at the start of `bytes`: how many bytes it took, 0
  // when it is not yet whole.
  size_t take(std::string_view bytes);

  TerminalReport report_;
  std::string keys_;
  std::string pending_;
};

// How long the replies are waited for: the first, and each after one came.
struct ProbeDeadlines {
  double first = 0.2;
  double next = 0.05;
};

// Asks the terminal on `outputFd` (in raw mode, its replies on `inputFd`)
// and reads its answers until the device attributes come or a deadline
// passes. The keys typed meanwhile are appended to `keys`.
TerminalReport probeTerminal(int inputFd, int outputFd, std::string& keys,
                             ProbeDeadlines deadlines = {});

// Whether the program runs inside tmux or GNU screen, from their
// variables and TERM: there the multiplexer answers, not the terminal
// outside it.
bool insideMultiplexer(const char* tmux, const char* sty, const char* term);

// How the 640x350 display is shown.
enum class TerminalGraphics { Cells, Sixel, Kitty };
// What the command line asks for.
enum class GraphicsChoice { Automatic, Cells, Sixel, Kitty };

// The way to show the graphics display: automatically the best the
// terminal answered for (kitty, then sixel, else cells; inside a
// multiplexer only what the multiplexer itself said it shows); an explicit
// choice only where the terminal answered for it. Nothing, with `error`
// set, when an explicit choice cannot be had.
std::optional<TerminalGraphics> chooseGraphics(GraphicsChoice choice, const TerminalReport& report,
                                               bool multiplexer, std::string* error);

}  // namespace zimbrook
