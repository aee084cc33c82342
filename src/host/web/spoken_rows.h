#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zimbrook {

// What the page's live region reads out: the text the program printed,
// a row at a time, as soon as the row is done or the program stops to wait
// (so a prompt is heard before it is answered). Leftovers of older rows
// are not read, nor rows that hold no letter or digit (the growing lines
// of underscores, rows of dots), and a row already read since the last key
// the program took is not read again (an animation says its row once).
// Not thread-safe: its owner locks.
class SpokenRows {
 public:
  using Clock = std::chrono::steady_clock;
  // Printing that stops this long is read out even while the program goes
  // on without waiting (a busy loop that polls the keyboard).
  static constexpr auto kQuiet = std::chrono::milliseconds(200);
  // Past this the oldest rows are given up.
  static constexpr size_t kMostKept = 16 * 1024;
  // The rows said since the last key that a row is held against.
  static constexpr size_t kMostRemembered = 64;

  // Code page 437 text printed at `row`, `column` (from 1).
  void printed(int row, int column, std::string_view text, Clock::time_point now);
  // The row is done: left, cleared, or the program waits. Each of these
  // is true when there is a row to take.
  bool rowDone();
  // The program took a key: what follows may say a row again.
  bool keyTaken();
  // Printing quiet for kQuiet is a row done.
  bool settle(Clock::time_point now);
  // The rows to read since the last take, each ended by "\n".
  std::string take();

 private:
  std::string pending_;  // printed on the row not yet done
  int row_ = 0;
  int endColumn_ = 0;  // just past the pending text
  Clock::time_point lastPrinted_{};
  std::vector<std::string> said_;  // since the last key taken
  std::string ready_;
};

}  // namespace zimbrook
