// One update pass of the bright-field engine and the selection of the voxel
// lines it updates: the slices dealt into one share per thread, one
// BFUpdateYSlice task per share, the tasks' change maps merged, and the stop
// test every twenty passes.

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BrightField/BFReconstructionEngine.h"
#include "BrightField/BFUpdateYSlice.h"
#include "common/Observer.h"
#include "common/Parallel.h"
#include "common/Timing.h"
#include "engine/VoxelLinePass.h"

namespace {

void printValue(const std::string& label, double value) {
  std::ostringstream text;
  text << label << value;
  tyqPrintLine(text.str());
}

}  // namespace

bool BFReconstructionEngine::updateVoxels(
    int16_t outer, int16_t inner, const ColumnList& columns, RealVolumeType::Pointer errorSino,
    const ColumnList& voxelLineResponses, const QGGMRFPrior& prior,
    RealArray2Type::Pointer magnitudeMap, RealArray2Type::Pointer filteredMagnitudeMap,
    UInt8Array2Type::Pointer roiMask, UInt8Array2Type::Pointer visitCount, double previousMagnitude,
    uint32_t passCount) {
  TomoInputs& inputs = *m_TomoInputs;
  const Geometry& geometry = *m_Geometry;
  const uint32_t nx = geometry.Nx;
  const uint64_t lineCount = static_cast<uint64_t>(geometry.Nz) * nx;
  const int threads = tyq::schedulerThreadCount();
  const bool homogeneous = passCount % 2 == 0;
  if (getVerbose())
    tyqPrintLine(homogeneous ? "    Homogenous update of voxels"
                             : "    Non Homogenous update of voxels");
  EngineCore::notifyPassProgress(*this, outer, inner, inputs.NumOuterIter, inputs.NumIter);

  if (!homogeneous) {
    filterMagnitudeMap(magnitudeMap, filteredMagnitudeMap);
    const uint64_t start = tyqMilliseconds();
    const double threshold = SetNonHomThreshold(filteredMagnitudeMap);
    std::ostringstream time;
    time << "    "
         << "  SetNonHomThreshold"
         << ": " << (tyqMilliseconds() - start) / 1000.0 << " seconds";
    tyqPrintLine(time.str());
    if (getVerbose()) printValue("    NHICD Threshold: ", threshold);
    m_VoxelUpdateList = buildNonHomogeneousList(threshold, filteredMagnitudeMap);
  }
  const uint64_t t0 = tyqMilliseconds();

  const std::vector<uint16_t> counts = EngineCore::dealSlices(geometry.Ny, threads);
  const VoxelUpdateList& list = *m_VoxelUpdateList;
  const int32_t listed = list.getElementCount();
  double* magnitude = magnitudeMap->data;
  uint8_t* visited = visitCount->data;
  for (int32_t i = 0; i < listed; ++i) {
    const uint64_t k = static_cast<uint64_t>(list.getZ(i)) * nx + list.getX(i);
    visited[k] = 1;
    magnitude[k] = 0.0;
  }

  std::vector<double> sumUpdate(threads, 0.0);
  std::vector<double> sumMagnitude(threads, 0.0);
  std::vector<uint64_t> updates(threads, 0);
  if (getVerbose())
    tyqPrintLine(" Starting multicore allocation with " + std::to_string(threads) + " threads..");

  // The tables the tasks share. When the slices reach disjoint detector
  // rows, every task works on private blocks of its rows of the error
  // sinogram, the weights and the selector.
  EngineCore::PassLayout layout;
  layout.nTheta = m_Sinogram->N_theta;
  layout.nR = m_Sinogram->N_r;
  layout.nT = m_Sinogram->N_t;
  layout.flagBlocks = true;
  EngineCore::PassTables pass;
  EngineCore::preparePass(pass, columns, voxelLineResponses, counts,
                          m_ForwardModel->getGains()->data, layout, m_PassBlocks, &m_FlagBlocks);

  // The tasks visit the lines in one shuffled order. A clock seed drawn by
  // each task would mostly be the same millisecond anyway; one order makes
  // runs with a fixed seed visit as the others do, and tasks that work on
  // the same line at about the same time share its column in the cache.
  const VoxelUpdateList::Pointer visitOrder =
      shuffleVoxelUpdateList(m_VoxelUpdateList, false, nextSeed());

  // One change map per task with slices, kept from pass to pass: a task
  // writes the entry of every line of its list before the merge reads it.
  std::vector<BFUpdateYSlice> tasks;
  tasks.reserve(threads);
  if (m_TaskMagnitudeMaps.size() < static_cast<size_t>(threads))
    m_TaskMagnitudeMaps.resize(threads);
  uint16_t sliceStart = 0;
  for (int k = 0; k < threads; ++k) {
    const uint16_t sliceEnd = static_cast<uint16_t>(sliceStart + counts[k]);
    if (getVeryVerbose()) {
      std::ostringstream text;
      text << "Thread :" << k << "(" << sliceStart << "," << sliceEnd << ")";
      tyqPrintLine(text.str());
    }
    if (counts[k] > 0) {
      std::vector<double>& map = m_TaskMagnitudeMaps[tasks.size()];
      if (map.size() != lineCount) map.assign(lineCount, 0.0);
      tasks.emplace_back(sliceStart, sliceEnd, m_Geometry, outer, inner, m_Sinogram, &columns,
                         errorSino, &voxelLineResponses, m_ForwardModel.get(), roiMask, map.data(),
                         &sumUpdate[k], &sumMagnitude[k], m_AdvParams->zeroSkipping, prior,
                         visitOrder);
      tasks.back().setPass(&pass, k);
      tasks.back().setUpdateCountSlot(&updates[k]);
    }
    sliceStart = sliceEnd;
  }
  tyq::TaskGroup group;
  for (BFUpdateYSlice& task : tasks) {
    BFUpdateYSlice* t = &task;
    group.run([t] { t->execute(); });
  }
  group.wait();
  m_LastPassTasks = static_cast<int>(tasks.size());
  if (getVerbose())
    tyqPrintLine(" Voxel update complete using " + std::to_string(tasks.size()) + " threads");

  double totalUpdate = 0.0;
  double totalMagnitude = 0.0;
  m_LastPassUpdates = 0;
  for (int k = 0; k < threads; ++k) {
    totalUpdate += sumUpdate[k];
    totalMagnitude += sumMagnitude[k];
    m_LastPassUpdates += updates[k];
  }

  // magnitudeMap[z][x] = the sum of the tasks' changes of the listed line
  // (every line is listed once, so the entries are written apart).
  if (getVerbose()) tyqPrintLine(" Magnitude Map Update..");
  const size_t taskCount = tasks.size();
  tyq::parallelForRange(0, listed, [&](int lo, int hi) {
    for (int32_t i = lo; i < hi; ++i) {
      const uint64_t k = static_cast<uint64_t>(list.getZ(i)) * nx + list.getX(i);
      double sum = 0.0;
      for (size_t t = 0; t < taskCount; ++t) sum += m_TaskMagnitudeMaps[t][k];
      magnitude[k] = sum;
    }
  });
  EngineCore::printPassTime(inner, t0, tyqMilliseconds());
  if (getVerbose()) {
    printValue("Total Update ", totalUpdate);
    printValue("Total Mag ", totalMagnitude);
  }
  if (getCancel()) return true;
  const bool status = checkStoppingCriterion(magnitudeMap, roiMask, previousMagnitude, passCount);
  if (getVerbose()) tyqPrintLine("exiting voxel update routine");
  return status;
}

// filtered[z][x] = sum over a, b in -2 .. 2 of kernel[a][b] map[z+a][x+b],
// the terms outside the volume left out (no renormalisation at the borders).
void BFReconstructionEngine::filterMagnitudeMap(RealArray2Type::Pointer magnitudeMap,
                                                RealArray2Type::Pointer filteredMagnitudeMap) {
  const int nz = m_Geometry->Nz;
  const int nx = m_Geometry->Nx;
  const double* map = magnitudeMap->data;
  double* filtered = filteredMagnitudeMap->data;
  for (int z = 0; z < nz; ++z) {
    for (int x = 0; x < nx; ++x) {
      double sum = 0.0;
      for (int a = -2; a <= 2; ++a) {
        const int zz = z + a;
        if (zz < 0 || zz >= nz) continue;
        for (int b = -2; b <= 2; ++b) {
          const int xx = x + b;
          if (xx < 0 || xx >= nx) continue;
          sum += m_SmoothingKernel[(a + 2) * 5 + (b + 2)] * map[static_cast<size_t>(zz) * nx + xx];
        }
      }
      filtered[static_cast<size_t>(z) * nx + x] = sum;
    }
  }
}

// The value at 0-based position n - n/20 of the filtered values sorted
// ascending, so that at most n/20 lines lie strictly above it. With fewer
// than 20 lines that position lies past the end: every line is taken.
double BFReconstructionEngine::SetNonHomThreshold(RealArray2Type::Pointer filteredMagnitudeMap) {
  const uint32_t n = static_cast<uint32_t>(m_Geometry->Nz) * m_Geometry->Nx;
  const uint64_t dims[1] = {n};
  RealArray1Type::Pointer copy = RealArray1Type::create(dims, "TempMagMap");
  std::copy(filteredMagnitudeMap->data, filteredMagnitudeMap->data + n, copy->data);
  if (getVerbose()) tyqPrintLine("Percentile to select= " + std::to_string(n / 20));
  if (n < 20) return -std::numeric_limits<double>::infinity();
  return randomizedSelect(copy->data, 0, n - 1, n - n / 20);
}

// Quickselect. After each partition the elements equal to the pivot are
// gathered next to it, so that a map of many equal values (most lines
// unchanged) takes linear time instead of a partition per element.
double BFReconstructionEngine::randomizedSelect(double* a, uint32_t lo, uint32_t hi,
                                                uint32_t rank) {
  for (;;) {
    const uint32_t p = randomizedPartition(a, lo, hi);
    if (rank == p) return a[rank];
    if (rank > p) {
      lo = p + 1;
      continue;
    }
    // a[lo .. p-1] <= a[p]: move the values below the pivot to the front.
    const double pivot = a[p];
    uint32_t below = lo;
    for (uint32_t j = lo; j < p; ++j) {
      if (a[j] < pivot) std::swap(a[below++], a[j]);
    }
    if (rank >= below) return pivot;
    hi = below - 1;
  }
}

uint32_t BFReconstructionEngine::randomizedPartition(double* a, uint32_t lo, uint32_t hi) {
  std::mt19937 generator(nextSeed());
  const uint32_t r = generator();
  const uint32_t j = lo + r % (hi - lo + 1);
  std::swap(a[hi], a[j]);
  return partition(a, lo, hi);
}

// Lomuto's partition with the last element as pivot.
uint32_t BFReconstructionEngine::partition(double* a, uint32_t lo, uint32_t hi) {
  const double pivot = a[hi];
  uint32_t i = lo;  // the next place for a value <= pivot
  for (uint32_t j = lo; j < hi; ++j) {
    if (a[j] <= pivot) std::swap(a[i++], a[j]);
  }
  std::swap(a[i], a[hi]);
  return i;
}

VoxelUpdateList::Pointer BFReconstructionEngine::buildNonHomogeneousList(
    double threshold, RealArray2Type::Pointer filteredMagnitudeMap) {
  const uint16_t nz = m_Geometry->Nz;
  const uint16_t nx = m_Geometry->Nx;
  VoxelUpdateList::Pointer list = VoxelUpdateList::create(static_cast<int32_t>(nz) * nx);
  int32_t count = 0;
  const double* map = filteredMagnitudeMap->data;
  for (uint16_t z = 0; z < nz; ++z)
    for (uint16_t x = 0; x < nx; ++x)
      if (map[static_cast<size_t>(z) * nx + x] > threshold) list->setEntry(count++, x, z);
  list->resize(count);
  if (getVeryVerbose()) tyqPrintLine("Number of elements in the NH list =" + std::to_string(count));
  return shuffleVoxelUpdateList(list, false, nextSeed());
}

bool BFReconstructionEngine::checkStoppingCriterion(RealArray2Type::Pointer magnitudeMap,
                                                    UInt8Array2Type::Pointer roiMask,
                                                    double previousMagnitude, uint32_t passCount) {
  const uint64_t lines = static_cast<uint64_t>(m_Geometry->Nz) * m_Geometry->Nx;
  const double* map = magnitudeMap->data;
  if (getVeryVerbose()) {
    double sum = 0.0;
    for (uint64_t k = 0; k < lines; ++k) sum += map[k];
    const std::string stars(46, '*');
    tyqPrintLine(stars);
    printValue("Average mag after voxel update", sum / static_cast<double>(lines));
    tyqPrintLine(stars);
  }
  if (passCount % 20 != 0 || passCount == 0 || !(previousMagnitude > 0.0)) return true;
  // ratio = (sum of the last changes of the region's lines) / (the region's
  // sum of the volume when it was last taken).
  double sum = 0.0;
  uint64_t inRegion = 0;
  for (uint64_t k = 0; k < lines; ++k) {
    if (roiMask->data[k] != 1) continue;
    sum += map[k];
    ++inRegion;
  }
  if (getVeryVerbose())
    tyqPrintLine("Number of elements in the ROI after an equit= " + std::to_string(inRegion));
  const double ratio = std::fabs(sum) / std::fabs(previousMagnitude);
  if (getVerbose()) {
    const std::string stars(48, '*');
    tyqPrintLine(stars);
    std::ostringstream text;
    text << (passCount + 1) << " " << ratio;
    tyqPrintLine(text.str());
    tyqPrintLine(stars);
  }
  TomoInputs& inputs = *m_TomoInputs;
  if (ratio < inputs.StopThreshold) {
    if (getVerbose()) tyqPrintLine("This is the terminating point " + std::to_string(passCount));
    inputs.StopThreshold *= static_cast<double>(m_AdvParams->stopThresholdFactor);
    if (getVerbose()) printValue("New threshold", inputs.StopThreshold);
    return false;
  }
  return true;
}
