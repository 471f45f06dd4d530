#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

// An ordered list of voxel lines, each an (x, z) pair: the bright-field
// engine visits the lines of a level in the order of such a list. Entry i is
// stored at positions 2i (x) and 2i + 1 (z) of an entry array that lists made
// from it may share.
class VoxelUpdateList {
 public:
  typedef VoxelUpdateList Self;
  typedef std::shared_ptr<VoxelUpdateList> Pointer;
  typedef std::shared_ptr<std::vector<int32_t>> EntryArray;

  // A list of count entries, all (0, 0). A count of 0 or less gives an empty
  // list.
  static Pointer create(int32_t count);
  // A list of count entries that uses the given array, shared with whoever
  // else holds it. Throws std::invalid_argument when the array holds fewer
  // than 2 * count values.
  static Pointer create(int32_t count, EntryArray entries);

  virtual const char* className() const { return "VoxelUpdateList"; }
  virtual bool isKindOf(const char* name) const;
  virtual ~VoxelUpdateList() = default;

  int32_t getElementCount() const { return m_Count; }
  EntryArray getEntries() const { return m_Entries; }

  // index must lie below the count.
  void setEntry(int32_t index, int32_t x, int32_t z) {
    int32_t* e = m_Entries->data() + 2 * static_cast<size_t>(index);
    e[0] = x;
    e[1] = z;
  }
  int32_t getX(int32_t index) const { return (*m_Entries)[2 * static_cast<size_t>(index)]; }
  int32_t getZ(int32_t index) const { return (*m_Entries)[2 * static_cast<size_t>(index) + 1]; }

  // The list takes a new array of newCount entries: the first entries keep
  // their values, added ones are (0, 0). Lists that shared the old array keep
  // it. newCount <= 0 leaves an empty list without an array.
  void resize(int32_t newCount);

  // A new list holding copies of the entries start .. start + count - 1.
  // Throws std::out_of_range when they do not all lie inside this list.
  Pointer subList(int32_t count, int32_t start) const;

  // "Number of elements =<count>" and "(<largest z>,<largest x>)", one line
  // each; the largest values start at the smallest 32-bit integer.
  void print(std::ostream& out) const;

 protected:
  VoxelUpdateList(int32_t count, EntryArray entries) : m_Count(count), m_Entries(std::move(entries)) {}

 private:
  int32_t m_Count;
  EntryArray m_Entries;
};

// Every voxel line of an nz by nx volume, z outermost: entry z * nx + x is
// (x, z). Throws std::invalid_argument when nz * nx does not fit the list's
// 32-bit count.
VoxelUpdateList::Pointer buildFullVoxelUpdateList(uint16_t nz, uint16_t nx);

// A new list holding the entries of list in a random order (the input list is
// unchanged): a 32-bit Mersenne Twister seeded with the given seed draws, for
// i = 1 .. n-1, a position j in 0 .. n-1 and swaps positions i and j of the
// permutation; output entry perm[i] is input entry i. With print set, the
// input and the output list are printed after "Input" and "Output".
VoxelUpdateList::Pointer shuffleVoxelUpdateList(VoxelUpdateList::Pointer list, bool print,
                                                uint32_t seed);
// The same, seeded with the process clock at the call, so that every run
// visits the lines in another order.
VoxelUpdateList::Pointer shuffleVoxelUpdateList(VoxelUpdateList::Pointer list, bool print);
