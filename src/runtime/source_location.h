#pragma once

#include <cstdint>

namespace zimbrook {

// Where in the program a step was called from: what a run-time error
// reports. std::source_location's shape, made from the compiler builtins
// that GCC and clang both have, so standard libraries without it build too.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          uint_least32_t line = __builtin_LINE()) {
    return SourceLocation(file, line);
  }
  constexpr SourceLocation() = default;
  constexpr const char* file_name() const { return file_; }
  constexpr uint_least32_t line() const { return line_; }

 private:
  constexpr SourceLocation(const char* file, uint_least32_t line) : file_(file), line_(line) {}
  const char* file_ = "";
  uint_least32_t line_ = 0;
};

}  // namespace zimbrook
