#pragma once

#include <chrono>
#include <cstdint>

// Wall-clock milliseconds from a steady clock, for the timing lines.
inline uint64_t tyqMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
