/*
 * Keeps one file descriptor and a count of the bytes appended through it. Opening either way first
 * closes what was held. A failed append still counts the part that went in, so a caller notes
 * size() beforehand and truncates back to it.
 */
#include "capture/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zimbrook {

bool OutputFile::open(const std::string& path, const std::string& what, std::string* error) {
  close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    *error = "cannot write " + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  size_ = 0;
  return true;
}

bool OutputFile::openStandardOutput(const std::string& what, std::string* error) {
  close();
  // A duplicate, so close() leaves the process's own standard output open.
  fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = "cannot write " + what + " on standard output: " + std::strerror(errno);
    return false;
  }
  path_ = "standard output";
  size_ = 0;
  return true;
}

namespace {

// Writes all of `size` bytes at `offset`, or where the file stands when it
// is negative, counting into `written` what went in.
bool writeAll(int fd, const void* data, size_t size, off_t offset, uint64_t& written) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // At offset 40, if 10 of 44 bytes go in, the next call writes 34 at 50.
    const ssize_t n =
        offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset + off_t(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, yet callers report it.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
    written += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

bool OutputFile::append(const void* data, size_t size) {
  return writeAll(fd_, data, size, -1, size_);
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
  // Counted apart from size_, since overwriting adds no length.
  uint64_t written = 0;
  return writeAll(fd_, data, size, static_cast<off_t>(offset), written);
}

bool OutputFile::truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return true;
}

bool OutputFile::close() {
  // Never opened or already closed counts as success, which the destructor and both opens rely on.
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  // Linux closes the file even when close reports an error: never again.
  return result == 0 || errno == EINTR;
}

}  // namespace zimbrook
