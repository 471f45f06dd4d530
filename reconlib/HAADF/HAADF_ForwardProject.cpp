/*
 * Binds one z row of the volume to the projector. The constructor only stores the pointers it
 * gets. The call operator gathers them, with the model's current gains, into one input record for
 * the shared row projection, which adds into the estimated sinogram.
 */
#include "HAADF/HAADF_ForwardProject.h"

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

void HAADF_ForwardProject::operator()() const {
  // A model whose gains are not yet allocated passes a null gain array.
  const EngineCore::ProjectionInputs in{*m_Geometry, m_Sinogram->N_r, *m_Columns,
                                        *m_VoxelLineResponses,
                                        m_Model->getGains() ? m_Model->getGains()->data : nullptr};
  EngineCore::projectRow(in, *m_YEst, m_Z, *m_Locks, m_Engine);
}
