/*
 * Adds the projection of every z row of a volume into an estimated sinogram, with one task per
 * row; each task takes the views in turn from its own start view and holds that view's lock while
 * adding. forwardProject builds the locks and the task group and waits for every row.
 * applyMeanGainConstraint resets the gains and offsets and rescales the gains toward a target
 * mean.
 */
#include "engine/ForwardProjection.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/Observer.h"
#include "common/Parallel.h"

namespace EngineCore {

// The row is projected view by view: while the task holds the lock of view
// v it adds every line's entries of that view, walking y (and so t) fastest.
// The column entries are ordered by view, so a cursor per line finds the
// entries of the next view. The task starts at view z mod N_theta and wraps.
void projectRow(const ProjectionInputs& in, RealVolumeType& yEst, uint16_t z,
                ProjectionLocks& locks, Observable* notifier) {
  const Geometry& geometry = in.geometry;
  const uint16_t nx = geometry.Nx;
  const uint16_t ny = geometry.Ny;
  const uint16_t nz = geometry.Nz;
  const uint32_t nR = in.nR;
  const uint64_t nT = yEst.dims[2];
  const uint16_t nTheta = static_cast<uint16_t>(yEst.dims[0]);

  if (notifier != nullptr) {
    notifier->notify("Forward projecting Z-Slice " + std::to_string(z) + "/" + std::to_string(nz),
                     0, kReportMessage);
  }
  // The message goes out before this check, so an empty row still reports.
  if (nTheta == 0 || nx == 0 || ny == 0) return;

  // The volume is laid out [z][x][y]: voxel (z, x, y) sits at z*nx*ny + x*ny + y.
  const double* row = geometry.Object->data + static_cast<uint64_t>(z) * nx * ny;
  const double* gains = in.gains;

  std::vector<uint32_t> respFirst(ny);
  std::vector<uint32_t> respCount(ny);
  std::vector<const double*> respValues(ny);
  for (uint16_t y = 0; y < ny; ++y) {
    const AMatrixCol& r = *in.responses[y];
    respCount[y] = r.count;
    // Only the first row index is kept, because a response's values are added at consecutive rows
    // t starting from it.
    respFirst[y] = r.count > 0 ? r.indexPtr[0] : 0;
    respValues[y] = r.valuesPtr;
  }

  // Lines that contribute: a column with entries and a voxel that is not 0.
  const uint16_t firstView = static_cast<uint16_t>(z % nTheta);
  std::vector<uint16_t> lines;
  std::vector<uint32_t> cursor(nx, 0);
  for (uint16_t x = 0; x < nx; ++x) {
    const AMatrixCol& column = *in.columns[static_cast<uint64_t>(z) * nx + x];
    if (column.count == 0) continue;
    const double* voxels = row + static_cast<uint64_t>(x) * ny;
    if (std::all_of(voxels, voxels + ny, [](double v) { return v == 0.0; })) continue;
    lines.push_back(x);
    cursor[x] = static_cast<uint32_t>(
        std::lower_bound(column.indexPtr, column.indexPtr + column.count, firstView * nR) -
        column.indexPtr);
  }
  if (lines.empty()) return;

  for (uint16_t step = 0; step < nTheta; ++step) {
    // For z 7 and nTheta 5 the views run 2, 3, 4, 0, 1.
    const uint16_t v = static_cast<uint16_t>((firstView + step) % nTheta);
    if (v == 0 && step > 0) {
      // On wrapping to view 0 the cursors lie past the last view and return to each column's
      // start.
      for (uint16_t x : lines) cursor[x] = 0;
    }
    const uint32_t viewEnd = (v + 1u) * nR;
    double* viewCells = yEst.data + static_cast<uint64_t>(v) * nR * nT;
    const double gain = gains[v];
    // The lock is held across every line of the view, so other rows wait for the whole view, not
    // for single cells.
    std::lock_guard<std::mutex> guard(locks[v]);
    for (uint16_t x : lines) {
      const AMatrixCol& column = *in.columns[static_cast<uint64_t>(z) * nx + x];
      const double* voxels = row + static_cast<uint64_t>(x) * ny;
      uint32_t c = cursor[x];
      for (; c < column.count && column.indexPtr[c] < viewEnd; ++c) {
        const double factor = column.valuesPtr[c] * gain;
        // Subtracting v * nR leaves the detector column r, whose nT rows start at r * nT within
        // the view.
        double* cells = viewCells + static_cast<uint64_t>(column.indexPtr[c] - v * nR) * nT;
        for (uint16_t y = 0; y < ny; ++y) {
          const double value = voxels[y];
          if (value == 0.0) continue;
          const double f = factor * value;
          const double* h = respValues[y];
          double* out = cells + respFirst[y];
          for (uint32_t i = 0; i < respCount[y]; ++i) out[i] += h[i] * f;
        }
      }
      // The cursor now rests on the first entry of the next view.
      cursor[x] = c;
    }
  }
}

void forwardProject(const ProjectionInputs& in, RealVolumeType& yEst, Observable* notifier) {
  ProjectionLocks locks(static_cast<uint16_t>(yEst.dims[0]));
  tyq::TaskGroup group;
  for (uint16_t z = 0; z < in.geometry.Nz; ++z) {
    group.run([&in, &yEst, z, &locks, notifier] { projectRow(in, yEst, z, locks, notifier); });
  }
  // Waiting here keeps locks, in and yEst, which the tasks capture by reference, alive until every
  // row has run.
  group.wait();
}

void applyMeanGainConstraint(uint16_t views, const double* initialGains,
                             const double* initialOffsets, double targetGain, double* gains,
                             double* offsets, Observable* verboseReporter) {
  double sum = 0.0;
  for (uint16_t v = 0; v < views; ++v) {
    gains[v] = initialGains[v];
    offsets[v] = initialOffsets[v];
    sum += gains[v];
  }
  // With views 0 the mean is not a number, the test below is false and nothing is rescaled.
  const double mean = sum / views;
  if (verboseReporter != nullptr) {
    char line[128];
    std::snprintf(line, sizeof(line), "The Arithmetic mean of the constraint is %lf", mean);
    verboseReporter->notify(line, 0, kReportMessage);
  }
  if (mean - targetGain > 1e-5) {
    if (verboseReporter != nullptr)
      verboseReporter->notify("Arithmetic Mean Constraint not met..renormalizing", 0,
                              kReportMessage);
    // Offsets keep their initial values; initial gains 1.2 and 1.0 with target 1.0 give a mean of
    // 1.1 and gains of about 1.091 and 0.909.
    for (uint16_t v = 0; v < views; ++v) gains[v] = targetGain / mean * initialGains[v];
  }
}

}  // namespace EngineCore
