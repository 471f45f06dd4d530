#pragma once

// Parallel forward projection of a volume over per-view gains, shared by
// both engines:
//   yEst[v][r][t] += h_i * A_k * Object[z][x][y] * g[v]
// for every line (z, x), slice y, column entry k (v, r) and response entry i
// (row t). No offset and no other factor enter.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/Observable.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "model/AMatrixCol.h"

namespace EngineCore {

typedef std::vector<AMatrixCol::Pointer> ColumnList;

// One lock per view of the estimated sinogram. The row tasks of a projection
// add into the same cells; each task holds the lock of the view it is adding
// into, so no addition is lost, and starts at a different view than its
// neighbours, so the tasks rarely wait for each other.
class ProjectionLocks {
 public:
  explicit ProjectionLocks(uint16_t views) : m_Count(views), m_Locks(new std::mutex[views]) {}
  std::mutex& operator[](uint16_t view) { return m_Locks[view]; }
  uint16_t size() const { return m_Count; }

 private:
  uint16_t m_Count;
  std::unique_ptr<std::mutex[]> m_Locks;
};

// What the row tasks of one projection read: the volume, the system matrix
// of the level and the gains (one per view), none of which change during
// the projection.
struct ProjectionInputs {
  const Geometry& geometry;
  uint32_t nR;  // detector columns N_r
  const ColumnList& columns;
  const ColumnList& responses;
  const double* gains;
};

// Row z of the projection into yEst [N_theta][N_r][N_t]. Sends "Forward
// projecting Z-Slice z/Nz" through notifier first, when it is not null.
void projectRow(const ProjectionInputs& in, RealVolumeType& yEst, uint16_t z,
                ProjectionLocks& locks, Observable* notifier);

// The task object of one z row over the current gains of a gain source (a
// forward model whose getGains() holds one gain per view), as the engines
// name it. It is copied into the task that runs it; the lists, the gain
// source, the notifier (may be null) and the locks belong to the caller,
// which keeps them alive until the task has run.
template <class GainSource>
class RowProjection {
 public:
  RowProjection(Sinogram* sinogram, Geometry* geometry, const ColumnList* columns,
                const ColumnList* voxelLineResponses, RealVolumeType::Pointer estimate,
                GainSource* gainSource, uint16_t z, Observable* notifier, ProjectionLocks* locks)
      : m_Sinogram(sinogram),
        m_Geometry(geometry),
        m_Columns(columns),
        m_VoxelLineResponses(voxelLineResponses),
        m_Estimate(estimate),
        m_GainSource(gainSource),
        m_Z(z),
        m_Notifier(notifier),
        m_Locks(locks) {}
  RowProjection(const RowProjection&) = default;
  virtual ~RowProjection() = default;

  void operator()() const {
    const auto gains = m_GainSource->getGains();
    const ProjectionInputs in{*m_Geometry, m_Sinogram->N_r, *m_Columns, *m_VoxelLineResponses,
                              gains ? gains->data : nullptr};
    projectRow(in, *m_Estimate, m_Z, *m_Locks, m_Notifier);
  }

 private:
  Sinogram* m_Sinogram;
  Geometry* m_Geometry;
  const ColumnList* m_Columns;
  const ColumnList* m_VoxelLineResponses;
  RealVolumeType::Pointer m_Estimate;
  GainSource* m_GainSource;
  uint16_t m_Z;
  Observable* m_Notifier;
  ProjectionLocks* m_Locks;
};

// Every row, one task per z row in one task group; waits for all.
void forwardProject(const ProjectionInputs& in, RealVolumeType& yEst, Observable* notifier);

// The current gains and offsets from their initial values: when the mean
// gain exceeds the target by more than 1e-5 (one-sided: a mean below is
// left alone), g[v] = target / mean * initial g[v]. When verboseReporter is
// given, the mean and the renormalisation reach its observers as messages.
void applyMeanGainConstraint(uint16_t views, const double* initialGains,
                             const double* initialOffsets, double targetGain, double* gains,
                             double* offsets, Observable* verboseReporter);

}  // namespace EngineCore
