// Shared inputs of the compression suites: the shapes that break coders
// (nothing, one byte, a size on a power-of-two edge, text, structured binary
// and incompressible bytes).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

inline std::vector<uint8_t> QDBTestText(size_t aSize) {
  static const char* const words[] = {"the ",   "notes ", "of ",    "a ",       "tree ",  "with ",
                                      "tags, ", "and ",   "body ",  "text ",    "search ", "file ",
                                      "Quire ", "book. ", "page\n", "licence ", "every ", "copy "};
  std::mt19937 rng(1234);
  std::vector<uint8_t> v;
  v.reserve(aSize);
  while (v.size() < aSize) {
    const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
    for (const char* p = w; *p && v.size() < aSize; ++p) v.push_back(uint8_t(*p));
  }
  return v;
}

inline std::vector<uint8_t> QDBTestBinary(size_t aSize) {
  // Little-endian records with counters, small floats and padding, as a
  // database page or an executable would hold.
  std::vector<uint8_t> v;
  v.reserve(aSize);
  uint32_t i = 0;
  while (v.size() < aSize) {
    uint32_t rec[4] = {i, i * 2654435761u >> 20, 0, 0x3F800000u + (i % 7) * 0x100000u};
    for (uint32_t w : rec)
      for (int k = 0; k < 4 && v.size() < aSize; ++k) v.push_back(uint8_t(w >> (8 * k)));
    ++i;
  }
  return v;
}

inline std::vector<uint8_t> QDBTestRandom(size_t aSize, uint32_t aSeed = 99) {
  std::mt19937 rng(aSeed);
  std::vector<uint8_t> v(aSize);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

inline const std::vector<std::pair<std::string, std::vector<uint8_t>>>& QDBTestInputs() {
  static const std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"power-of-two edge", QDBTestText(32769)},
      {"text", QDBTestText(30000)},
      {"binary", QDBTestBinary(20000)},
      {"random", QDBTestRandom(16384)},
  };
  return inputs;
}
