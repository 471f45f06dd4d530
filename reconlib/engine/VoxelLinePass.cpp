/*
 * Builds the tables for one pass of the voxel-line update and reports its progress. dealSlices
 * splits the Ny slices into counts per share. preparePass lets share s own the next counts[s]
 * slices in y order and builds the line views, the gain per cell and the shared-row flags. When no
 * two slices reach the same row, it also reserves a private block per share.
 */
#include "engine/VoxelLinePass.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "common/Observer.h"

namespace EngineCore {

// Slices are dealt round-robin, so counts differ by at most one: ny = 10 over 3 shares gives 4, 3,
// 3. Shares of 0 or less give one share with every slice.
std::vector<uint16_t> dealSlices(uint16_t ny, int shares) {
  std::vector<uint16_t> counts(shares > 0 ? shares : 1, 0);
  for (uint16_t i = 0; i < ny; ++i) ++counts[i % counts.size()];
  return counts;
}

void preparePass(PassTables& pass, const ColumnList& columns, const ColumnList& responses,
                 const std::vector<uint16_t>& counts, const double* gains, const PassLayout& layout,
                 tyq::LargeBlock& blockStore, tyq::LargeBlock* flagStore) {
  const int shares = static_cast<int>(counts.size());
  const uint16_t nT = layout.nT;
  const uint32_t nR = layout.nR;
  pass.lines.resize(columns.size());
  pass.longestLine = 0;
  for (size_t k = 0; k < columns.size(); ++k) {
    pass.lines[k].values = columns[k]->valuesPtr;
    pass.lines[k].index = columns[k]->indexPtr;
    pass.lines[k].count = columns[k]->count;
    pass.longestLine = std::max(pass.longestLine, columns[k]->count);
  }
  // Every detector column of a view takes that view's gain: indexGain[v * nR + r] = gains[v].
  pass.indexGain.resize(static_cast<size_t>(layout.nTheta) * nR);
  for (uint32_t v = 0; v < layout.nTheta; ++v)
    std::fill_n(pass.indexGain.begin() + static_cast<size_t>(v) * nR, nR, gains[v]);

  // The rows that two shares' slices reach, and whether any row is reached
  // by two slices at all.
  pass.sharedRows.assign(nT, 0);
  // Stays true only when layout allows it and no row t is reached by two different slices; a row
  // reached from two shares is also marked in sharedRows.
  pass.disjointSlices = layout.jointLineUpdates;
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

  pass.blocks = nullptr;
  pass.flagBlocks = nullptr;
  pass.shares.clear();
  if (pass.disjointSlices && layout.privateBlocks) {
    const uint64_t cells = static_cast<uint64_t>(layout.nTheta) * nR;
    uint64_t offset = 0;
    uint16_t y = 0;
    pass.shares.resize(shares);
    // A share's rows run from the lowest first row of its slices to past the highest last row, and
    // an empty share gets 0, 0. Each row takes 2 * nTheta * nR doubles, placed after the previous
    // share's block.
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
    // The flag block has one byte per double of the value blocks.
    pass.blocks = static_cast<double*>(blockStore.reserve(offset * sizeof(double)));
    if (layout.flagBlocks && flagStore != nullptr)
      pass.flagBlocks = static_cast<uint8_t*>(flagStore->reserve(offset));
  }
}

void notifyPassProgress(Observable& engine, int16_t outer, int16_t inner, uint16_t numOuter,
                        uint16_t numIter) {
  std::ostringstream text;
  text << "Outer Iteration: " << outer << " of " << numOuter << "   Inner Iteration: " << inner
       << " of " << numIter << "   SubLoop: " << 0 << " of " << 1;
  // Percent done is finished iterations over all iterations: outer 1 and inner 2, with 3 outer and
  // 5 inner, gives 7 / 15, shown as 46.
  const float done = static_cast<float>(outer * numIter + inner);
  const float all = static_cast<float>(numOuter * numIter);
  engine.notify(text.str(), static_cast<int>(done / all * 100.0f), kReportProgressMessage);
}

void printPassTime(int16_t inner, uint64_t startMilliseconds, uint64_t stopMilliseconds) {
  std::ostringstream text;
  text << "    Inner Iter: " << inner << " Voxel Update"
       << ": " << (stopMilliseconds - startMilliseconds) / 1000.0 << " seconds";
  tyqPrintLine(text.str());
}

}  // namespace EngineCore
