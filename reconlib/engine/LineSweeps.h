#pragma once

#include <cstddef>
#include <cstdint>

// The two sweeps over a voxel line's column when the voxels of a block of N
// consecutive detector rows j are updated jointly. Entry k of the column
// reaches cells cellOffset_k + j (relative to E and W, the error sinogram
// and the weights) with a_kj = c_k h_j, c_k = A_k g[v_k]. Both sweeps walk
// the column in order and keep the N sums or changes in registers; they are
// built for several instruction sets (the N rows are one vector each), all
// giving the same bits.
namespace EngineCore {
namespace LineSweeps {

// The column and where its cells lie.
struct Column {
  uint32_t count = 0;
  const double* values = nullptr;     // A_k
  const uint32_t* index = nullptr;    // d_k = view * N_r + r
  const double* indexGain = nullptr;  // g of the view of every d
  uint64_t cellStride = 0;            // cell (d, row) at d * cellStride + row
  double* columnGain = nullptr;       // c_k, written by the preparing sweep
  uint64_t* cellOffset = nullptr;     // d_k * cellStride, written likewise
};

// theta2_j = sum_k a_kj^2 W,  s_j = sum_k a_kj W E  at cells
// cellOffset_k + offset + j. With Prepare, c_k = A_k g[v_k] and
// cellOffset_k are computed on the way and stored for the other blocks and
// the correction; without, they are read.
// With Mark, marked_k tells whether a cell of entry k in the block has
// E^2 W >= bound (or is not a number): set by the preparing block, or-ed in
// by the others.
template <size_t N, bool Prepare, bool Mark = false>
void sumRows(const Column& column, const double* E, const double* W, uint64_t offset,
             const double* h, double* theta2, double* s, double bound = 0.0,
             uint8_t* marked = nullptr);

// E -= c_k change_j at cells cellOffset_k + offset + j, with change_j =
// h_j (new - current) of row j's voxel.
template <size_t N>
void correctRows(const Column& column, double* E, uint64_t offset, const double* change);

}  // namespace LineSweeps
}  // namespace EngineCore
