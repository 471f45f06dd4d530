#include "HAADF/HAADF_UpdateYSlice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <type_traits>

#include "HAADF/HAADF_LineSweeps.h"
#include "HAADF/HAADF_ReconstructionEngine.h"
#include "common/Observer.h"
#include "common/Parallel.h"
#include "common/Timing.h"

namespace {

// 64-bit atomic accesses of cells that two tasks of a pass share.
inline double atomicLoad(const double* cell) {
  double value;
  __atomic_load(cell, &value, __ATOMIC_RELAXED);
  return value;
}

inline void atomicStore(double* cell, double value) {
  __atomic_store(cell, &value, __ATOMIC_RELAXED);
}

inline void atomicAdd(double* cell, double delta) {
  double expected = atomicLoad(cell);
  double desired = expected + delta;
  while (!__atomic_compare_exchange(cell, &expected, &desired, true, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED)) {
    desired = expected + delta;
  }
}

// Calls f(std::integral_constant<size_t, n>()) for n = First .. 8 (8 for
// larger n): the blocks of consecutive rows get loops of fixed length.
template <size_t First = 1, class F>
void withRowCount(size_t n, F&& f) {
  if constexpr (First == 8) {
    f(std::integral_constant<size_t, 8>());
  } else if (n == First) {
    f(std::integral_constant<size_t, First>());
  } else {
    withRowCount<First + 1>(n, f);
  }
}

}  // namespace

UpdateYSlice::UpdateYSlice(uint16_t yStart, uint16_t yEnd, Geometry::Pointer geometry,
                           int16_t outerIter, int16_t innerIter, Sinogram::Pointer sinogram,
                           Sinogram::Pointer bfSinogram, const ColumnList* columns,
                           RealVolumeType::Pointer errorSino, RealVolumeType::Pointer weight,
                           const ColumnList* voxelLineResponses, HAADF_ForwardModel::Pointer model,
                           UInt8Array2Type::Pointer mask, const QGGMRFPrior& prior,
                           double* sumUpdate, double* sumMagnitude, int zeroSkipping)
    : m_YStart(yStart),
      m_YEnd(yEnd),
      m_Geometry(geometry),
      m_OuterIter(outerIter),
      m_InnerIter(innerIter),
      m_Sinogram(sinogram),
      m_BFSinogram(bfSinogram),
      m_Columns(columns),
      m_ErrorSino(errorSino),
      m_Weight(weight),
      m_VoxelLineResponses(voxelLineResponses),
      m_Model(model),
      m_Mask(mask),
      m_Prior(prior),
      m_SumUpdate(sumUpdate),
      m_SumMagnitude(sumMagnitude),
      m_ZeroSkipping(zeroSkipping) {
  initVariables();
}

void UpdateYSlice::initVariables() {
  QGGMRF::initializePriorWeights(m_PriorWeights);
  m_Form = QGGMRF::makeSurrogateForm(m_Prior);
}

// The responses of the own slices and, when slices reach disjoint rows, the
// list of the own rows in increasing t.
void UpdateYSlice::prepareShare() {
  m_Slices.clear();
  m_RowT.clear();
  m_RowH.clear();
  m_RowSlice.clear();
  for (uint16_t y = m_YStart; y < m_YEnd; ++y) {
    const AMatrixCol& response = *(*m_VoxelLineResponses)[y];
    SliceResponse slice{response.count > 0 ? response.indexPtr[0] : 0, response.count,
                        response.valuesPtr, false};
    for (uint32_t i = 0; i < slice.count; ++i) {
      slice.shared = slice.shared || m_Pass->sharedRows[slice.first + i] != 0;
      m_RowT.push_back(slice.first + i);
      m_RowH.push_back(slice.values[i]);
      m_RowSlice.push_back(static_cast<uint16_t>(y - m_YStart));
    }
    m_Slices.push_back(slice);
  }
  m_RowsContiguous = true;
  for (size_t j = 1; j < m_RowT.size(); ++j)
    m_RowsContiguous = m_RowsContiguous && m_RowT[j] == m_RowT[j - 1] + 1;
  const size_t rows = m_RowT.size();
  const size_t slices = m_Slices.size();
  m_RowTheta2.assign(rows, 0.0);
  m_RowS.assign(rows, 0.0);
  m_RowChange.assign(rows, 0.0);
  m_SliceTheta2.assign(slices, 0.0);
  m_SliceS.assign(slices, 0.0);
  m_SliceChange.assign(slices, 0.0);
  uint32_t longest = 0;
  for (const SliceResponse& slice : m_Slices) longest = std::max(longest, slice.count);
  m_VoxelRowChange.assign(longest, 0.0);
}

void UpdateYSlice::execute() {
  const uint16_t nx = m_Geometry->Nx;
  const uint16_t nz = m_Geometry->Nz;
  const uint32_t lineCount = static_cast<uint32_t>(nz) * nx;

  std::mt19937 generator(m_FixedSeed ? m_Seed : static_cast<uint32_t>(tyqMilliseconds()));

  uint64_t counterDims[1] = {lineCount};
  Int32Array1Type::Pointer counter = Int32Array1Type::create(counterDims, "Counter");
  uint64_t visitDims[2] = {nz, nx};
  UInt8Array2Type::Pointer visitCount = UInt8Array2Type::create(visitDims, "VisitCount");
  visitCount->zeroFill();
  for (uint32_t k = 0; k < lineCount; ++k) counter->data[k] = static_cast<int32_t>(k);

  uint32_t longest = 0;
  for (const HAADF_UpdatePass::Line& line : m_Pass->lines) longest = std::max(longest, line.count);
  m_ColumnGain.resize(longest);
  m_CellOffset.resize(longest);
  prepareShare();
  m_IndexGain = m_Pass->indexGain.data();
  m_UseBF = m_Model->getUseBFData() && m_BFSinogram && m_BFSinogram->counts;
  const bool useBlock = m_Pass->blocks != nullptr;
  if (useBlock) {
    const HAADF_UpdatePass::Share& share = m_Pass->shares[m_Share];
    m_E = m_Pass->blocks + share.blockOffset;
    m_W = m_E + (share.rowEnd - share.rowStart);
    m_CellStride = 2 * static_cast<uint64_t>(share.rowEnd - share.rowStart);
    m_RowBase = share.rowStart;
    // E and W of a column index share one cache line when the rows are few.
    m_PrefetchW = m_CellStride * sizeof(double) > 64;
    copyBlock(true);
  } else {
    m_E = m_ErrorSino->data;
    m_W = m_Weight->data;
    m_CellStride = m_Sinogram->N_t;
    m_RowBase = 0;
    m_PrefetchW = true;
  }
  m_SumUpdateLocal = 0.0;
  m_SumMagnitudeLocal = 0.0;
  m_Updates = 0;
  const bool mayZeroSkip = m_ZeroSkipping == 1 && (m_OuterIter > 0 || m_InnerIter > 0);

  // Draw the lines without replacement: Counter holds the lines not yet drawn
  // in its first `remaining` entries. The drawn order is kept, only the
  // lines with data, so that the data of the lines ahead can be fetched
  // while one is updated.
  std::vector<uint32_t> order;
  order.reserve(lineCount);
  uint32_t remaining = lineCount;
  for (uint32_t draw = 0; draw < lineCount; ++draw) {
    const uint32_t w = generator();
    const uint32_t i = w % remaining;
    const uint32_t k = static_cast<uint32_t>(counter->data[i]);
    counter->data[i] = counter->data[remaining - 1];
    --remaining;
    visitCount->data[k] = 1;
    if (m_Pass->lines[k].count > 0) order.push_back(k);
  }

  // The data of the two next lines that will likely be updated are fetched
  // ahead: a line found empty when it enters the look-ahead is not fetched,
  // since it will most likely be skipped (whether it is, is decided when it
  // is visited). ahead is the next line to look at; queue holds the
  // positions of the fetched lines not yet visited. The voxels that the
  // look at a line reads are fetched kVoxelLookAhead lines before it
  // (voxelsAhead is the next line whose voxels to fetch).
  const size_t lines = order.size();
  double* aheadLines[9];
  size_t ahead = 1;
  size_t queue[2];
  size_t queued = 0;
  size_t voxelsAhead = 0;
  for (size_t n = 0; n < lines; ++n) {
    const size_t voxelsEnd = std::min(lines, std::max(ahead, n) + kVoxelLookAhead);
    for (; voxelsAhead < voxelsEnd; ++voxelsAhead) prefetchVoxels(order[voxelsAhead]);
    if (queued > 0 && queue[0] <= n) {
      queue[0] = queue[1];
      --queued;
    }
    while (queued < 2 && ahead < lines) {
      const uint32_t next = order[ahead];
      setLinePointers(next, aheadLines);
      if (!mayZeroSkip || !lineIsEmpty(aheadLines)) {
        prefetchColumn(next);
        queue[queued++] = ahead;
      }
      ++ahead;
    }
    if (queued > 0) prefetchCells(order[queue[0]]);
    const uint32_t k = order[n];
    const uint16_t x = static_cast<uint16_t>(k % nx);
    const uint16_t z = static_cast<uint16_t>(k / nx);
    const HAADF_UpdatePass::Line& line = m_Pass->lines[k];
    setLinePointers(k, m_Lines);
    // A line whose own voxels are 0 and whose neighbourhood holds nothing
    // positive is skipped by every voxel, whatever the order.
    if (mayZeroSkip && lineIsEmpty(m_Lines)) continue;
    listPresentLines();
    if (m_Pass->disjointSlices) {
      updateLineJointly(z, x, line);
    } else {
      updateLineVoxelByVoxel(z, x, line);
    }
  }
  if (useBlock) copyBlock(false);

  for (uint16_t z = 0; z < nz; ++z) {
    for (uint16_t x = 0; x < nx; ++x) {
      if (visitCount->data[static_cast<uint64_t>(z) * nx + x] == 0)
        std::printf("Pixel (%d %d) not visited\n", z, x);
    }
  }
  *m_SumUpdate = m_SumUpdateLocal;
  *m_SumMagnitude = m_SumMagnitudeLocal;
  if (m_UpdateCount != nullptr) *m_UpdateCount = m_Updates;
}

// The lines (z + dz, x + dx) around line k = z * Nx + x, null outside the
// volume.
void UpdateYSlice::setLinePointers(uint32_t k, double** lines) const {
  const uint16_t nx = m_Geometry->Nx;
  const uint16_t nz = m_Geometry->Nz;
  const uint64_t ny = m_Geometry->Ny;
  const int x = static_cast<int>(k % nx);
  const int z = static_cast<int>(k / nx);
  double* object = m_Geometry->Object->data;
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int zz = z + dz;
      const int xx = x + dx;
      const bool inside = zz >= 0 && zz < nz && xx >= 0 && xx < nx;
      lines[3 * (dz + 1) + (dx + 1)] =
          inside ? object + (static_cast<uint64_t>(zz) * nx + xx) * ny : nullptr;
    }
  }
}

// The column of a line ahead and its voxels. The column is read once per
// pass, so it is fetched without temporal locality: it should not push the
// task's error-sinogram block out of the caches.
void UpdateYSlice::prefetchColumn(uint32_t k) const {
  const HAADF_UpdatePass::Line& line = m_Pass->lines[k];
  const char* values = reinterpret_cast<const char*>(line.values);
  const char* index = reinterpret_cast<const char*>(line.index);
  for (uint32_t b = 0; b < line.count * sizeof(double); b += 64)
    __builtin_prefetch(values + b, 0, 0);
  for (uint32_t b = 0; b < line.count * sizeof(uint32_t); b += 64)
    __builtin_prefetch(index + b, 0, 0);
  const uint64_t ny = m_Geometry->Ny;
  __builtin_prefetch(m_Geometry->Object->data + k * ny + m_YStart);
}

// The own and neighbouring voxels of line k that the emptiness check and the
// neighbourhoods read (slices yStart - 1 .. yEnd of the nine lines), and the
// line's record in the pass table.
void UpdateYSlice::prefetchVoxels(uint32_t k) const {
  __builtin_prefetch(&m_Pass->lines[k]);
  double* around[9];
  setLinePointers(k, around);
  const int first = std::max(0, m_YStart - 1);
  const int last = std::min(m_Geometry->Ny - 1, static_cast<int>(m_YEnd));
  for (int j = 0; j < 9; ++j) {
    if (around[j] == nullptr) continue;
    __builtin_prefetch(around[j] + first);
    __builtin_prefetch(around[j] + last);
  }
}

// The error-sinogram and weight cells of the next line, whose column is
// already near.
void UpdateYSlice::prefetchCells(uint32_t k) const {
  const HAADF_UpdatePass::Line& line = m_Pass->lines[k];
  const uint64_t first = m_RowT.empty() ? 0 : m_RowT[0] - m_RowBase;
  for (uint32_t e = 0; e < line.count; ++e) {
    const uint64_t cell = line.index[e] * m_CellStride + first;
    __builtin_prefetch(m_E + cell);
    if (m_PrefetchW) __builtin_prefetch(m_W + cell);
  }
}

// Copies the own rows of the error sinogram and the weights into the
// task's block (in), or the error sinogram back (out).
void UpdateYSlice::copyBlock(bool in) {
  const HAADF_UpdatePass::Share& share = m_Pass->shares[m_Share];
  const uint64_t cells = static_cast<uint64_t>(m_Sinogram->N_theta) * m_Sinogram->N_r;
  const uint64_t nT = m_Sinogram->N_t;
  const uint32_t rows = share.rowEnd - share.rowStart;
  double* block = m_Pass->blocks + share.blockOffset;
  double* errorSino = m_ErrorSino->data;
  const double* weight = m_Weight->data;
  for (uint64_t d = 0; d < cells; ++d) {
    double* e = block + 2 * d * rows;
    double* w = e + rows;
    const uint64_t cell = d * nT + share.rowStart;
    if (in) {
      for (uint32_t j = 0; j < rows; ++j) {
        e[j] = errorSino[cell + j];
        w[j] = weight[cell + j];
      }
    } else {
      for (uint32_t j = 0; j < rows; ++j) errorSino[cell + j] = e[j];
    }
  }
}

bool UpdateYSlice::lineIsEmpty(double* const* lines) const {
  const int ny = m_Geometry->Ny;
  const double* own = lines[4];
  for (int y = m_YStart; y < m_YEnd; ++y)
    if (own[y] != 0.0) return false;
  const int first = std::max(0, m_YStart - 1);
  const int last = std::min(ny - 1, static_cast<int>(m_YEnd));
  for (int j = 0; j < 9; ++j) {
    if (lines[j] == nullptr) continue;
    for (int y = first; y <= last; ++y) {
      const bool foreign = y < m_YStart || y >= m_YEnd;
      if ((foreign ? atomicLoad(lines[j] + y) : lines[j][y]) > 0.0) return false;
    }
  }
  return true;
}

// The lines of m_Lines that exist, as lists of their positions j: with the
// own line (the slices above and below) and without it (the own slice).
void UpdateYSlice::listPresentLines() {
  m_PresentAll = 0;
  m_PresentAround = 0;
  for (int j = 0; j < 9; ++j) {
    if (m_Lines[j] == nullptr) continue;
    m_LinesAll[m_PresentAll++] = static_cast<uint8_t>(j);
    if (j != 4) m_LinesAround[m_PresentAround++] = static_cast<uint8_t>(j);
  }
}

// The neighbours that exist, in neighbourhood index order 9 (dy+1) +
// 3 (dz+1) + (dx+1), with their weights; slices outside the own range
// belong to the adjacent share and are read atomically. The bounds start at
// 0 (the value a missing neighbour counts as). Needs listPresentLines for
// the current m_Lines.
double UpdateYSlice::gatherNeighbourhood(uint16_t y) {
  const int ny = m_Geometry->Ny;
  int n = 0;
  double low = 0.0;
  double high = 0.0;
  for (int dy = -1; dy <= 1; ++dy) {
    const int yy = y + dy;
    if (yy < 0 || yy >= ny) continue;
    const bool foreign = yy < m_YStart || yy >= m_YEnd;
    const uint8_t* present = dy == 0 ? m_LinesAround : m_LinesAll;
    const int count = dy == 0 ? m_PresentAround : m_PresentAll;
    const double* weights = m_PriorWeights + 9 * (dy + 1);
    for (int i = 0; i < count; ++i) {
      const int j = present[i];
      const double value = foreign ? atomicLoad(m_Lines[j] + yy) : m_Lines[j][yy];
      m_NeighbourValues[n] = value;
      m_NeighbourWeights[n] = weights[j];
      ++n;
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  m_NeighbourCount = n;
  m_Low = low;
  return high;
}

void UpdateYSlice::prepareColumn(const HAADF_UpdatePass::Line& line) {
  const double* gains = m_IndexGain;
  for (uint32_t k = 0; k < line.count; ++k) {
    const uint32_t d = line.index[k];
    m_ColumnGain[k] = line.values[k] * gains[d];
    m_CellOffset[k] = static_cast<uint64_t>(d) * m_CellStride;
  }
}

// With low and high the bounds of the neighbourhood, widened by the
// minimiser of the data term alone, current - theta1/theta2, the new value
// solves the prior's surrogate problem within them and is kept >= 0.
double UpdateYSlice::updateVoxel(double* own, uint16_t y, bool inMask, double high) {
  double low = m_Low;
  if (m_Theta2 != 0.0) {
    const double c = m_CurrentVoxelValue - m_Theta1 / m_Theta2;
    low = std::min(low, c);
    high = std::max(high, c);
  }
  double updated =
      QGGMRF::updateVoxelValue(low, high, m_CurrentVoxelValue, m_NeighbourCount, m_NeighbourValues,
                               m_NeighbourWeights, m_Theta1, m_Theta2, m_Form);
  if (updated < 0.0) updated = 0.0;
  if (y == m_YStart || y + 1 == m_YEnd) {
    atomicStore(own + y, updated);
  } else {
    own[y] = updated;
  }
  ++m_Updates;
  if (inMask) {
    m_SumUpdateLocal += std::fabs(updated - m_CurrentVoxelValue);
    m_SumMagnitudeLocal += std::fabs(m_CurrentVoxelValue);
  }
  return updated - m_CurrentVoxelValue;
}

// Slices reaching disjoint rows: the data term of a voxel reads only cells
// that no other voxel of the line changes, so the terms of all own voxels
// are summed in one sweep over the column (t fastest), the voxels are then
// updated one after the other in increasing y, and the error sinogram is
// corrected in a second sweep. This gives the same values as correcting it
// after every voxel. With E the error sinogram, W the weights and
// a = A_k g[v] h (times the bright-field count when loaded):
//   theta2 = sum a^2 W,  theta1 = -sum a E W,  E -= a (new - current).
void UpdateYSlice::updateLineJointly(uint16_t z, uint16_t x, const HAADF_UpdatePass::Line& line) {
  const uint16_t nx = m_Geometry->Nx;
  const size_t rows = m_RowT.size();
  sumDataTerms(line);
  std::fill(m_SliceTheta2.begin(), m_SliceTheta2.end(), 0.0);
  std::fill(m_SliceS.begin(), m_SliceS.end(), 0.0);
  for (size_t j = 0; j < rows; ++j) {
    m_SliceTheta2[m_RowSlice[j]] += m_RowTheta2[j];
    m_SliceS[m_RowSlice[j]] += m_RowS[j];
  }

  double* own = m_Lines[4];
  const bool inMask = m_Mask->data[static_cast<uint64_t>(z) * nx + x] == 1;
  const bool mayZeroSkip = m_ZeroSkipping == 1 && (m_OuterIter > 0 || m_InnerIter > 0);
  bool changed = false;
  for (uint16_t y = m_YStart; y < m_YEnd; ++y) {
    const size_t s = y - m_YStart;
    m_SliceChange[s] = 0.0;
    const double high = gatherNeighbourhood(y);
    m_CurrentVoxelValue = own[y];
    if (mayZeroSkip && m_CurrentVoxelValue == 0.0 && high <= 0.0) continue;
    m_Theta1 = -m_SliceS[s];
    m_Theta2 = m_SliceTheta2[s];
    m_SliceChange[s] = updateVoxel(own, y, inMask, high);
    changed = changed || m_SliceChange[s] != 0.0;
  }
  if (!changed || rows == 0) return;
  for (size_t j = 0; j < rows; ++j) m_RowChange[j] = m_RowH[j] * m_SliceChange[m_RowSlice[j]];
  correctErrorSinogram(line);
}

// Per-row parts of theta2 and -theta1 over the column; consecutive rows in
// blocks of eight whose sums stay in registers, the first block also
// preparing the column (A_k g[v_k] and the cell offsets).
void UpdateYSlice::sumDataTerms(const HAADF_UpdatePass::Line& line) {
  const uint32_t entries = line.count;
  const size_t rows = m_RowT.size();
  const double* columnGain = m_ColumnGain.data();
  const uint64_t* cellOffset = m_CellOffset.data();
  const double* h = m_RowH.data();
  const uint32_t* rowT = m_RowT.data();
  const bool useBF = m_UseBF;
  if (!m_RowsContiguous || useBF || rows == 0) {
    // Global layout only: bright-field factor or rows with gaps.
    prepareColumn(line);
    const double* bf = useBF ? m_BFSinogram->counts->data : nullptr;
    for (size_t j = 0; j < rows; ++j) {
      double t2 = 0.0, sv = 0.0;
      for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t cell = cellOffset[k] + (rowT[j] - m_RowBase);
        double a = columnGain[k] * h[j];
        if (bf != nullptr) a *= bf[cell];
        const double wa = m_W[cell] * a;
        t2 += a * wa;
        sv += wa * m_E[cell];
      }
      m_RowTheta2[j] = t2;
      m_RowS[j] = sv;
    }
    return;
  }
  const HAADF_LineSweeps::Column column = sweepColumn(line);
  const uint64_t first = rowT[0] - m_RowBase;
  for (size_t j0 = 0; j0 < rows; j0 += kRowBlock) {
    const size_t n = std::min(kRowBlock, rows - j0);
    const uint64_t offset = first + j0;
    double* theta2 = m_RowTheta2.data() + j0;
    double* sums = m_RowS.data() + j0;
    withRowCount(n, [&](auto rowCount) {
      constexpr size_t N = decltype(rowCount)::value;
      if (j0 == 0) {
        HAADF_LineSweeps::sumRows<N, true>(column, m_E, m_W, offset, h + j0, theta2, sums);
      } else {
        HAADF_LineSweeps::sumRows<N, false>(column, m_E, m_W, offset, h + j0, theta2, sums);
      }
    });
  }
}

HAADF_LineSweeps::Column UpdateYSlice::sweepColumn(const HAADF_UpdatePass::Line& line) {
  HAADF_LineSweeps::Column column;
  column.count = line.count;
  column.values = line.values;
  column.index = line.index;
  column.indexGain = m_IndexGain;
  column.cellStride = m_CellStride;
  column.columnGain = m_ColumnGain.data();
  column.cellOffset = m_CellOffset.data();
  return column;
}

void UpdateYSlice::correctErrorSinogram(const HAADF_UpdatePass::Line& line) {
  const uint32_t entries = line.count;
  const size_t rows = m_RowT.size();
  const double* columnGain = m_ColumnGain.data();
  const uint64_t* cellOffset = m_CellOffset.data();
  const double* rowChange = m_RowChange.data();
  const uint32_t* rowT = m_RowT.data();
  const bool useBF = m_UseBF;
  if (!m_RowsContiguous || useBF) {
    const double* bf = useBF ? m_BFSinogram->counts->data : nullptr;
    for (uint32_t k = 0; k < entries; ++k) {
      for (size_t j = 0; j < rows; ++j) {
        const uint64_t cell = cellOffset[k] + (rowT[j] - m_RowBase);
        double change = columnGain[k] * rowChange[j];
        if (bf != nullptr) change *= bf[cell];
        m_E[cell] -= change;
      }
    }
    return;
  }
  const HAADF_LineSweeps::Column column = sweepColumn(line);
  const uint64_t first = rowT[0] - m_RowBase;
  for (size_t j0 = 0; j0 < rows; j0 += kRowBlock) {
    const size_t n = std::min(kRowBlock, rows - j0);
    const uint64_t offset = first + j0;
    withRowCount(n, [&](auto rowCount) {
      HAADF_LineSweeps::correctRows<decltype(rowCount)::value>(column, m_E, offset, rowChange + j0);
    });
  }
}

// Slices whose rows overlap: every voxel, in increasing y, sums its data
// term and corrects the error sinogram before the next one. The rows that
// another share reaches too are read and decremented atomically.
void UpdateYSlice::updateLineVoxelByVoxel(uint16_t z, uint16_t x,
                                          const HAADF_UpdatePass::Line& line) {
  const uint16_t nx = m_Geometry->Nx;
  double* errorSino = m_E;
  const double* weight = m_W;
  const bool useBF = m_UseBF;
  const double* bf = useBF ? m_BFSinogram->counts->data : nullptr;
  const uint8_t* sharedRows = m_Pass->sharedRows.data();
  const uint32_t entries = line.count;
  prepareColumn(line);
  const double* columnGain = m_ColumnGain.data();
  const uint64_t* cellOffset = m_CellOffset.data();

  double* own = m_Lines[4];
  const bool inMask = m_Mask->data[static_cast<uint64_t>(z) * nx + x] == 1;
  const bool mayZeroSkip = m_ZeroSkipping == 1 && (m_OuterIter > 0 || m_InnerIter > 0);
  for (uint16_t y = m_YStart; y < m_YEnd; ++y) {
    const double high = gatherNeighbourhood(y);
    m_CurrentVoxelValue = own[y];
    if (mayZeroSkip && m_CurrentVoxelValue == 0.0 && high <= 0.0) continue;

    const SliceResponse& slice = m_Slices[y - m_YStart];
    const double* h = slice.values;
    const uint32_t first = slice.first;
    const uint32_t rows = slice.count;
    double theta2 = 0.0;
    double s = 0.0;
    for (uint32_t k = 0; k < entries; ++k) {
      const uint64_t cell0 = cellOffset[k] + first;
      const double ag = columnGain[k];
      for (uint32_t i = 0; i < rows; ++i) {
        const uint64_t cell = cell0 + i;
        double a = ag * h[i];
        if (bf != nullptr) a *= bf[cell];
        const double e =
            slice.shared && sharedRows[first + i] ? atomicLoad(errorSino + cell) : errorSino[cell];
        const double wa = weight[cell] * a;
        theta2 += a * wa;
        s += wa * e;
      }
    }
    m_Theta1 = -s;
    m_Theta2 = theta2;
    const double delta = updateVoxel(own, y, inMask, high);
    if (delta == 0.0) continue;
    double* rowChange = m_VoxelRowChange.data();
    for (uint32_t i = 0; i < rows; ++i) rowChange[i] = h[i] * delta;
    for (uint32_t k = 0; k < entries; ++k) {
      const uint64_t cell0 = cellOffset[k] + first;
      const double ag = columnGain[k];
      for (uint32_t i = 0; i < rows; ++i) {
        const uint64_t cell = cell0 + i;
        double change = ag * rowChange[i];
        if (bf != nullptr) change *= bf[cell];
        if (slice.shared && sharedRows[first + i]) {
          atomicAdd(errorSino + cell, -change);
        } else {
          errorSino[cell] -= change;
        }
      }
    }
  }
}

bool HAADF_ReconstructionEngine::updateVoxels(int16_t outerIter, int16_t innerIter,
                                              RealVolumeType::Pointer errorSino,
                                              RealVolumeType::Pointer weight,
                                              const ColumnList& columns,
                                              const ColumnList& responses,
                                              UInt8Array2Type::Pointer mask) {
  TomoInputs& inputs = *m_TomoInputs;
  if (getVerbose()) tyqPrintLine("    Regular Random Order update of Voxels");
  {
    std::ostringstream text;
    text << "Outer Iteration: " << outerIter << " of " << inputs.NumOuterIter
         << "   Inner Iteration: " << innerIter << " of " << inputs.NumIter << "   SubLoop: " << 0
         << " of " << 1;
    const float done = static_cast<float>(outerIter * inputs.NumIter + innerIter);
    const float all = static_cast<float>(inputs.NumOuterIter * inputs.NumIter);
    notify(text.str(), static_cast<int>(done / all * 100.0f), kReportProgressMessage);
  }
  m_StartTime = tyqMilliseconds();

  // Deal the slices: slice i goes to share i mod numThreads; share s holds
  // counts[s] consecutive slices after those of shares 0 .. s-1.
  const uint16_t ny = m_Geometry->Ny;
  const int shares = m_NumThreads;
  std::vector<uint16_t> counts(shares, 0);
  for (uint16_t i = 0; i < ny; ++i) ++counts[i % shares];

  // The pass's tables: direct column access, the rows that two shares'
  // slices reach, and whether any row is reached by two slices at all.
  const uint16_t nT = m_Sinogram->N_t;
  HAADF_UpdatePass pass;
  pass.lines.resize(columns.size());
  for (size_t k = 0; k < columns.size(); ++k) {
    pass.lines[k].values = columns[k]->valuesPtr;
    pass.lines[k].index = columns[k]->indexPtr;
    pass.lines[k].count = columns[k]->count;
  }
  {
    const double* gains = m_ForwardModel->getGains()->data;
    const uint32_t nR = m_Sinogram->N_r;
    pass.indexGain.resize(static_cast<size_t>(m_Sinogram->N_theta) * nR);
    for (uint32_t v = 0; v < m_Sinogram->N_theta; ++v)
      std::fill_n(pass.indexGain.begin() + static_cast<size_t>(v) * nR, nR, gains[v]);
  }
  pass.sharedRows.assign(nT, 0);
  pass.disjointSlices = m_JointLineUpdates;
  {
    std::vector<int> shareOfRow(nT, -1);
    std::vector<int> sliceOfRow(nT, -1);
    uint16_t y = 0;
    for (int s = 0; s < shares; ++s) {
      for (uint16_t c = 0; c < counts[s]; ++c, ++y) {
        const AMatrixCol& response = *responses[y];
        for (uint32_t i = 0; i < response.count; ++i) {
          const uint32_t t = response.indexPtr[i];
          if (sliceOfRow[t] != -1 && sliceOfRow[t] != y) pass.disjointSlices = false;
          sliceOfRow[t] = y;
          if (shareOfRow[t] == -1) {
            shareOfRow[t] = s;
          } else if (shareOfRow[t] != s) {
            pass.sharedRows[t] = 1;
          }
        }
      }
    }
  }

  // Private blocks of the tasks when no row is shared (not with bright-field
  // data, whose factor is read in the global layout).
  const bool useBF = m_ForwardModel->getUseBFData() && m_BFSinogram && m_BFSinogram->counts;
  if (pass.disjointSlices && !useBF) {
    const uint64_t cells = static_cast<uint64_t>(m_Sinogram->N_theta) * m_Sinogram->N_r;
    uint64_t offset = 0;
    uint16_t y = 0;
    pass.shares.resize(shares);
    for (int s = 0; s < shares; ++s) {
      uint32_t rowStart = UINT32_MAX;
      uint32_t rowEnd = 0;
      for (uint16_t c = 0; c < counts[s]; ++c, ++y) {
        const AMatrixCol& response = *responses[y];
        if (response.count == 0) continue;
        rowStart = std::min(rowStart, response.indexPtr[0]);
        rowEnd = std::max(rowEnd, response.indexPtr[response.count - 1] + 1);
      }
      if (rowStart >= rowEnd) rowStart = rowEnd = 0;
      pass.shares[s] = {rowStart, rowEnd, offset};
      offset += 2 * cells * (rowEnd - rowStart);
    }
    pass.blocks = static_cast<double*>(m_PassBlocks.reserve(offset * sizeof(double)));
  }

  std::vector<double> sumUpdateSlots(shares, 0.0);
  std::vector<double> sumMagnitudeSlots(shares, 0.0);
  std::vector<uint64_t> updateSlots(shares, 0);
  std::vector<std::unique_ptr<UpdateYSlice>> tasks;
  uint16_t yStart = 0;
  for (int s = 0; s < shares; ++s) {
    if (counts[s] == 0) continue;
    const uint16_t yEnd = static_cast<uint16_t>(yStart + counts[s]);
    tasks.emplace_back(new UpdateYSlice(yStart, yEnd, m_Geometry, outerIter, innerIter, m_Sinogram,
                                        m_BFSinogram, &columns, errorSino, weight, &responses,
                                        m_ForwardModel, mask, m_Prior, &sumUpdateSlots[s],
                                        &sumMagnitudeSlots[s], m_AdvParams->zeroSkipping));
    tasks.back()->setPass(&pass, s);
    tasks.back()->setUpdateCountSlot(&updateSlots[s]);
    if (m_FixedSeed) tasks.back()->setSeed(m_Seed);
    yStart = yEnd;
  }
  tyq::TaskGroup group;
  for (std::unique_ptr<UpdateYSlice>& task : tasks) {
    UpdateYSlice* t = task.get();
    group.run([t] { t->execute(); });
  }
  group.wait();

  double sumUpdate = 0.0;
  double sumMagnitude = 0.0;
  m_LastPassUpdates = 0;
  for (int s = 0; s < shares; ++s) {
    sumUpdate += sumUpdateSlots[s];
    sumMagnitude += sumMagnitudeSlots[s];
    m_LastPassUpdates += updateSlots[s];
  }
  m_StopTime = tyqMilliseconds();
  {
    std::ostringstream text;
    text << "    Inner Iter: " << innerIter << " Voxel Update"
         << ": " << (m_StopTime - m_StartTime) / 1000.0 << " seconds";
    tyqPrintLine(text.str());
  }
  if (getVerbose()) {
    std::ostringstream a;
    a << "Average Update " << sumUpdate;
    tyqPrintLine(a.str());
    std::ostringstream b;
    b << "Average Mag " << sumMagnitude;
    tyqPrintLine(b.str());
  }
  if (sumMagnitude > 0.0) {
    const double ratio = sumUpdate / sumMagnitude;
    if (getVerbose()) {
      std::ostringstream text;
      text << (innerIter + 1) << " " << ratio;
      tyqPrintLine(text.str());
    }
    if (inputs.StopThreshold > ratio) {
      tyqPrintLine("This is the terminating point " + std::to_string(innerIter));
      inputs.StopThreshold *= m_AdvParams->stopThresholdFactor;
      std::ostringstream text;
      text << "New threshold" << inputs.StopThreshold;
      tyqPrintLine(text.str());
      return false;
    }
  }
  if (getCancel()) {
    setErrorCondition(0);
    return true;
  }
  return true;
}
