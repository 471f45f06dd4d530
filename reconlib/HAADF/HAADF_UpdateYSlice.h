#pragma once

#include <cstdint>
#include <vector>

#include "HAADF/HAADF_ForwardModel.h"
#include "HAADF/HAADF_LineSweeps.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "model/AMatrixCol.h"
#include "model/QGGMRF.h"

// One share of an update pass: the voxels of the y slices [yStart, yEnd) of
// every voxel line, the lines visited in a random order. Each voxel gets the
// minimiser of its data term (from the error sinogram) plus the prior's
// surrogate, kept non-negative, and the error sinogram is corrected at once.
//
// Tasks of adjacent shares run at the same time. They share the voxels next
// to a share border (one writes them, the other reads them as neighbours)
// and the error-sinogram rows t that the responses of slices of both shares
// reach. Those accesses are 64-bit atomic (relaxed loads and stores, a
// compare-and-swap loop for the decrement); every other cell a task touches
// is its own and is accessed plainly.
// What the tasks of one pass share read-only, prepared once per pass.
struct HAADF_UpdatePass {
  // Direct access to the column of every voxel line, index z * Nx + x.
  struct Line {
    const double* values = nullptr;
    const uint32_t* index = nullptr;
    uint32_t count = 0;
  };
  std::vector<Line> lines;
  // The gain of the view of every column index d = view * N_r + r, so that
  // A_k g[v_k] needs neither a division nor a search for the view.
  std::vector<double> indexGain;
  // N_t flags: the detector rows that slices of two shares reach.
  std::vector<uint8_t> sharedRows;
  // No detector row is reached by two slices (the usual case: voxel slices
  // aligned with the rows). Then the data terms of a line's voxels do not
  // depend on each other's updates, and no error-sinogram cell is shared
  // between tasks.
  bool disjointSlices = false;
  // With disjoint slices, every task works on a private copy of the error
  // sinogram and the weights of its own rows [rowStart, rowEnd): for every
  // column index d = view * N_r + r the rows' E values and then their W
  // values, in one block of this buffer starting at blockOffset (in
  // doubles), so that the sweeps over a block of rows read both
  // contiguously. The task copies its rows in at its start and the error
  // sinogram back at its end. Its working set is then contiguous and no
  // cache line is shared with another task.
  double* blocks = nullptr;
  struct Share {
    uint32_t rowStart = 0;
    uint32_t rowEnd = 0;
    uint64_t blockOffset = 0;
  };
  std::vector<Share> shares;  // by y range start, see UpdateYSlice::setShare
};

class UpdateYSlice {
 public:
  typedef std::vector<AMatrixCol::Pointer> ColumnList;

  // The lists, the shared-row flags and the slots belong to the caller and
  // outlive the task.
  UpdateYSlice(uint16_t yStart, uint16_t yEnd, Geometry::Pointer geometry, int16_t outerIter,
               int16_t innerIter, Sinogram::Pointer sinogram, Sinogram::Pointer bfSinogram,
               const ColumnList* columns, RealVolumeType::Pointer errorSino,
               RealVolumeType::Pointer weight, const ColumnList* voxelLineResponses,
               HAADF_ForwardModel::Pointer model, UInt8Array2Type::Pointer mask,
               const QGGMRFPrior& prior, double* sumUpdate, double* sumMagnitude, int zeroSkipping);
  virtual ~UpdateYSlice() = default;

  // The pass's shared tables, and which of its shares this task is;
  // required before execute.
  void setPass(const HAADF_UpdatePass* pass, int share) {
    m_Pass = pass;
    m_Share = share;
  }
  // A fixed seed of the visiting order; without it the clock seeds it.
  void setSeed(uint32_t seed) {
    m_FixedSeed = true;
    m_Seed = seed;
  }
  // Receives the number of voxels this task updated.
  void setUpdateCountSlot(uint64_t* slot) { m_UpdateCount = slot; }

  void execute();

 private:
  struct SliceResponse {
    uint32_t first;  // first row t
    uint32_t count;
    const double* values;
    bool shared;  // one of its rows is reached by another share
  };

  void initVariables();
  void prepareShare();
  void listPresentLines();
  // Lists the neighbours of voxel (current line, y) from the nine lines
  // m_Lines around it and returns the largest neighbour value (at least 0).
  double gatherNeighbourhood(uint16_t y);
  bool lineIsEmpty(double* const* lines) const;
  void setLinePointers(uint32_t k, double** lines) const;
  // A_k g[v_k] and d_k * m_CellStride of every entry of the line.
  void prepareColumn(const HAADF_UpdatePass::Line& line);
  // Solves the voxel's surrogate problem from the neighbourhood (largest
  // value high) and m_Theta1, m_Theta2, stores the new value and returns
  // new - current.
  double updateVoxel(double* own, uint16_t y, bool inMask, double high);
  void updateLineJointly(uint16_t z, uint16_t x, const HAADF_UpdatePass::Line& line);
  void sumDataTerms(const HAADF_UpdatePass::Line& line);
  void correctErrorSinogram(const HAADF_UpdatePass::Line& line);
  // The line's column for the row-block sweeps, with this task's scratch.
  HAADF_LineSweeps::Column sweepColumn(const HAADF_UpdatePass::Line& line);
  static constexpr size_t kRowBlock = 8;  // the largest block of withRowCount
  void copyBlock(bool in);
  void prefetchColumn(uint32_t k) const;
  void prefetchCells(uint32_t k) const;
  void prefetchVoxels(uint32_t k) const;
  static constexpr size_t kVoxelLookAhead = 6;
  void updateLineVoxelByVoxel(uint16_t z, uint16_t x, const HAADF_UpdatePass::Line& line);

  uint16_t m_YStart;
  uint16_t m_YEnd;
  Geometry::Pointer m_Geometry;
  int16_t m_OuterIter;
  int16_t m_InnerIter;
  Sinogram::Pointer m_Sinogram;
  Sinogram::Pointer m_BFSinogram;
  const ColumnList* m_Columns;
  RealVolumeType::Pointer m_ErrorSino;
  RealVolumeType::Pointer m_Weight;
  const ColumnList* m_VoxelLineResponses;
  HAADF_ForwardModel::Pointer m_Model;
  UInt8Array2Type::Pointer m_Mask;
  QGGMRFPrior m_Prior;
  QGGMRF::SurrogateForm m_Form;  // derived from m_Prior once
  double* m_SumUpdate;
  double* m_SumMagnitude;
  int m_ZeroSkipping;

  // Scratch of one voxel.
  double m_CurrentVoxelValue = 0.0;
  double m_PriorWeights[QGGMRF::kNeighbourhoodSize];
  // The neighbours of the voxel that exist, with their weights.
  int m_NeighbourCount = 0;
  double m_NeighbourValues[QGGMRF::kNeighbourhoodSize - 1];
  double m_NeighbourWeights[QGGMRF::kNeighbourhoodSize - 1];
  double m_Theta1 = 0.0;
  double m_Theta2 = 0.0;

  const HAADF_UpdatePass* m_Pass = nullptr;
  int m_Share = 0;
  // Where the task reads and corrects the error sinogram and reads the
  // weights: cell (d, t) of column index d = view * N_r + r is at
  // d * m_CellStride + (t - m_RowBase) of m_E and of m_W.
  double* m_E = nullptr;
  const double* m_W = nullptr;
  uint64_t m_CellStride = 0;
  uint32_t m_RowBase = 0;
  bool m_PrefetchW = true;  // W lies in another cache line than E
  bool m_FixedSeed = false;
  uint32_t m_Seed = 0;
  uint64_t* m_UpdateCount = nullptr;
  const double* m_IndexGain = nullptr;  // the pass's gain of every column index
  bool m_UseBF = false;                 // bright-field counts multiply the model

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
  std::vector<double> m_RowChange;  // h_j (new - current) of the row's slice
  std::vector<double> m_SliceTheta2;
  std::vector<double> m_SliceS;
  std::vector<double> m_SliceChange;
  std::vector<double> m_VoxelRowChange;  // h_i (new - current) of one voxel
  double* m_Lines[9];                    // the lines (z + dz, x + dx), null outside the volume
  uint8_t m_LinesAll[9];                 // positions of the lines that exist
  uint8_t m_LinesAround[8];              // the same without the own line
  int m_PresentAll = 0;
  int m_PresentAround = 0;
  double m_Low = 0.0;  // smallest neighbour value of the last gather
  double m_SumUpdateLocal = 0.0;
  double m_SumMagnitudeLocal = 0.0;
  uint64_t m_Updates = 0;
};
