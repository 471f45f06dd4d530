#include "HAADF/HAADF_ForwardProject.h"

#include <algorithm>
#include <string>

HAADF_ForwardProject::HAADF_ForwardProject(Sinogram* sinogram, Geometry* geometry,
                                           const ColumnList* columns,
                                           const ColumnList* voxelLineResponses,
                                           RealVolumeType::Pointer yEst, HAADF_ForwardModel* model,
                                           uint16_t z, Observable* engine,
                                           HAADF_ProjectionLocks* locks)
    : m_Sinogram(sinogram),
      m_Geometry(geometry),
      m_Columns(columns),
      m_VoxelLineResponses(voxelLineResponses),
      m_YEst(yEst),
      m_Model(model),
      m_Z(z),
      m_Engine(engine),
      m_Locks(locks) {}

// The row is projected view by view: while the task holds the lock of view
// v it adds every line's entries of that view, walking y (and so t) fastest.
// The column entries are ordered by view, so a cursor per line finds the
// entries of the next view. The task starts at view z mod N_theta and wraps.
void HAADF_ForwardProject::operator()() const {
  const uint16_t nx = m_Geometry->Nx;
  const uint16_t ny = m_Geometry->Ny;
  const uint16_t nz = m_Geometry->Nz;
  const uint32_t nR = m_Sinogram->N_r;
  const uint64_t nT = m_YEst->dims[2];
  const uint16_t nTheta = static_cast<uint16_t>(m_YEst->dims[0]);

  if (m_Engine != nullptr) {
    m_Engine->notify("Forward projecting Z-Slice " + std::to_string(m_Z) + "/" + std::to_string(nz),
                     0, kReportMessage);
  }
  if (nTheta == 0 || nx == 0 || ny == 0) return;

  const double* row = m_Geometry->Object->data + static_cast<uint64_t>(m_Z) * nx * ny;
  const double* gains = m_Model->getGains()->data;

  std::vector<uint32_t> respFirst(ny);
  std::vector<uint32_t> respCount(ny);
  std::vector<const double*> respValues(ny);
  for (uint16_t y = 0; y < ny; ++y) {
    const AMatrixCol& r = *(*m_VoxelLineResponses)[y];
    respCount[y] = r.count;
    respFirst[y] = r.count > 0 ? r.indexPtr[0] : 0;
    respValues[y] = r.valuesPtr;
  }

  // Lines that contribute: a column with entries and a voxel that is not 0.
  const uint16_t firstView = static_cast<uint16_t>(m_Z % nTheta);
  std::vector<uint16_t> lines;
  std::vector<uint32_t> cursor(nx, 0);
  for (uint16_t x = 0; x < nx; ++x) {
    const AMatrixCol& column = *(*m_Columns)[static_cast<uint64_t>(m_Z) * nx + x];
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
    const uint16_t v = static_cast<uint16_t>((firstView + step) % nTheta);
    if (v == 0 && step > 0) {
      for (uint16_t x : lines) cursor[x] = 0;
    }
    const uint32_t viewEnd = (v + 1u) * nR;
    double* viewCells = m_YEst->data + static_cast<uint64_t>(v) * nR * nT;
    const double gain = gains[v];
    std::lock_guard<std::mutex> guard((*m_Locks)[v]);
    for (uint16_t x : lines) {
      const AMatrixCol& column = *(*m_Columns)[static_cast<uint64_t>(m_Z) * nx + x];
      const double* voxels = row + static_cast<uint64_t>(x) * ny;
      uint32_t c = cursor[x];
      for (; c < column.count && column.indexPtr[c] < viewEnd; ++c) {
        const double factor = column.valuesPtr[c] * gain;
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
      cursor[x] = c;
    }
  }
}
