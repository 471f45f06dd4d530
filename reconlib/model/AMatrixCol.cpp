/*
 * Builds sparse columns in one of two ways: with arrays of their own, whose capacity is dims[0],
 * or over storage in a shared block that the owner pointer keeps alive. setCount keeps the count
 * within the capacity.
 */
#include "model/AMatrixCol.h"

#include <sstream>
#include <utility>

#include "common/Observer.h"

AMatrixCol::AMatrixCol(const uint64_t* dims, uint32_t c) {
  values = RealArray1Type::create(dims, "VoxelLineResponse_Values");
  valuesPtr = values->data;
  index = UInt32Array1Type::create(dims, "VoxelLineResponse_index");
  indexPtr = index->data;
  // The capacity is held at UINT32_MAX because count is 32-bit.
  m_Capacity = dims[0] > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(dims[0]);
  // Called after the capacity is set, so the clamp applies to the initial count too.
  setCount(c);
}

AMatrixCol::AMatrixCol(std::shared_ptr<const void> owner, double* v, uint32_t* i, uint32_t c)
    : valuesPtr(v), indexPtr(i), count(c), m_Capacity(c), m_Owner(std::move(owner)) {}

AMatrixCol::Pointer AMatrixCol::createInBlock(std::shared_ptr<const void> owner, double* values,
                                              uint32_t* index, uint32_t count) {
  return Pointer(new AMatrixCol(std::move(owner), values, index, count));
}

AMatrixCol::Pointer AMatrixCol::create(const uint64_t* dims, uint32_t count) {
  return Pointer(new AMatrixCol(dims, count));
}

void AMatrixCol::setCount(uint32_t c) {
  if (c > m_Capacity) {
    std::ostringstream line;
    // Prints the requested count and the previous count.
    line << "BAD!!! c: " << c << "  count: " << count;
    tyqPrintLine(line.str());
    c = m_Capacity;
  }
  count = c;
}
