/*
 * Builds and reshapes voxel-line lists whose (x, z) pairs live in an array of 2 * count integers
 * that lists may share. The factories make or adopt that array. resize and subList copy into fresh
 * arrays, so lists sharing the old array are unaffected. The free functions build the full z-major
 * list of a volume and a shuffled copy of any list.
 */
#include "BrightField/VoxelUpdateList.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/Observer.h"
#include "common/TypeInfo.h"

namespace {
VoxelUpdateList::EntryArray newEntryArray(int32_t count) {
  // Zero-filled, so a fresh list holds (0, 0) in every entry.
  return std::make_shared<std::vector<int32_t>>(2 * static_cast<size_t>(count), 0);
}
}  // namespace

VoxelUpdateList::Pointer VoxelUpdateList::create(int32_t count) {
  // An empty list holds a null array, so setEntry, getX and getZ must not be used on it.
  if (count <= 0) return Pointer(new VoxelUpdateList(0, EntryArray()));
  return Pointer(new VoxelUpdateList(count, newEntryArray(count)));
}

VoxelUpdateList::Pointer VoxelUpdateList::create(int32_t count, EntryArray entries) {
  if (count < 0) count = 0;
  // Only a positive count checks the array, so count 0 with a null array gives an empty list. A
  // longer array is accepted and its extra values ignored.
  if (count > 0 && (!entries || entries->size() < 2 * static_cast<size_t>(count))) {
    throw std::invalid_argument("VoxelUpdateList: the entry array holds fewer than " +
                                std::to_string(count) + " entries");
  }
  return Pointer(new VoxelUpdateList(count, std::move(entries)));
}

bool VoxelUpdateList::isKindOf(const char* name) const {
  return tyqNameInList(name, {"VoxelUpdateList"});
}

void VoxelUpdateList::resize(int32_t newCount) {
  // With the same count, the array is kept even when shared.
  if (newCount == m_Count) return;
  if (newCount <= 0) {
    m_Count = 0;
    m_Entries.reset();
    return;
  }
  EntryArray entries = newEntryArray(newCount);
  const size_t kept = 2 * static_cast<size_t>(std::min(m_Count, newCount));
  // kept counts integers, two per entry: shrinking 10 entries to 4 copies 8 values, and the rest
  // of a larger new array stays 0.
  if (kept > 0) std::copy(m_Entries->begin(), m_Entries->begin() + kept, entries->begin());
  m_Entries = entries;
  m_Count = newCount;
}

VoxelUpdateList::Pointer VoxelUpdateList::subList(int32_t count, int32_t start) const {
  if (count <= 0) return create(0);
  // Checked in 64 bits so start + count cannot wrap. For example, start 3 and count 5 in a list of
  // 7 gives 8 > 7 and throws naming entries 3 to 7.
  if (start < 0 || static_cast<int64_t>(start) + count > m_Count) {
    throw std::out_of_range("VoxelUpdateList: entries " + std::to_string(start) + " to " +
                            std::to_string(static_cast<int64_t>(start) + count - 1) +
                            " do not lie in a list of " + std::to_string(m_Count));
  }
  Pointer list = create(count);
  const auto first = m_Entries->begin() + 2 * static_cast<size_t>(start);
  std::copy(first, first + 2 * static_cast<size_t>(count), list->m_Entries->begin());
  return list;
}

void VoxelUpdateList::print(std::ostream& out) const {
  // On an empty list both maxima stay at the int32 minimum and are printed as such.
  int32_t maxZ = std::numeric_limits<int32_t>::min();
  int32_t maxX = std::numeric_limits<int32_t>::min();
  for (int32_t i = 0; i < m_Count; ++i) {
    maxX = std::max(maxX, getX(i));
    maxZ = std::max(maxZ, getZ(i));
  }
  out << "Number of elements =" << m_Count << "\n";
  out << "(" << maxZ << "," << maxX << ")" << std::endl;
}

VoxelUpdateList::Pointer buildFullVoxelUpdateList(uint16_t nz, uint16_t nx) {
  const int64_t count = static_cast<int64_t>(nz) * nx;
  // The product is formed in 64 bits. 65535 by 65535 gives 4294836225, above the int32 maximum,
  // and throws.
  if (count > std::numeric_limits<int32_t>::max()) {
    throw std::invalid_argument("VoxelUpdateList: " + std::to_string(nz) + " by " +
                                std::to_string(nx) + " voxel lines do not fit one list");
  }
  VoxelUpdateList::Pointer list = VoxelUpdateList::create(static_cast<int32_t>(count));
  int32_t i = 0;
  for (int32_t z = 0; z < nz; ++z) {
    for (int32_t x = 0; x < nx; ++x) list->setEntry(i++, x, z);
  }
  return list;
}

VoxelUpdateList::Pointer shuffleVoxelUpdateList(VoxelUpdateList::Pointer list, bool print,
                                                uint32_t seed) {
  const int32_t n = list->getElementCount();
  VoxelUpdateList::Pointer out = VoxelUpdateList::create(n);
  std::mt19937 generator(seed);
  std::vector<int32_t> perm(static_cast<size_t>(std::max(n, 0)));
  std::iota(perm.begin(), perm.end(), 0);
  // Lists of 0 or 1 entries skip the draws and keep the identity order. The distribution is only
  // built when its range 0 .. n-1 is non-empty.
  if (n >= 2) {
    std::uniform_int_distribution<int32_t> draw(0, n - 1);
    for (int32_t i = 1; i < n; ++i) std::swap(perm[i], perm[draw(generator)]);
  }
  // Scatter: input entry i goes to output position perm[i]. Since perm is a permutation, every
  // output slot is written exactly once.
  for (int32_t i = 0; i < n; ++i) out->setEntry(perm[i], list->getX(i), list->getZ(i));
  if (print) {
    std::ostringstream text;
    text << "Input\n";
    list->print(text);
    text << "Output\n";
    out->print(text);
    std::string lines = text.str();
    // The text ends in the std::endl of the second print, so this removes a line end.
    lines.pop_back();  // the final line end; tyqPrintLine adds it
    tyqPrintLine(lines);
  }
  return out;
}

VoxelUpdateList::Pointer shuffleVoxelUpdateList(VoxelUpdateList::Pointer list, bool print) {
  // The processor time used so far, truncated to 32 bits, becomes the seed.
  return shuffleVoxelUpdateList(list, print, static_cast<uint32_t>(std::clock()));
}
