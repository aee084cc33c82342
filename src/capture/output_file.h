#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zimbrook {

// A file a run writes as it goes (the transcript, the sound). Every write
// is whole or fails: a short write (a full disk, a file size limit) is
// finished or reported, and `size()` counts only the bytes that are in the
// file, so a failed recording can be cut back to its last whole record.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Creates or empties the file. On failure `error` says why, naming it.
  bool open(const std::string& path, const std::string& what, std::string* error);
  // Writes on standard output as it is (a pipe, a terminal) instead.
  bool openStandardOutput(const std::string& what, std::string* error);
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Appends all of `data`; false (errno set) when the file took less.
  bool append(const void* data, size_t size);
  // Overwrites bytes already in the file, as a header filled in at the end.
  bool writeAt(uint64_t offset, const void* data, size_t size);
  // Cuts the file back to its first `size` bytes.
  bool truncate(uint64_t size);
  uint64_t size() const { return size_; }
  // False (errno set) when closing found an error.
  bool close();

 private:
  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
};

}  // namespace zimbrook
