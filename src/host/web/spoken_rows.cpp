#include "host/web/spoken_rows.h"

#include <algorithm>
#include <cctype>

#include "machine/cp437.h"

namespace zimbrook {

namespace {

// Letters and digits, the accented letters of code page 437 among them.
bool holdsWords(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || (c >= 0x80 && c <= 0xA5); });
}

}  // namespace

void SpokenRows::printed(int row, int column, std::string_view text, Clock::time_point now) {
  // Text somewhere else than just on from the last is a row of its own;
  // further on along the same row it goes on after a space.
  if (!pending_.empty() && (row != row_ || column < endColumn_)) rowDone();
  if (pending_.empty()) {
    row_ = row;
  } else if (column > endColumn_) {
    pending_ += ' ';
  }
  pending_ += text;
  endColumn_ = column + static_cast<int>(text.size());
  lastPrinted_ = now;
}

bool SpokenRows::rowDone() {
  std::string printed;
  printed.swap(pending_);
  const size_t first = printed.find_first_not_of(' ');
  if (first == std::string::npos || !holdsWords(printed)) return !ready_.empty();
  std::string row = cp437ToUtf8(
      std::string_view(printed).substr(first, printed.find_last_not_of(' ') - first + 1));
  if (std::find(said_.begin(), said_.end(), row) != said_.end()) return !ready_.empty();
  ready_ += row;
  ready_ += '\n';
  said_.push_back(std::move(row));
  // A long show with no key keeps only the rows it said lately.
  if (said_.size() > kMostRemembered) said_.erase(said_.begin());
  if (ready_.size() > kMostKept) {
    const size_t cut = ready_.find('\n', ready_.size() - kMostKept);
    ready_.erase(0, cut == std::string::npos ? ready_.size() : cut + 1);
  }
  return true;
}

bool SpokenRows::keyTaken() {
  const bool ready = rowDone();
  said_.clear();
  return ready;
}

bool SpokenRows::settle(Clock::time_point now) {
  if (!pending_.empty() && now - lastPrinted_ >= kQuiet) return rowDone();
  return !ready_.empty();
}

std::string SpokenRows::take() {
  std::string rows;
  rows.swap(ready_);
  return rows;
}

}  // namespace zimbrook
