#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zimbrook {

// Reads any PNG (grey, palette, RGB, with or without alpha, 8 or 16 bits)
// as 0x00RRGGBB pixels, row-major; alpha is dropped. The outputs change
// only on success; on failure `error`, if given, names the file and why.
bool readPng(const std::string& path, int& width, int& height, std::vector<uint32_t>& rgb,
             std::string* error);

}  // namespace zimbrook
