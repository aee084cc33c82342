#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "machine/wake_signal.h"

namespace zimbrook {

// Standard input when it is a pipe or a file: the program reads it byte by
// byte instead of the keyboard. A reader thread fills a bounded buffer and
// stops reading while it is full, so no byte is ever lost however far ahead
// it was written, and memory stays bounded. Taking a byte never waits.
class RedirectedInput {
 public:
  static constexpr size_t kCapacity = 4096;

  // `wake`, if given, is raised by every arrival and by the end.
  explicit RedirectedInput(WakeSignal* wake = nullptr) : wake_(wake) {}
  RedirectedInput(const RedirectedInput&) = delete;
  RedirectedInput& operator=(const RedirectedInput&) = delete;
  ~RedirectedInput() { stop(); }

  // Reads fd until its end or stop(); it can be started again after.
  void start(int fd);
  void stop();

  // The next byte, if one has arrived.
  std::optional<uint8_t> tryTake();
  // True once every byte has been taken and the input has ended.
  bool exhausted() const;

  // For tests, without a reader thread: bytes as if they had arrived.
  void feedForTest(const void* data, size_t size, bool end);

 private:
  void readerLoop(int fd);
  size_t used() const {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
  }
  void append(const uint8_t* data, size_t size);

  WakeSignal* wake_;
  std::array<uint8_t, kCapacity> ring_{};
  std::atomic<size_t> head_{0};  // bytes taken so far
  std::atomic<size_t> tail_{0};  // bytes arrived so far
  std::atomic<bool> ended_{false};

  std::mutex mutex_;
  std::condition_variable spaceFreed_;
  std::thread reader_;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
};

}  // namespace zimbrook
