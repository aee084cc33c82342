#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace zimbrook {

// Finished pictures handed from the presenter's thread to the page's, three
// buffers deep: the writer fills one, the reader holds one, and the third
// is the newest finished one, swapped in and out whole. Neither side ever
// waits, and the writer never touches the buffer the reader holds.
class FrameExchange {
 public:
  // Pictures of `bytes` bytes, a whole number of 32-bit pixels.
  explicit FrameExchange(size_t bytes) {
    for (auto& buffer : buffers_) buffer.assign(bytes / sizeof(uint32_t), 0);
  }

  // Writer side: the buffer to fill next, then publish() it.
  uint32_t* back() { return buffers_[back_].data(); }
  void publish() { back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex; }

  // Reader side: the newest finished buffer not yet taken, held until the
  // next take; nullptr when nothing was published since.
  const uint8_t* take() {
    if (!(middle_.load(std::memory_order_acquire) & kFresh)) return nullptr;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
    return reinterpret_cast<const uint8_t*>(buffers_[front_].data());
  }

 private:
  static constexpr uint8_t kIndex = 3, kFresh = 4;
  std::array<std::vector<uint32_t>, 3> buffers_;
  uint8_t back_ = 0;                // the writer's
  std::atomic<uint8_t> middle_{1};  // shared; kFresh once published, until taken
  uint8_t front_ = 2;               // the reader's
};

}  // namespace zimbrook
