#include "machine/redirected_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zimbrook {

void RedirectedInput::start(int fd) {
  stop();
  // A new input: whatever ended or stopped the last one is over.
  stopping_.store(false);
  ended_.store(false, std::memory_order_release);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  reader_ = std::thread([this, fd] { readerLoop(fd); });
}

void RedirectedInput::stop() {
  if (!reader_.joinable()) return;
  if (wakeFd_ < 0) {
    reader_.detach();  // nothing can wake it; the process ends soon anyway
    return;
  }
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
  }
  spaceFreed_.notify_all();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  reader_.join();
  close(wakeFd_);
  wakeFd_ = -1;
}

std::optional<uint8_t> RedirectedInput::tryTake() {
  const size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
  const uint8_t byte = ring_[head % kCapacity];
  head_.store(head + 1, std::memory_order_release);
  // The reader may be waiting for room; taking a byte is rare next to the
  // polls that find nothing, so this lock costs nothing that matters.
  { std::lock_guard lock(mutex_); }
  spaceFreed_.notify_one();
  return byte;
}

bool RedirectedInput::exhausted() const {
  return ended_.load(std::memory_order_acquire) && used() == 0;
}

void RedirectedInput::append(const uint8_t* data, size_t size) {
  size_t tail = tail_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < size; ++i) ring_[(tail + i) % kCapacity] = data[i];
  tail_.store(tail + size, std::memory_order_release);
  if (wake_) wake_->raise();
}

void RedirectedInput::feedForTest(const void* data, size_t size, bool end) {
  append(static_cast<const uint8_t*>(data), std::min(size, kCapacity - used()));
  if (end) ended_.store(true, std::memory_order_release);
  if (wake_) wake_->raise();
}

void RedirectedInput::readerLoop(int fd) {
  uint8_t chunk[kCapacity];
  for (;;) {
    size_t room;
    {
      std::unique_lock lock(mutex_);
      spaceFreed_.wait(lock, [&] { return stopping_.load() || used() < kCapacity; });
      if (stopping_.load()) return;
      room = kCapacity - used();
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;
    const ssize_t n = read(fd, chunk, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      // The keys that came stay; what could not be read counts as their end.
      std::fprintf(stderr,
                   "zimbrook: reading the keys from standard input failed: %s; taken as "
                   "the end of the input\n",
                   std::strerror(errno));
      break;
    }
    if (n == 0) break;  // end of input
    append(chunk, static_cast<size_t>(n));
  }
  ended_.store(true, std::memory_order_release);
  if (wake_) wake_->raise();
}

}  // namespace zimbrook
