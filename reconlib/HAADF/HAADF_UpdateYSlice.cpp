#include "HAADF/HAADF_UpdateYSlice.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

#include "HAADF/HAADF_ReconstructionEngine.h"
#include "common/Observer.h"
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

  // Scratch sized for the longest column, and the responses of the own slices.
  uint32_t longest = 0;
  for (const AMatrixCol::Pointer& column : *m_Columns) longest = std::max(longest, column->count);
  m_ColumnGain.resize(longest);
  m_CellOffset.resize(longest);
  m_Slices.clear();
  for (uint16_t y = m_YStart; y < m_YEnd; ++y) {
    const AMatrixCol& response = *(*m_VoxelLineResponses)[y];
    SliceResponse slice{response.count > 0 ? response.indexPtr[0] : 0, response.count,
                        response.valuesPtr, false};
    if (m_SharedRows != nullptr) {
      for (uint32_t i = 0; i < slice.count; ++i)
        slice.shared = slice.shared || m_SharedRows[slice.first + i];
    }
    m_Slices.push_back(slice);
  }
  m_SumUpdateLocal = 0.0;
  m_SumMagnitudeLocal = 0.0;
  m_Updates = 0;

  // Draw the lines without replacement: Counter holds the lines not yet drawn
  // in its first `remaining` entries.
  uint32_t remaining = lineCount;
  for (uint32_t draw = 0; draw < lineCount; ++draw) {
    const uint32_t w = generator();
    const uint32_t i = w % remaining;
    const uint32_t k = static_cast<uint32_t>(counter->data[i]);
    counter->data[i] = counter->data[remaining - 1];
    --remaining;
    const uint16_t x = static_cast<uint16_t>(k % nx);
    const uint16_t z = static_cast<uint16_t>(k / nx);
    visitCount->data[k] = 1;
    const AMatrixCol& column = *(*m_Columns)[k];
    if (column.count == 0) continue;
    updateLine(z, x, column);
  }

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

// Updates voxels (z, x, y) for y = yStart .. yEnd - 1 in increasing order.
// With E the error sinogram, W the weights, a = A_k g[v] h_i (times the
// bright-field count when loaded) for every cell the voxel reaches:
//   theta2 = sum a^2 W,  theta1 = -sum a E W,
// the new value comes from the prior's surrogate problem within the bounds
// [min, max] of the neighbours and of current - theta1/theta2, is kept >= 0,
// and E -= a (new - current) for the same cells.
void UpdateYSlice::updateLine(uint16_t z, uint16_t x, const AMatrixCol& column) {
  const uint16_t nx = m_Geometry->Nx;
  const uint16_t ny = m_Geometry->Ny;
  const uint16_t nz = m_Geometry->Nz;
  const uint32_t nR = m_Sinogram->N_r;
  const uint64_t nT = m_Sinogram->N_t;
  const double* gains = m_Model->getGains()->data;
  double* object = m_Geometry->Object->data;
  double* errorSino = m_ErrorSino->data;
  const double* weight = m_Weight->data;
  const bool useBF = m_Model->getUseBFData() && m_BFSinogram && m_BFSinogram->counts;
  const double* bf = useBF ? m_BFSinogram->counts->data : nullptr;
  const uint32_t entries = column.count;

  for (uint32_t k = 0; k < entries; ++k) {
    const uint32_t d = column.indexPtr[k];
    m_ColumnGain[k] = column.valuesPtr[k] * gains[d / nR];
    m_CellOffset[k] = static_cast<uint64_t>(d) * nT;
  }
  const double* columnGain = m_ColumnGain.data();
  const uint64_t* cellOffset = m_CellOffset.data();

  // The nine lines (z + dz, x + dx), null outside the volume.
  double* lines[9];
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int zz = z + dz;
      const int xx = x + dx;
      const bool inside = zz >= 0 && zz < nz && xx >= 0 && xx < nx;
      lines[3 * (dz + 1) + (dx + 1)] =
          inside ? object + (static_cast<uint64_t>(zz) * nx + xx) * ny : nullptr;
    }
  }
  double* own = lines[4];
  const bool inMask = m_Mask->data[static_cast<uint64_t>(z) * nx + x] == 1;
  const bool mayZeroSkip = m_ZeroSkipping == 1 && (m_OuterIter > 0 || m_InnerIter > 0);

  for (uint16_t y = m_YStart; y < m_YEnd; ++y) {
    // Neighbourhood, index 9 (dy+1) + 3 (dz+1) + (dx+1); slices outside the
    // own range belong to the adjacent share.
    for (int dy = -1; dy <= 1; ++dy) {
      const int yy = y + dy;
      const bool inY = yy >= 0 && yy < ny;
      const bool foreign = yy < m_YStart || yy >= m_YEnd;
      for (int j = 0; j < 9; ++j) {
        const int n = 9 * (dy + 1) + j;
        if (inY && lines[j] != nullptr) {
          m_NeighborhoodValues[n] = foreign ? atomicLoad(lines[j] + yy) : lines[j][yy];
          m_BoundaryFlag[n] = 1;
        } else {
          m_NeighborhoodValues[n] = 0.0;
          m_BoundaryFlag[n] = 0;
        }
      }
    }
    m_NeighborhoodValues[QGGMRF::kCentre] = 0.0;
    m_CurrentVoxelValue = own[y];

    double low = 0.0;
    double high = 0.0;
    for (int n = 0; n < QGGMRF::kNeighbourhoodSize; ++n) {
      low = std::min(low, m_NeighborhoodValues[n]);
      high = std::max(high, m_NeighborhoodValues[n]);
    }
    // Zero skipping: a voxel at 0 whose neighbours are all <= 0 stays 0.
    if (mayZeroSkip && m_CurrentVoxelValue == 0.0 && high <= 0.0) continue;

    const SliceResponse& slice = m_Slices[y - m_YStart];
    const double* h = slice.values;
    const uint32_t first = slice.first;
    const uint32_t rows = slice.count;
    double theta2 = 0.0;
    double s = 0.0;
    if (!slice.shared && bf == nullptr && rows == 1) {
      const double h0 = h[0];
      for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t cell = cellOffset[k] + first;
        const double a = columnGain[k] * h0;
        const double wa = weight[cell] * a;
        theta2 += a * wa;
        s += wa * errorSino[cell];
      }
    } else if (!slice.shared && bf == nullptr) {
      for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t cell0 = cellOffset[k] + first;
        const double ag = columnGain[k];
        for (uint32_t i = 0; i < rows; ++i) {
          const double a = ag * h[i];
          const double wa = weight[cell0 + i] * a;
          theta2 += a * wa;
          s += wa * errorSino[cell0 + i];
        }
      }
    } else {
      for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t cell0 = cellOffset[k] + first;
        const double ag = columnGain[k];
        for (uint32_t i = 0; i < rows; ++i) {
          const uint64_t cell = cell0 + i;
          double a = ag * h[i];
          if (bf != nullptr) a *= bf[cell];
          const double e = slice.shared && m_SharedRows[first + i] ? atomicLoad(errorSino + cell)
                                                                   : errorSino[cell];
          const double wa = weight[cell] * a;
          theta2 += a * wa;
          s += wa * e;
        }
      }
    }
    m_Theta1 = -s;
    m_Theta2 = theta2;

    if (m_Theta2 != 0.0) {
      const double c = m_CurrentVoxelValue - m_Theta1 / m_Theta2;
      low = std::min(low, c);
      high = std::max(high, c);
    }
    double updated =
        QGGMRF::updateVoxelValue(low, high, m_CurrentVoxelValue, m_BoundaryFlag, m_PriorWeights,
                                 m_NeighborhoodValues, m_Theta1, m_Theta2, m_Prior);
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

    const double delta = updated - m_CurrentVoxelValue;
    if (delta == 0.0) continue;
    if (!slice.shared && bf == nullptr) {
      for (uint32_t k = 0; k < entries; ++k) {
        double* cells = errorSino + cellOffset[k] + first;
        const double f = columnGain[k] * delta;
        for (uint32_t i = 0; i < rows; ++i) cells[i] -= h[i] * f;
      }
    } else {
      for (uint32_t k = 0; k < entries; ++k) {
        const uint64_t cell0 = cellOffset[k] + first;
        const double f = columnGain[k] * delta;
        for (uint32_t i = 0; i < rows; ++i) {
          const uint64_t cell = cell0 + i;
          double change = h[i] * f;
          if (bf != nullptr) change *= bf[cell];
          if (slice.shared && m_SharedRows[first + i]) {
            atomicAdd(errorSino + cell, -change);
          } else {
            errorSino[cell] -= change;
          }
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

  // Rows t that the responses of two shares' slices reach.
  const uint16_t nT = m_Sinogram->N_t;
  std::vector<int> rowOwner(nT, -1);
  std::vector<uint8_t> sharedRows(nT, 0);
  {
    uint16_t y = 0;
    for (int s = 0; s < shares; ++s) {
      for (uint16_t c = 0; c < counts[s]; ++c, ++y) {
        const AMatrixCol& response = *responses[y];
        for (uint32_t i = 0; i < response.count; ++i) {
          const uint32_t t = response.indexPtr[i];
          if (rowOwner[t] == -1) {
            rowOwner[t] = s;
          } else if (rowOwner[t] != s) {
            sharedRows[t] = 1;
          }
        }
      }
    }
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
    tasks.back()->setSharedRows(sharedRows.data());
    tasks.back()->setUpdateCountSlot(&updateSlots[s]);
    if (m_FixedSeed) tasks.back()->setSeed(m_Seed);
    yStart = yEnd;
  }
  tbb::task_group group;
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
