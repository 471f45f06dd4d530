#pragma once

#include <cstddef>
#include <cstdint>

namespace tyq {

// A block of raw memory for large working sets that the hot loops reach
// into at random (system-matrix columns, the update tasks' private copies).
// It is aligned to 2 MiB and, where the system offers it, backed by large
// pages, so that its accesses do not pay a page-table walk each. Not
// cleared; kept until released or reserved larger.
class LargeBlock {
 public:
  LargeBlock() = default;
  ~LargeBlock() { release(); }
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  // At least `bytes` bytes; the old contents are lost when the block grows.
  // Throws std::bad_alloc when the memory cannot be had.
  void* reserve(uint64_t bytes);
  void release();
  uint64_t size() const { return m_Bytes; }
  void* data() const { return m_Data; }

 private:
  void* m_Data = nullptr;
  uint64_t m_Bytes = 0;
};

}  // namespace tyq
