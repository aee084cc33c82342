#pragma once

#include <cstdint>
#include <string>

namespace zimbrook {

// Every variable of the script, for the whole run. The counting loops'
// fields are volatile: each pass must really step them in memory.
struct ProgramState {
  volatile int32_t x = 0;
  int32_t second = 0;
  int32_t milli = 0;
  std::string key;
  int32_t pauseStart = 0;
  int16_t counter = 0;
  int16_t lineRow = 0;
  volatile int32_t wasteCount = 0;
  int32_t delayLimit = 0;
  int16_t burstCount = 0;
  int16_t burstX = 0;
  int16_t burstY = 0;
  std::string launchLine;
  std::string obeyLine;
  std::string foreverLine;
  std::string nothingLine;
};

extern ProgramState state;

}  // namespace zimbrook
