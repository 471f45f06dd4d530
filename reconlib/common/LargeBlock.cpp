/*
 * Hands out raw blocks aligned to 2 MiB, reusing the current block when it is big enough and
 * replacing it when it is not.
 */
#include "common/LargeBlock.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <new>

namespace tyq {

void* LargeBlock::reserve(uint64_t bytes) {
  // A block already large enough comes back unchanged, contents included.
  if (bytes <= m_Bytes && m_Data != nullptr) return m_Data;
  release();
  const uint64_t alignment = uint64_t(1) << 21;
  // Keeps the round-up below from wrapping past UINT64_MAX.
  if (bytes > UINT64_MAX - alignment) throw std::bad_alloc();
  // Rounds up to whole 2 MiB units, e.g. 3 MiB becomes 4 MiB, since aligned_alloc wants a multiple
  // of the alignment.
  const uint64_t rounded = (bytes + alignment - 1) / alignment * alignment;
  // A request of zero still gets one 2 MiB unit.
  m_Data = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (m_Data == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advisory only and unchecked, so a system without large pages still gets an ordinary block.
  madvise(m_Data, rounded, MADV_HUGEPAGE);
#endif
  m_Bytes = rounded == 0 ? alignment : rounded;
  return m_Data;
}

void LargeBlock::release() {
  std::free(m_Data);
  m_Data = nullptr;
  m_Bytes = 0;
}

}  // namespace tyq
