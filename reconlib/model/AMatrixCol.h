#pragma once

#include <cstdint>
#include <memory>

#include "common/TomoArray.h"

// One sparse column of the forward projector: the detector elements a voxel
// line projects onto, each with its weight. The same class holds the response
// of one voxel along the detector rows. Entry k < count is the pair
// (valuesPtr[k], indexPtr[k]); the arrays are sized once at creation and the
// raw pointers let the projection and update loops read them directly.
class AMatrixCol {
 public:
  typedef std::shared_ptr<AMatrixCol> Pointer;

  // A column whose two arrays hold dims[0] entries (not cleared), with the
  // given count (at most the capacity). Throws std::bad_alloc like TomoArray.
  static Pointer create(const uint64_t* dims, uint32_t count);
  static Pointer emptyPointer() { return Pointer(); }
  // A column whose count entries lie in storage shared with other columns,
  // which `owner` keeps alive; `values` and `index` stay empty and the
  // capacity is the count.
  static Pointer createInBlock(std::shared_ptr<const void> owner, double* values, uint32_t* index,
                               uint32_t count);

  virtual ~AMatrixCol() = default;
  AMatrixCol(const AMatrixCol&) = delete;
  AMatrixCol& operator=(const AMatrixCol&) = delete;

  uint32_t capacity() const { return m_Capacity; }

  // Sets the number of entries in use. A value above the capacity is reported
  // ("BAD!!! c: ...") and the count is held at the capacity, so readers never
  // walk past the entries that exist.
  void setCount(uint32_t c);

  RealArray1Type::Pointer values;
  double* valuesPtr = nullptr;
  UInt32Array1Type::Pointer index;
  uint32_t* indexPtr = nullptr;
  uint32_t count = 0;

 private:
  AMatrixCol(const uint64_t* dims, uint32_t count);
  AMatrixCol(std::shared_ptr<const void> owner, double* values, uint32_t* index, uint32_t count);
  uint32_t m_Capacity = 0;
  std::shared_ptr<const void> m_Owner;
};
