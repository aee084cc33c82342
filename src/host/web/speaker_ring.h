#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "machine/wake_signal.h"

namespace zimbrook {

// The speaker's changes for the page's audio worklet, in memory both sides
// see: the program writes each change with its program time, the worklet
// (web/sound-worklet.js) takes them and renders the sound itself. One
// producer (the caller serialises writes); one reader.
//
// The layout, fixed for the worklet's script, from the ring's address:
//   bytes  0..31  eight 32-bit words:
//     0 written   changes written so far (runs on and wraps)
//     1 read      changes the worklet has taken (runs on and wraps)
//     2 capacity  entries in the ring, a power of two
//     3 dropped   changes not written because the ring was full
//     4 latest    the speaker as it is now: (on << 16) | divisor
//     5 late      changes the worklet took after their place in the sound
//                 had been rendered: each is heard late (a short block)
//     6 rendered  changes the worklet has rendered
//     7 asleep    set by the page while its sound sleeps, waiting on
//                 `written`: each write then wakes it
//   bytes 32..63  four 64-bit floats, the worklet's measurements:
//     4 latency sum, 5 latency most: program seconds from a change's time
//       to the worklet rendering it
//     6 stamp sum, 7 stamp most: program seconds from a change's time to
//       its writing here
//   bytes 64..    the entries, 16 bytes each: the program time (64-bit
//                 float), the speaker as in `latest`, and the microseconds
//                 from the change's time to its writing (32-bit integers).
// Entry n is at n mod capacity. The counts are written with release and
// read with acquire order (the worklet's Atomics are sequentially
// consistent); `written` and `asleep` are sequentially consistent both
// sides, so that a page going to sleep either sees the write or is woken
// by it. The measurements are only the worklet's, read by tests.
class SpeakerRing {
 public:
  static constexpr uint32_t kCapacity = 4096;  // a power of two

  struct Change {
    double time = 0.0;
    bool on = false;
    uint16_t divisor = 0;
    int32_t stampMicros = 0;
  };

  SpeakerRing() : memory_(new Layout) {
    memory_->words[kCapacityWord].store(kCapacity, std::memory_order_relaxed);
  }

  // Where the worklet finds it.
  const void* address() const { return memory_.get(); }

  static uint32_t pack(bool on, uint16_t divisor) { return (on ? 1u << 16 : 0u) | divisor; }

  // Producer side. The speaker as it is now, whether or not it is queued.
  void setLatest(bool on, uint16_t divisor) {
    memory_->words[kLatest].store(pack(on, divisor), std::memory_order_relaxed);
  }
  // Queues a change; false (and counted as dropped) when the ring is full.
  bool write(const Change& change) {
    const uint32_t written = word(kWritten).load(std::memory_order_relaxed);
    if (written - word(kRead).load(std::memory_order_acquire) >= kCapacity) {
      word(kDropped).fetch_add(1, std::memory_order_release);
      return false;
    }
    Entry& entry = memory_->entries[written & (kCapacity - 1)];
    entry.time = change.time;
    entry.state = pack(change.on, change.divisor);
    entry.stampMicros = change.stampMicros;
    word(kWritten).store(written + 1, std::memory_order_seq_cst);
    if (word(kAsleep).load(std::memory_order_seq_cst) != 0) wakeAllOn(word(kWritten));
    return true;
  }
  uint32_t queued() const {
    return word(kWritten).load(std::memory_order_relaxed) -
           word(kRead).load(std::memory_order_acquire);
  }
  uint32_t dropped() const { return word(kDropped).load(std::memory_order_relaxed); }
  uint32_t latest() const { return word(kLatest).load(std::memory_order_relaxed); }

  // The reader's side, as the worklet does it (for tests): up to `most`
  // changes into `out`; how many.
  size_t take(Change* out, size_t most) {
    const uint32_t read = word(kRead).load(std::memory_order_relaxed);
    const uint32_t available = word(kWritten).load(std::memory_order_acquire) - read;
    const size_t count = available < most ? available : most;
    for (size_t i = 0; i < count; ++i) {
      const Entry& entry = memory_->entries[(read + i) & (kCapacity - 1)];
      out[i] = {entry.time, (entry.state >> 16) != 0, uint16_t(entry.state & 0xFFFF),
                entry.stampMicros};
    }
    word(kRead).store(read + uint32_t(count), std::memory_order_release);
    return count;
  }

 private:
  enum Word { kWritten, kRead, kCapacityWord, kDropped, kLatest, kLate, kRendered, kAsleep };
  struct Entry {
    double time;
    uint32_t state;
    int32_t stampMicros;
  };
  struct alignas(16) Layout {
    std::atomic<uint32_t> words[8] = {};
    double measured[4] = {};  // the worklet's alone
    Entry entries[kCapacity] = {};
  };
  static_assert(sizeof(std::atomic<uint32_t>) == 4 && sizeof(Entry) == 16);
  static_assert(offsetof(Layout, measured) == 32 && offsetof(Layout, entries) == 64);

  std::atomic<uint32_t>& word(Word w) { return memory_->words[w]; }
  const std::atomic<uint32_t>& word(Word w) const { return memory_->words[w]; }
  std::unique_ptr<Layout> memory_;
};

}  // namespace zimbrook
