#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zimbrook {

// Samples for the page's audio worklet, in memory both sides see: the
// producer writes, the worklet reads in blocks and moves the read count on.
// The layout is fixed for the worklet's script: four 32-bit words (written
// count, read count, capacity, blocks the worklet found short), then the
// samples as 32-bit floats. The counts run on and wrap; sample n is at
// n mod capacity.
class SoundRing {
 public:
  static constexpr uint32_t kCapacity = 8192;  // a power of two

  SoundRing() : memory_(new Layout) { memory_->capacity.store(kCapacity); }

  // Where the worklet finds it.
  const void* address() const { return memory_.get(); }

  // Producer side: samples written but not yet read.
  uint32_t buffered() const {
    return memory_->written.load(std::memory_order_relaxed) -
           memory_->read.load(std::memory_order_acquire);
  }
  // Appends what fits; how many did.
  size_t write(const float* samples, size_t count) {
    const uint32_t written = memory_->written.load(std::memory_order_relaxed);
    const size_t room = kCapacity - buffered();
    if (count > room) count = room;
    for (size_t i = 0; i < count; ++i)
      memory_->samples[(written + i) & (kCapacity - 1)] = samples[i];
    memory_->written.store(written + static_cast<uint32_t>(count), std::memory_order_release);
    return count;
  }
  uint32_t shortBlocks() const { return memory_->shortBlocks.load(std::memory_order_relaxed); }

  // The reader's side, as the worklet does it (for tests).
  size_t read(float* out, size_t count) {
    const uint32_t read = memory_->read.load(std::memory_order_relaxed);
    const uint32_t available = memory_->written.load(std::memory_order_acquire) - read;
    if (count > available) count = available;
    for (size_t i = 0; i < count; ++i) out[i] = memory_->samples[(read + i) & (kCapacity - 1)];
    memory_->read.store(read + static_cast<uint32_t>(count), std::memory_order_release);
    return count;
  }

 private:
  struct alignas(16) Layout {
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> capacity{0};
    std::atomic<uint32_t> shortBlocks{0};
    float samples[kCapacity] = {};
  };
  static_assert(sizeof(std::atomic<uint32_t>) == 4 && offsetof(Layout, samples) == 16);
  std::unique_ptr<Layout> memory_;
};

}  // namespace zimbrook
