#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "host/terminal/terminal_keys.h"
#include "machine/key_buffer.h"

namespace zimbrook {

// Where the terminal's keys go on their way to the PC's 15-key buffer.
//
// A key typed by hand goes straight in, and one that finds the buffer full
// is refused, as on the PC. Keys that come together are type-ahead: more
// than one from a single read, or any that follow the last read closer
// than a hand can type (a paste the terminal did not bracket, GNU screen's
// `stuff`, a line typed through a pipe into the terminal, a burst over
// SSH), and a bracketed paste however it comes. Type-ahead waits here and
// goes into the buffer as the program makes room for it, never dropped;
// keys that come while some waits queue behind it, in order.
class TypeAhead {
 public:
  // Keys read closer together than this came together (a hand at its
  // fastest, or a key's auto-repeat, is some 30 ms apart).
  static constexpr double kBurstSeconds = 0.008;
  // What waits at most: far past any paste, short of a flood filling the
  // memory. Keys beyond it are refused.
  static constexpr size_t kMaxWaiting = size_t{1} << 16;

  // Takes the keys of one read (a Quit key among them is passed over) at `now`, seconds
  // on a steady clock; `fromRead` false for keys a timeout completed
  // (a lone Escape), which count as typed by hand. Returns how many keys
  // were refused, for the bell.
  size_t take(const std::vector<TerminalKey>& keys, double now, bool fromRead, KeyBuffer& buffer);
  // Moves what waits into `buffer` as far as it has room.
  void feed(KeyBuffer& buffer);
  bool waiting() const { return !waiting_.empty(); }

 private:
  std::deque<KeyStroke> waiting_;
  double lastRead_ = -1e9;
};

}  // namespace zimbrook
