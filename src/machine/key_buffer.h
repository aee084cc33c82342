#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "machine/wake_signal.h"

namespace zimbrook {

// One keystroke as the PC keyboard reports it: the character code and the
// scan code. Extended keys have character 0 (or 0xE0 for the grey keys of
// the 101-key keyboard) and are told apart by their scan code; Ctrl+Break
// is the keystroke 0/0.
struct KeyStroke {
  uint8_t character = 0;
  uint8_t scan = 0;
  bool operator==(const KeyStroke&) const = default;
};

// The keyboard's type-ahead queue: one producer (the host's input
// thread), one consumer (the script). Bounded like the PC's, which keeps
// 15 keystrokes; a key that finds it full is dropped.
class KeyBuffer {
 public:
  static constexpr size_t kCapacity = 15;

  // `wake`, if given, is raised by every key and break.
  explicit KeyBuffer(WakeSignal* wake = nullptr) : wake_(wake) {}

  // Producer side. False when the queue is full and the key was dropped.
  bool push(KeyStroke key) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t next = (tail + 1) % kSlots;
    // Ctrl+Break is also noted at once, as the keyboard's break interrupt
    // did, for the waits that read no keys.
    if (key == KeyStroke{0, 0}) breakPressed_.store(true, std::memory_order_release);
    const bool room = next != head_.load(std::memory_order_acquire);
    if (room) {
      slots_[tail] = key;
      tail_.store(next, std::memory_order_release);
    }
    if (wake_) wake_->raise();
    return room;
  }

  // Producer side: whether a push now would find no room.
  bool full() const {
    return (tail_.load(std::memory_order_relaxed) + 1) % kSlots ==
           head_.load(std::memory_order_acquire);
  }

  // Consumer side.
  bool empty() const {
    return head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire);
  }
  std::optional<KeyStroke> pop() {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    const KeyStroke key = slots_[head];
    head_.store((head + 1) % kSlots, std::memory_order_release);
    return key;
  }
  // Empties the queue (a break, the end of an error report).
  void flush() {
    head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release);
    breakPressed_.store(false, std::memory_order_release);
  }
  // True once after Ctrl+Break was pressed.
  bool takeBreak() { return breakPressed_.exchange(false, std::memory_order_acq_rel); }

 private:
  static constexpr size_t kSlots = kCapacity + 1;
  WakeSignal* wake_;
  std::array<KeyStroke, kSlots> slots_{};
  std::atomic<size_t> head_{0};
  std::atomic<size_t> tail_{0};
  std::atomic<bool> breakPressed_{false};
};

}  // namespace zimbrook
