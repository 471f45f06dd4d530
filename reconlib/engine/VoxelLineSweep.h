#pragma once

// One share of a voxel-line update pass: the voxels of the y slices
// [yStart, yEnd) of a list of voxel lines, in the order of the list. Each
// voxel gets the minimiser of its data term (derivatives theta1 and theta2
// from the error sinogram) plus the prior's surrogate, kept non-negative,
// and the error sinogram is corrected at once. The loop is the same for
// every engine; what one measurement cell contributes to the data term is
// the DataTerm policy's, fixed at compile time.
//
// Tasks of adjacent shares run at the same time. They share the voxels next
// to a share border (one writes them, the other reads them as neighbours)
// and the error-sinogram rows t that the responses of slices of both shares
// reach. Those accesses are 64-bit atomic (relaxed loads and stores, a
// compare-and-swap loop for the decrement); every other cell a task touches
// is its own and is accessed plainly.
//
// A DataTerm provides, for a cell of the error sinogram E and the weights W
// (a = c_k h_i with c_k = A_k g[v_k] the column entry times its view's gain,
// h_i the slice response of the cell's row):
//   static constexpr bool kPlainCells: the term is a^2 W and a W E alone and
//     the correction E -= a delta alone. Then the tasks may work on private
//     blocks of E and W and the vectorised row sweeps apply; `cell` is then
//     relative to the task's block. Otherwise `cell` is always the global
//     index (view * N_r + r) * N_t + t.
//   static constexpr bool kCellFlags: the term also reads and writes one byte
//     per cell (SweepInputs::flags). A cell whose byte is 1 enters plainly
//     (scale is then the identity), one whose byte is 0 through exception();
//     corrected() keeps the bytes up to date. Such a term is not plain, but
//     the row sweeps still apply to its plain cells, and it may work on
//     private blocks: the sweep copies the bytes of the task's rows along
//     with E and W, and `cell` is then relative to the block.
//   double flagBound(): corrected() gives a cell of error e and weight w
//     the byte 1 exactly when flagBound() > e * e * w (kCellFlags). When
//     every byte of a task's rows is so as the task starts on its private
//     block, this stays so all pass long, since each correction
//     re-evaluates exactly that. The task then keeps no bytes: the row
//     sweep derives them from E and W where the sums need them, E alone is
//     corrected (the re-evaluation of a cell whose error did not change
//     changes nothing) and the bytes of the task's rows are written from E
//     and W when it ends.
//   void exception(uint64_t cell, double a, double w, double e,
//     double& theta2, double& s): adds to theta2 and s what a cell of byte 0
//     contributes beyond its plain part a^2 W and a W E (kCellFlags).
//   void correctRun(uint64_t cell, size_t n, double c, const double* change):
//     E -= c change_j for the n cells from cell on, none of them shared, and
//     what corrected() does for each (kCellFlags).
//   void bind(double* E, const double* W, uint8_t* flags): the arrays that
//     `cell` indexes from now on (the private blocks or the global arrays).
//   static constexpr bool kCorrectUnchanged: corrected() is called for the
//     cells of every updated voxel, also when its value did not change
//     (where the bytes are kept; derived ones need no such call).
//   double scale(double a, uint64_t cell): a as it enters the cell (a
//     factor of the measurement, e.g. a bright-field count).
//   void accumulate(uint64_t cell, double a, double w, double e,
//     double& theta2, double& s): adds the cell's part of theta2 and of
//     s = -theta1 (plain: wa = w a; theta2 += a wa; s += wa e).
//   void thetas(double theta1, double theta2): sees a voxel's derivative
//     terms before its update.
//   void corrected(uint64_t cell, double e, bool shared): E[cell] has just
//     become e; shared says that another task may touch the cell now.
// PlainDataTerm below is the plain one; see HAADF/HAADF_DataTerms.h for the
// HAADF terms.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/TomoRecords.h"
#include "engine/LineSweeps.h"
#include "engine/VoxelLinePass.h"
#include "model/QGGMRF.h"

namespace EngineCore {

// What one share's sweep works on; everything but the volume and the error
// sinogram is only read.
struct SweepInputs {
  const PassTables* pass = nullptr;
  int share = 0;
  uint16_t yStart = 0;
  uint16_t yEnd = 0;
  Geometry* geometry = nullptr;  // the volume Object [Nz][Nx][Ny]
  uint16_t nTheta = 0;
  uint32_t nR = 0;
  uint16_t nT = 0;
  double* errorSino = nullptr;     // [N_theta][N_r][N_t]
  const double* weight = nullptr;  // [N_theta][N_r][N_t]
  const ColumnList* responses = nullptr;
  uint8_t* flags = nullptr;  // [N_theta][N_r][N_t]: the bytes of a term with kCellFlags (required)
  const uint8_t* mask = nullptr;  // [Nz][Nx]: lines whose changes count for the stop test
  const QGGMRFPrior* prior = nullptr;
  // Zero skipping on, and not the first pass of the level: a voxel that is 0
  // with no positive neighbour keeps its value.
  bool mayZeroSkip = false;
};

namespace detail {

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

// The byte of a cell of error e and weight w of a term with flagBound.
inline uint8_t boundFlag(double bound, double e, double w) {
  return bound > e * e * w;
}

// True when the n bytes from p on are all 1, eight at a time.
inline bool allOnes(const uint8_t* p, size_t n) {
  const uint64_t ones = 0x0101010101010101ull;
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    uint64_t word;
    std::memcpy(&word, p + j, sizeof word);
    if (word != ones) return false;
  }
  for (; j < n; ++j)
    if (p[j] != 1) return false;
  return true;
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

}  // namespace detail

// The data term of plain cells: a = c_k h_i, theta2 += a^2 W, s += a W E,
// nothing else read or written. Other terms derive from it and replace what
// differs.
struct PlainDataTerm {
  static constexpr bool kPlainCells = true;
  static constexpr bool kCellFlags = false;
  static constexpr bool kCorrectUnchanged = false;
  void bind(double* /*E*/, const double* /*W*/, uint8_t* /*flags*/) {}
  double scale(double a, uint64_t /*cell*/) const { return a; }
  void accumulate(uint64_t /*cell*/, double a, double w, double e, double& theta2,
                  double& s) const {
    const double wa = w * a;
    theta2 += a * wa;
    s += wa * e;
  }
  void thetas(double /*theta1*/, double /*theta2*/) const {}
  void corrected(uint64_t /*cell*/, double /*e*/, bool /*shared*/) const {}
};

template <class DataTerm>
class VoxelLineSweep {
 public:
  VoxelLineSweep(const SweepInputs& in, const DataTerm& term);

  // Updates the lines order[0 .. count) (line k = z * Nx + x) in that
  // order; lines whose column is empty are passed over. When lineChange
  // (Nz * Nx values) is given, it receives for every listed line the sum of
  // |new - current| of the line's voxels in this share.
  void run(const uint32_t* order, size_t count, double* lineChange);

  // Sums over the voxels of lines inside the mask: |new - current| and
  // |current|; and the number of voxels updated.
  double sumUpdate() const { return m_SumUpdate; }
  double sumMagnitude() const { return m_SumMagnitude; }
  uint64_t updates() const { return m_Updates; }

 private:
  typedef PassTables::Line Line;
  struct SliceResponse {
    uint32_t first;  // first row t
    uint32_t count;
    const double* values;
    bool shared;  // one of its rows is reached by another share
  };

  void prepareShare();
  // Lists the neighbours of voxel (current line, y) from the nine lines
  // m_Lines around it and returns the largest neighbour value (at least 0).
  double gatherNeighbourhood(uint16_t y);
  void listPresentLines();
  bool lineIsEmpty(double* const* lines) const;
  void setLinePointers(uint32_t k, double** lines) const;
  // A_k g[v_k] and d_k * m_CellStride of every entry of the line.
  void prepareColumn(const Line& line);
  // Solves the voxel's surrogate problem from the neighbourhood (largest
  // value high) and m_Theta1, m_Theta2, stores the new value and returns
  // new - current.
  double updateVoxel(double* own, uint16_t y, bool inMask, double high);
  double updateLineJointly(uint16_t z, uint16_t x, const Line& line);
  void sumDataTerms(const Line& line);
  void correctErrorSinogram(const Line& line);
  double updateLineVoxelByVoxel(uint16_t z, uint16_t x, const Line& line);
  // The line's column for the row-block sweeps, with this task's scratch.
  LineSweeps::Column sweepColumn(const Line& line);
  static constexpr size_t kRowBlock = 8;  // the largest block of withRowCount
  // The row sweeps apply to plain cells, also those of a term with flags.
  static constexpr bool kRowSweeps = DataTerm::kPlainCells || DataTerm::kCellFlags;
  void copyBlock(bool in);
  void prefetchColumn(uint32_t k) const;
  void prefetchCells(uint32_t k) const;
  void prefetchVoxels(uint32_t k) const;
  static constexpr size_t kVoxelLookAhead = 6;

  SweepInputs m_In;
  const PassTables& m_Pass;
  DataTerm m_Term;
  QGGMRF::SurrogateForm m_Form;  // derived from the prior once
  double m_PriorWeights[QGGMRF::kNeighbourhoodSize];

  // Scratch of one voxel.
  double m_CurrentVoxelValue = 0.0;
  // The neighbours of the voxel that exist, with their weights.
  int m_NeighbourCount = 0;
  double m_NeighbourValues[QGGMRF::kNeighbourhoodSize - 1];
  double m_NeighbourWeights[QGGMRF::kNeighbourhoodSize - 1];
  double m_Theta1 = 0.0;
  double m_Theta2 = 0.0;

  // Where the task reads and corrects the error sinogram and reads the
  // weights: cell (d, t) of column index d = view * N_r + r is at
  // d * m_CellStride + (t - m_RowBase) of m_E and of m_W.
  double* m_E = nullptr;
  const double* m_W = nullptr;
  uint8_t* m_Flags = nullptr;  // the bytes of a term with kCellFlags, indexed like m_E
  // Every byte of the task's rows follows from its cell's E and W (see
  // flagBound): the bytes in m_Flags are then neither read nor kept.
  bool m_DerivedFlags = false;
  double m_FlagBound = 0.0;
  uint64_t m_CellStride = 0;
  uint32_t m_RowBase = 0;
  bool m_PrefetchW = true;              // W lies in another cache line than E
  const double* m_IndexGain = nullptr;  // the pass's gain of every column index

  // Scratch of one line and of the pass, sized once per task.
  std::vector<double> m_ColumnGain;    // A_k * g[v_k]
  std::vector<uint64_t> m_CellOffset;  // d_k * m_CellStride
  std::vector<SliceResponse> m_Slices;
  // The detector rows of the own slices, in increasing t (disjoint slices):
  // row j is t = m_RowT[j] with response m_RowH[j] and belongs to slice
  // m_RowSlice[j]; m_RowsContiguous when they are consecutive rows.
  std::vector<uint32_t> m_RowT;
  std::vector<double> m_RowH;
  std::vector<uint16_t> m_RowSlice;
  bool m_RowsContiguous = false;
  std::vector<double> m_RowTheta2;  // per-row parts of theta2 and of -theta1
  std::vector<double> m_RowS;
  std::vector<double> m_RowChange;    // h_j (new - current) of the row's slice
  std::vector<uint8_t> m_RowUpdated;  // the row's voxel was updated (kCorrectUnchanged)
  std::vector<double> m_SliceTheta2;
  std::vector<double> m_SliceS;
  std::vector<double> m_SliceChange;
  std::vector<uint8_t> m_SliceUpdated;
  std::vector<double> m_VoxelRowChange;  // h_i (new - current) of one voxel
  std::vector<uint8_t> m_EntryMarked;    // per column entry: a derived byte 0 in its rows
  double* m_Lines[9];                    // the lines (z + dz, x + dx), null outside the volume
  uint8_t m_LinesAll[9];                 // positions of the lines that exist
  uint8_t m_LinesAround[8];              // the same without the own line
  int m_PresentAll = 0;
  int m_PresentAround = 0;
  double m_Low = 0.0;  // smallest neighbour value of the last gather
  double m_SumUpdate = 0.0;
  double m_SumMagnitude = 0.0;
  uint64_t m_Updates = 0;
};

template <class DataTerm>
VoxelLineSweep<DataTerm>::VoxelLineSweep(const SweepInputs& in, const DataTerm& term)
    : m_In(in), m_Pass(*in.pass), m_Term(term), m_Form(QGGMRF::makeSurrogateForm(*in.prior)) {
  QGGMRF::initializePriorWeights(m_PriorWeights);
}

// The responses of the own slices and, when slices reach disjoint rows, the
// list of the own rows in increasing t.
template <class DataTerm>
void VoxelLineSweep<DataTerm>::prepareShare() {
  m_Slices.clear();
  m_RowT.clear();
  m_RowH.clear();
  m_RowSlice.clear();
  for (uint16_t y = m_In.yStart; y < m_In.yEnd; ++y) {
    const AMatrixCol& response = *(*m_In.responses)[y];
    SliceResponse slice{response.count > 0 ? response.indexPtr[0] : 0, response.count,
                        response.valuesPtr, false};
    for (uint32_t i = 0; i < slice.count; ++i) {
      slice.shared = slice.shared || m_Pass.sharedRows[slice.first + i] != 0;
      m_RowT.push_back(slice.first + i);
      m_RowH.push_back(slice.values[i]);
      m_RowSlice.push_back(static_cast<uint16_t>(y - m_In.yStart));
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
  m_RowUpdated.assign(rows, 0);
  m_SliceTheta2.assign(slices, 0.0);
  m_SliceS.assign(slices, 0.0);
  m_SliceChange.assign(slices, 0.0);
  m_SliceUpdated.assign(slices, 0);
  uint32_t longest = 0;
  for (const SliceResponse& slice : m_Slices) longest = std::max(longest, slice.count);
  m_VoxelRowChange.assign(longest, 0.0);
}

template <class DataTerm>
void VoxelLineSweep<DataTerm>::run(const uint32_t* order, size_t lines, double* lineChange) {
  const uint16_t nx = m_In.geometry->Nx;
  m_ColumnGain.resize(m_Pass.longestLine);
  m_CellOffset.resize(m_Pass.longestLine);
  m_EntryMarked.resize(m_Pass.longestLine);
  if constexpr (DataTerm::kCellFlags) m_FlagBound = m_Term.flagBound();
  prepareShare();
  m_IndexGain = m_Pass.indexGain.data();
  const bool useBlock =
      m_Pass.blocks != nullptr &&
      (DataTerm::kPlainCells || (DataTerm::kCellFlags && m_Pass.flagBlocks != nullptr));
  if (useBlock) {
    const PassTables::Share& share = m_Pass.shares[m_In.share];
    m_E = m_Pass.blocks + share.blockOffset;
    m_Flags = DataTerm::kCellFlags ? m_Pass.flagBlocks + share.blockOffset : nullptr;
    m_W = m_E + (share.rowEnd - share.rowStart);
    m_CellStride = 2 * static_cast<uint64_t>(share.rowEnd - share.rowStart);
    m_RowBase = share.rowStart;
    // E and W of a column index share one cache line when the rows are few.
    m_PrefetchW = m_CellStride * sizeof(double) > 64;
    copyBlock(true);
  } else {
    m_E = m_In.errorSino;
    m_W = m_In.weight;
    m_Flags = m_In.flags;
    m_CellStride = m_In.nT;
    m_RowBase = 0;
    m_PrefetchW = true;
  }
  m_Term.bind(m_E, m_W, m_Flags);
  if (!useBlock) m_DerivedFlags = false;
  m_SumUpdate = 0.0;
  m_SumMagnitude = 0.0;
  m_Updates = 0;
  const bool mayZeroSkip = m_In.mayZeroSkip;

  // The data of the two next lines that will likely be updated are fetched
  // ahead: a line found empty when it enters the look-ahead is not fetched,
  // since it will most likely be skipped (whether it is, is decided when it
  // is visited). ahead is the next line to look at; queue holds the
  // positions of the fetched lines not yet visited. The voxels that the
  // look at a line reads are fetched kVoxelLookAhead lines before it
  // (voxelsAhead is the next line whose voxels to fetch).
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
    const Line& line = m_Pass.lines[k];
    if (lineChange != nullptr) lineChange[k] = 0.0;
    // A line without data is never updated.
    if (line.count == 0) continue;
    setLinePointers(k, m_Lines);
    // A line whose own voxels are 0 and whose neighbourhood holds nothing
    // positive is skipped by every voxel, whatever the order.
    if (mayZeroSkip && lineIsEmpty(m_Lines)) continue;
    listPresentLines();
    const double change =
        m_Pass.disjointSlices ? updateLineJointly(z, x, line) : updateLineVoxelByVoxel(z, x, line);
    if (lineChange != nullptr) lineChange[k] = change;
  }
  if (useBlock) copyBlock(false);
}

// The lines (z + dz, x + dx) around line k = z * Nx + x, null outside the
// volume.
template <class DataTerm>
void VoxelLineSweep<DataTerm>::setLinePointers(uint32_t k, double** lines) const {
  const uint16_t nx = m_In.geometry->Nx;
  const uint16_t nz = m_In.geometry->Nz;
  const uint64_t ny = m_In.geometry->Ny;
  const int x = static_cast<int>(k % nx);
  const int z = static_cast<int>(k / nx);
  double* object = m_In.geometry->Object->data;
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
template <class DataTerm>
void VoxelLineSweep<DataTerm>::prefetchColumn(uint32_t k) const {
  const Line& line = m_Pass.lines[k];
  const char* values = reinterpret_cast<const char*>(line.values);
  const char* index = reinterpret_cast<const char*>(line.index);
  for (uint32_t b = 0; b < line.count * sizeof(double); b += 64)
    __builtin_prefetch(values + b, 0, 0);
  for (uint32_t b = 0; b < line.count * sizeof(uint32_t); b += 64)
    __builtin_prefetch(index + b, 0, 0);
  const uint64_t ny = m_In.geometry->Ny;
  __builtin_prefetch(m_In.geometry->Object->data + k * ny + m_In.yStart);
}

// The own and neighbouring voxels of line k that the emptiness check and the
// neighbourhoods read (slices yStart - 1 .. yEnd of the nine lines), and the
// line's record in the pass table.
template <class DataTerm>
void VoxelLineSweep<DataTerm>::prefetchVoxels(uint32_t k) const {
  __builtin_prefetch(&m_Pass.lines[k]);
  double* around[9];
  setLinePointers(k, around);
  const int first = std::max(0, m_In.yStart - 1);
  const int last = std::min(m_In.geometry->Ny - 1, static_cast<int>(m_In.yEnd));
  for (int j = 0; j < 9; ++j) {
    if (around[j] == nullptr) continue;
    __builtin_prefetch(around[j] + first);
    __builtin_prefetch(around[j] + last);
  }
}

// The error-sinogram and weight cells of the next line, whose column is
// already near.
template <class DataTerm>
void VoxelLineSweep<DataTerm>::prefetchCells(uint32_t k) const {
  const Line& line = m_Pass.lines[k];
  const uint64_t first = m_RowT.empty() ? 0 : m_RowT[0] - m_RowBase;
  for (uint32_t e = 0; e < line.count; ++e) {
    const uint64_t cell = line.index[e] * m_CellStride + first;
    __builtin_prefetch(m_E + cell);
    if (m_PrefetchW) __builtin_prefetch(m_W + cell);
  }
}

// Copies the own rows of the error sinogram and the weights into the
// task's block (in), or the error sinogram back (out). The bytes of a term
// with kCellFlags go along; on the way in, m_DerivedFlags tells whether
// each of them is the one flagBound gives its cell, and on the way out such
// bytes are written from the cells' final E and W.
template <class DataTerm>
void VoxelLineSweep<DataTerm>::copyBlock(bool in) {
  const PassTables::Share& share = m_Pass.shares[m_In.share];
  const uint64_t cells = static_cast<uint64_t>(m_In.nTheta) * m_In.nR;
  const uint64_t nT = m_In.nT;
  const uint32_t rows = share.rowEnd - share.rowStart;
  double* block = m_Pass.blocks + share.blockOffset;
  uint8_t* flagBlock = DataTerm::kCellFlags ? m_Pass.flagBlocks + share.blockOffset : nullptr;
  double* errorSino = m_In.errorSino;
  const double* weight = m_In.weight;
  uint8_t* flags = m_In.flags;
  uint8_t differing = 0;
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
    if constexpr (DataTerm::kCellFlags) {
      uint8_t* f = flagBlock + 2 * d * rows;
      if (in) {
        for (uint32_t j = 0; j < rows; ++j) {
          f[j] = flags[cell + j];
          differing |= f[j] ^ detail::boundFlag(m_FlagBound, e[j], w[j]);
        }
      } else if (m_DerivedFlags) {
        for (uint32_t j = 0; j < rows; ++j)
          flags[cell + j] = detail::boundFlag(m_FlagBound, e[j], w[j]);
      } else {
        std::copy(f, f + rows, flags + cell);
      }
    }
  }
  // The bytes are derived only where the row sweeps do all the work.
  if (in) m_DerivedFlags = DataTerm::kCellFlags && differing == 0 && m_RowsContiguous;
}

template <class DataTerm>
bool VoxelLineSweep<DataTerm>::lineIsEmpty(double* const* lines) const {
  const int ny = m_In.geometry->Ny;
  const int yStart = m_In.yStart;
  const int yEnd = m_In.yEnd;
  const double* own = lines[4];
  for (int y = yStart; y < yEnd; ++y)
    if (own[y] != 0.0) return false;
  const int first = std::max(0, yStart - 1);
  const int last = std::min(ny - 1, yEnd);
  for (int j = 0; j < 9; ++j) {
    if (lines[j] == nullptr) continue;
    for (int y = first; y <= last; ++y) {
      const bool foreign = y < yStart || y >= yEnd;
      if ((foreign ? detail::atomicLoad(lines[j] + y) : lines[j][y]) > 0.0) return false;
    }
  }
  return true;
}

// The lines of m_Lines that exist, as lists of their positions j: with the
// own line (the slices above and below) and without it (the own slice).
template <class DataTerm>
void VoxelLineSweep<DataTerm>::listPresentLines() {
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
template <class DataTerm>
double VoxelLineSweep<DataTerm>::gatherNeighbourhood(uint16_t y) {
  const int ny = m_In.geometry->Ny;
  int n = 0;
  double low = 0.0;
  double high = 0.0;
  for (int dy = -1; dy <= 1; ++dy) {
    const int yy = y + dy;
    if (yy < 0 || yy >= ny) continue;
    const bool foreign = yy < m_In.yStart || yy >= m_In.yEnd;
    const uint8_t* present = dy == 0 ? m_LinesAround : m_LinesAll;
    const int count = dy == 0 ? m_PresentAround : m_PresentAll;
    const double* weights = m_PriorWeights + 9 * (dy + 1);
    for (int i = 0; i < count; ++i) {
      const int j = present[i];
      const double value = foreign ? detail::atomicLoad(m_Lines[j] + yy) : m_Lines[j][yy];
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

template <class DataTerm>
void VoxelLineSweep<DataTerm>::prepareColumn(const Line& line) {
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
template <class DataTerm>
double VoxelLineSweep<DataTerm>::updateVoxel(double* own, uint16_t y, bool inMask, double high) {
  m_Term.thetas(m_Theta1, m_Theta2);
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
  if (y == m_In.yStart || y + 1 == m_In.yEnd) {
    detail::atomicStore(own + y, updated);
  } else {
    own[y] = updated;
  }
  ++m_Updates;
  if (inMask) {
    m_SumUpdate += std::fabs(updated - m_CurrentVoxelValue);
    m_SumMagnitude += std::fabs(m_CurrentVoxelValue);
  }
  return updated - m_CurrentVoxelValue;
}

// Slices reaching disjoint rows: the data term of a voxel reads only cells
// that no other voxel of the line changes, so the terms of all own voxels
// are summed in one sweep over the column (t fastest), the voxels are then
// updated one after the other in increasing y, and the error sinogram is
// corrected in a second sweep. This gives the same values as correcting it
// after every voxel:
//   theta2 = sum a^2 W,  theta1 = -sum a E W,  E -= a (new - current).
// Returns the sum of |new - current| over the line's own voxels.
template <class DataTerm>
double VoxelLineSweep<DataTerm>::updateLineJointly(uint16_t z, uint16_t x, const Line& line) {
  const uint16_t nx = m_In.geometry->Nx;
  const size_t rows = m_RowT.size();
  sumDataTerms(line);
  std::fill(m_SliceTheta2.begin(), m_SliceTheta2.end(), 0.0);
  std::fill(m_SliceS.begin(), m_SliceS.end(), 0.0);
  for (size_t j = 0; j < rows; ++j) {
    m_SliceTheta2[m_RowSlice[j]] += m_RowTheta2[j];
    m_SliceS[m_RowSlice[j]] += m_RowS[j];
  }

  double* own = m_Lines[4];
  const bool inMask = m_In.mask[static_cast<uint64_t>(z) * nx + x] == 1;
  const bool mayZeroSkip = m_In.mayZeroSkip;
  bool changed = false;
  double lineChange = 0.0;
  for (uint16_t y = m_In.yStart; y < m_In.yEnd; ++y) {
    const size_t s = y - m_In.yStart;
    m_SliceChange[s] = 0.0;
    if (DataTerm::kCorrectUnchanged) m_SliceUpdated[s] = 0;
    const double high = gatherNeighbourhood(y);
    m_CurrentVoxelValue = own[y];
    if (mayZeroSkip && m_CurrentVoxelValue == 0.0 && high <= 0.0) continue;
    m_Theta1 = -m_SliceS[s];
    m_Theta2 = m_SliceTheta2[s];
    m_SliceChange[s] = updateVoxel(own, y, inMask, high);
    if (DataTerm::kCorrectUnchanged) m_SliceUpdated[s] = 1;
    lineChange += std::fabs(m_SliceChange[s]);
    changed = changed || m_SliceChange[s] != 0.0;
  }
  if (DataTerm::kCorrectUnchanged && !m_DerivedFlags) {
    for (size_t j = 0; j < rows; ++j) {
      m_RowUpdated[j] = m_SliceUpdated[m_RowSlice[j]];
      changed = changed || m_RowUpdated[j] != 0;
    }
  }
  if (!changed || rows == 0) return lineChange;
  for (size_t j = 0; j < rows; ++j) m_RowChange[j] = m_RowH[j] * m_SliceChange[m_RowSlice[j]];
  correctErrorSinogram(line);
  return lineChange;
}

// Per-row parts of theta2 and -theta1 over the column; consecutive rows of
// plain cells in blocks of eight whose sums stay in registers, the first
// block also preparing the column (A_k g[v_k] and the cell offsets).
template <class DataTerm>
void VoxelLineSweep<DataTerm>::sumDataTerms(const Line& line) {
  const uint32_t entries = line.count;
  const size_t rows = m_RowT.size();
  const double* columnGain = m_ColumnGain.data();
  const uint64_t* cellOffset = m_CellOffset.data();
  const double* h = m_RowH.data();
  const uint32_t* rowT = m_RowT.data();
  if (!kRowSweeps || !m_RowsContiguous || rows == 0) {
    // The column in order, the rows of each entry (neighbouring cells)
    // inside; every row's sums still add the entries in order.
    prepareColumn(line);
    double* theta2 = m_RowTheta2.data();
    double* sums = m_RowS.data();
    std::fill_n(theta2, rows, 0.0);
    std::fill_n(sums, rows, 0.0);
    for (uint32_t k = 0; k < entries; ++k) {
      const double ag = columnGain[k];
      for (size_t j = 0; j < rows; ++j) {
        const uint64_t cell = cellOffset[k] + (rowT[j] - m_RowBase);
        const double a = m_Term.scale(ag * h[j], cell);
        m_Term.accumulate(cell, a, m_W[cell], m_E[cell], theta2[j], sums[j]);
      }
    }
    return;
  }
  const LineSweeps::Column column = sweepColumn(line);
  const uint64_t first = rowT[0] - m_RowBase;
  for (size_t j0 = 0; j0 < rows; j0 += kRowBlock) {
    const size_t n = std::min(kRowBlock, rows - j0);
    const uint64_t offset = first + j0;
    double* theta2 = m_RowTheta2.data() + j0;
    double* sums = m_RowS.data() + j0;
    detail::withRowCount(n, [&](auto rowCount) {
      constexpr size_t N = decltype(rowCount)::value;
      if (m_DerivedFlags) {
        if (j0 == 0) {
          LineSweeps::sumRows<N, true, true>(column, m_E, m_W, offset, h + j0, theta2, sums,
                                             m_FlagBound, m_EntryMarked.data());
        } else {
          LineSweeps::sumRows<N, false, true>(column, m_E, m_W, offset, h + j0, theta2, sums,
                                              m_FlagBound, m_EntryMarked.data());
        }
      } else if (j0 == 0) {
        LineSweeps::sumRows<N, true>(column, m_E, m_W, offset, h + j0, theta2, sums);
      } else {
        LineSweeps::sumRows<N, false>(column, m_E, m_W, offset, h + j0, theta2, sums);
      }
    });
  }
  if constexpr (DataTerm::kCellFlags) {
    // The cells of byte 0 add what they contribute beyond the plain part.
    // Derived bytes come from the cells' E and W; the sweep has marked the
    // entries that have one of 0.
    const bool derived = m_DerivedFlags;
    const uint8_t* marked = m_EntryMarked.data();
    for (uint32_t k = 0; k < entries; ++k) {
      const uint64_t base = cellOffset[k] + first;
      if (derived ? marked[k] == 0 : detail::allOnes(m_Flags + base, rows)) continue;
      for (size_t j = 0; j < rows; ++j) {
        const uint64_t cell = base + j;
        if ((derived ? detail::boundFlag(m_FlagBound, m_E[cell], m_W[cell]) : m_Flags[cell]) != 0)
          continue;
        m_Term.exception(cell, columnGain[k] * h[j], m_W[cell], m_E[cell], m_RowTheta2[j],
                         m_RowS[j]);
      }
    }
  }
}

template <class DataTerm>
LineSweeps::Column VoxelLineSweep<DataTerm>::sweepColumn(const Line& line) {
  LineSweeps::Column column;
  column.count = line.count;
  column.values = line.values;
  column.index = line.index;
  column.indexGain = m_IndexGain;
  column.cellStride = m_CellStride;
  column.columnGain = m_ColumnGain.data();
  column.cellOffset = m_CellOffset.data();
  return column;
}

template <class DataTerm>
void VoxelLineSweep<DataTerm>::correctErrorSinogram(const Line& line) {
  const uint32_t entries = line.count;
  const size_t rows = m_RowT.size();
  const double* columnGain = m_ColumnGain.data();
  const uint64_t* cellOffset = m_CellOffset.data();
  const double* rowChange = m_RowChange.data();
  const uint32_t* rowT = m_RowT.data();
  if (!kRowSweeps || !m_RowsContiguous) {
    for (uint32_t k = 0; k < entries; ++k) {
      for (size_t j = 0; j < rows; ++j) {
        const uint64_t cell = cellOffset[k] + (rowT[j] - m_RowBase);
        const double change = m_Term.scale(columnGain[k] * rowChange[j], cell);
        m_E[cell] -= change;
        if (DataTerm::kCorrectUnchanged ? m_RowUpdated[j] != 0 : rowChange[j] != 0.0)
          m_Term.corrected(cell, m_E[cell], false);
      }
    }
    return;
  }
  const uint64_t first = rowT[0] - m_RowBase;
  // Derived bytes need no re-evaluation: the correction is the plain one.
  if constexpr (DataTerm::kCellFlags) {
    if (!m_DerivedFlags) {
      // One walk over the column corrects the cells and re-evaluates their
      // bytes.
      bool allRows = true;
      for (size_t j = 0; j < rows; ++j)
        allRows =
            allRows && (DataTerm::kCorrectUnchanged ? m_RowUpdated[j] != 0 : rowChange[j] != 0.0);
      for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t base = cellOffset[k] + first;
        if (allRows) {
          m_Term.correctRun(base, rows, columnGain[k], rowChange);
          continue;
        }
        for (size_t j = 0; j < rows; ++j) {
          m_E[base + j] -= columnGain[k] * rowChange[j];
          if (DataTerm::kCorrectUnchanged ? m_RowUpdated[j] != 0 : rowChange[j] != 0.0)
            m_Term.corrected(base + j, m_E[base + j], false);
        }
      }
      return;
    }
  }
  const LineSweeps::Column column = sweepColumn(line);
  for (size_t j0 = 0; j0 < rows; j0 += kRowBlock) {
    const size_t n = std::min(kRowBlock, rows - j0);
    const uint64_t offset = first + j0;
    detail::withRowCount(n, [&](auto rowCount) {
      LineSweeps::correctRows<decltype(rowCount)::value>(column, m_E, offset, rowChange + j0);
    });
  }
}

// Slices whose rows overlap: every voxel, in increasing y, sums its data
// term and corrects the error sinogram before the next one. The rows that
// another share reaches too are read and decremented atomically. Returns
// the sum of |new - current| over the line's own voxels.
template <class DataTerm>
double VoxelLineSweep<DataTerm>::updateLineVoxelByVoxel(uint16_t z, uint16_t x, const Line& line) {
  const uint16_t nx = m_In.geometry->Nx;
  double* errorSino = m_E;
  const double* weight = m_W;
  const uint8_t* sharedRows = m_Pass.sharedRows.data();
  const uint32_t entries = line.count;
  prepareColumn(line);
  const double* columnGain = m_ColumnGain.data();
  const uint64_t* cellOffset = m_CellOffset.data();

  double* own = m_Lines[4];
  const bool inMask = m_In.mask[static_cast<uint64_t>(z) * nx + x] == 1;
  const bool mayZeroSkip = m_In.mayZeroSkip;
  double lineChange = 0.0;
  for (uint16_t y = m_In.yStart; y < m_In.yEnd; ++y) {
    const double high = gatherNeighbourhood(y);
    m_CurrentVoxelValue = own[y];
    if (mayZeroSkip && m_CurrentVoxelValue == 0.0 && high <= 0.0) continue;

    const SliceResponse& slice = m_Slices[y - m_In.yStart];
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
        const double a = m_Term.scale(ag * h[i], cell);
        const double e = slice.shared && sharedRows[first + i]
                             ? detail::atomicLoad(errorSino + cell)
                             : errorSino[cell];
        m_Term.accumulate(cell, a, weight[cell], e, theta2, s);
      }
    }
    m_Theta1 = -s;
    m_Theta2 = theta2;
    const double delta = updateVoxel(own, y, inMask, high);
    lineChange += std::fabs(delta);
    if (delta == 0.0 && !DataTerm::kCorrectUnchanged) continue;
    double* rowChange = m_VoxelRowChange.data();
    for (uint32_t i = 0; i < rows; ++i) rowChange[i] = h[i] * delta;
    for (uint32_t k = 0; k < entries; ++k) {
      const uint64_t cell0 = cellOffset[k] + first;
      const double ag = columnGain[k];
      for (uint32_t i = 0; i < rows; ++i) {
        const uint64_t cell = cell0 + i;
        const double change = m_Term.scale(ag * rowChange[i], cell);
        const bool shared = slice.shared && sharedRows[first + i];
        if (shared) {
          detail::atomicAdd(errorSino + cell, -change);
          m_Term.corrected(cell, detail::atomicLoad(errorSino + cell), true);
        } else {
          errorSino[cell] -= change;
          m_Term.corrected(cell, errorSino[cell], false);
        }
      }
    }
  }
  return lineChange;
}

}  // namespace EngineCore
