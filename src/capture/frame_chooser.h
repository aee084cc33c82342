#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace zimbrook {

// Which screen each frame of a video at a constant frame rate shows, from
// the screens the program showed and when. Frame k stands for program
// time [k, k + 1) / rate and shows the screen that stood at its middle, so
// each screen holds as many frames as its time makes, give or take one. A
// screen that stands at no frame's middle (shorter than a frame, it falls
// between two middles) would never be seen: it shows instead in the frame
// it began in, the longest of them when several began there.
//
// A frame is decided once no screen shown later can change it: when the
// next frame's middle has passed.
template <class Screen>
class FrameChooser {
 public:
  explicit FrameChooser(int rate) : rate_(rate) {}

  // `screen` stands from program time `time` on. Times never go back (an
  // earlier one counts as the latest); a screen shown at the same time as
  // the one before takes its place.
  void show(Screen screen, double time) {
    if (shown_) {
      time = std::max(time, since_);
      ended(std::move(current_), since_, time);
    }
    current_ = std::move(screen);
    since_ = time;
    shown_ = true;
    passTo(time);
  }

  // Nothing is shown before program time `time`.
  void passTo(double time) {
    while (middle(decided_ + 1) <= time) decide();
  }

  // The run ended at `time`: its screen holds to the end, and every one of
  // the video's `frames` frames is decided.
  void finish(double time, int64_t frames) {
    if (shown_ && time > since_) {
      ended(current_, since_, time);
      since_ = time;
    }
    passTo(time);
    while (decided_ < frames) decide();
  }

  // The frames decided so far: 0 up to decided() - 1.
  int64_t decided() const { return decided_; }

  // Each frame decided since the last call whose screen is another than
  // the frame before's, in order.
  struct Change {
    int64_t frame;
    Screen screen;
  };
  std::vector<Change> takeChanges() { return std::exchange(changes_, {}); }

  // Whether a screen is still needed for a frame not yet decided.
  bool holds(const Screen& screen) const {
    if (shown_ && current_ == screen) return true;
    for (const Span& s : middles_)
      if (s.screen == screen) return true;
    for (const Flash& f : flashes_)
      if (f.screen == screen) return true;
    return false;
  }

 private:
  // The frames whose middle a screen stood at.
  struct Span {
    int64_t first, last;
    Screen screen;
  };
  // The longest screen that began in a frame and stood at no middle.
  struct Flash {
    int64_t frame;
    double length;
    Screen screen;
  };

  double middle(int64_t frame) const { return (static_cast<double>(frame) + 0.5) / rate_; }

  void ended(Screen screen, double from, double to) {
    if (to <= from) return;
    // The frames whose middle lies in [from, to).
    const auto first = static_cast<int64_t>(std::ceil(from * rate_ - 0.5));
    const auto last = static_cast<int64_t>(std::ceil(to * rate_ - 0.5)) - 1;
    if (first <= last) {
      middles_.push_back({first, last, std::move(screen)});
      return;
    }
    const auto frame = static_cast<int64_t>(std::floor(from * rate_));
    if (!flashes_.empty() && flashes_.back().frame == frame) {
      if (to - from > flashes_.back().length)
        flashes_.back() = {frame, to - from, std::move(screen)};
      return;
    }
    flashes_.push_back({frame, to - from, std::move(screen)});
  }

  void decide() {
    const int64_t frame = decided_++;
    while (!flashes_.empty() && flashes_.front().frame < frame) flashes_.pop_front();
    while (!middles_.empty() && middles_.front().last < frame) middles_.pop_front();
    Screen chosen;
    if (!flashes_.empty() && flashes_.front().frame == frame) {
      chosen = std::move(flashes_.front().screen);
      flashes_.pop_front();
    } else if (!middles_.empty() && middles_.front().first <= frame) {
      chosen = middles_.front().screen;
    } else {
      chosen = current_;
    }
    if (!chose_ || !(chosen == last_)) changes_.push_back({frame, chosen});
    last_ = std::move(chosen);
    chose_ = true;
  }

  const int rate_;
  bool shown_ = false;
  Screen current_{};
  double since_ = 0.0;
  std::deque<Span> middles_;
  std::deque<Flash> flashes_;
  int64_t decided_ = 0;
  bool chose_ = false;
  Screen last_{};
  std::vector<Change> changes_;
};

}  // namespace zimbrook
