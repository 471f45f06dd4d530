#pragma once

// The frame of one parallel voxel-line update pass, shared by both engines:
// the y slices are dealt into one share per thread, one task per non-empty
// share updates the voxels of its slices on every listed voxel line (see
// engine/VoxelLineSweep.h), and the tasks of adjacent shares meet only at
// the voxels next to a share border and at the detector rows that slices of
// both shares reach.

#include <cstdint>
#include <vector>

#include "common/LargeBlock.h"
#include "common/Observable.h"
#include "common/Parallel.h"
#include "model/AMatrixCol.h"

namespace EngineCore {

typedef std::vector<AMatrixCol::Pointer> ColumnList;

// What the tasks of one pass share read-only, prepared once per pass.
struct PassTables {
  // Direct access to the column of every voxel line, index z * Nx + x.
  struct Line {
    const double* values = nullptr;
    const uint32_t* index = nullptr;
    uint32_t count = 0;
  };
  std::vector<Line> lines;
  uint32_t longestLine = 0;  // the most entries of any column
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
  // With disjoint slices and a data term of plain cells, every task works on
  // a private copy of the error sinogram and the weights of its own rows
  // [rowStart, rowEnd): for every column index d = view * N_r + r the rows'
  // E values and then their W values, in one block of this buffer starting
  // at blockOffset (in doubles), so that the sweeps over a block of rows
  // read both contiguously. The task copies its rows in at its start and
  // the error sinogram back at its end. Its working set is then contiguous
  // and no cache line is shared with another task. Null: every task works
  // on the global arrays.
  double* blocks = nullptr;
  // With private blocks and a data term that keeps one byte per cell (see
  // kCellFlags in engine/VoxelLineSweep.h), the bytes of every task's rows,
  // at the same positions as its E values (blockOffset + d * 2 * rows + j):
  // copied in at the task's start and back at its end. Null otherwise.
  uint8_t* flagBlocks = nullptr;
  struct Share {
    uint32_t rowStart = 0;
    uint32_t rowEnd = 0;
    uint64_t blockOffset = 0;
  };
  std::vector<Share> shares;  // by share number
};

// Deals ny slices into `shares` shares: slice i counts for share i mod
// shares, and share s holds counts[s] consecutive slices after those of
// shares 0 .. s-1 (the larger shares come first).
std::vector<uint16_t> dealSlices(uint16_t ny, int shares);

// The sizes and switches a pass is prepared with.
struct PassLayout {
  uint16_t nTheta = 0;
  uint32_t nR = 0;
  uint16_t nT = 0;
  // Voxels of a line updated jointly when the slices reach disjoint rows
  // (same values as one by one, much faster); off: always one by one.
  bool jointLineUpdates = true;
  // The data term reads only the error sinogram and the weights (plain
  // cells), so the tasks may work on private blocks.
  bool privateBlocks = true;
  // The data term keeps one byte per cell as well, which then goes into
  // private blocks of its own (flagStore of preparePass).
  bool flagBlocks = false;
};

// Fills the pass tables from the columns, the slice responses, the gains
// (one per view) and the dealt shares; the private blocks are reserved in
// blockStore, and with layout.flagBlocks the byte blocks in flagStore.
void preparePass(PassTables& pass, const ColumnList& columns, const ColumnList& responses,
                 const std::vector<uint16_t>& counts, const double* gains, const PassLayout& layout,
                 tyq::LargeBlock& blockStore, tyq::LargeBlock* flagStore = nullptr);

// Runs body(share, yStart, yEnd) for every non-empty share as one task of
// one task group, and waits for all.
template <class Body>
void runShares(const std::vector<uint16_t>& counts, Body body) {
  tyq::TaskGroup group;
  uint16_t yStart = 0;
  for (size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] == 0) continue;
    const uint16_t yEnd = static_cast<uint16_t>(yStart + counts[s]);
    const int share = static_cast<int>(s);
    group.run([body, share, yStart, yEnd] { body(share, yStart, yEnd); });
    yStart = yEnd;
  }
  group.wait();
}

// Sends "Outer Iteration: n of N   Inner Iteration: j of J   SubLoop: 0 of 1"
// as progress with message, at (n J + j) / (N J) percent in single
// precision, truncated.
void notifyPassProgress(Observable& engine, int16_t outer, int16_t inner, uint16_t numOuter,
                        uint16_t numIter);

// Prints "    Inner Iter: j Voxel Update: s seconds".
void printPassTime(int16_t inner, uint64_t startMilliseconds, uint64_t stopMilliseconds);

}  // namespace EngineCore
