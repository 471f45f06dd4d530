/*
 * Runs one share of an update pass. The constructor only stores the caller's records and pointers.
 * execute turns the task's voxel update list into line indices and gathers the pass tables and the
 * level's arrays into one sweep record. It hands both, with the model's bright-field data term, to
 * the engine core's voxel-line sweep. The sweep's totals then go back to the caller's slots.
 */
#include "BrightField/BFUpdateYSlice.h"

#include "BrightField/BFDataTerm.h"
#include "engine/VoxelLineSweep.h"

BFUpdateYSlice::BFUpdateYSlice(uint16_t sliceStart, uint16_t sliceEnd, Geometry::Pointer geometry,
                               int16_t outer, int16_t inner, Sinogram::Pointer sinogram,
                               const ColumnList* columns, RealVolumeType::Pointer errorSino,
                               const ColumnList* voxelLineResponses, BFForwardModel* model,
                               UInt8Array2Type::Pointer roiMask, double* taskMagnitudeMap,
                               double* sumUpdate, double* sumMagnitude, int zeroSkipping,
                               const QGGMRFPrior& prior, VoxelUpdateList::Pointer list)
    : m_SliceStart(sliceStart),
      m_SliceEnd(sliceEnd),
      m_Geometry(geometry),
      m_Outer(outer),
      m_Inner(inner),
      m_Sinogram(sinogram),
      m_Columns(columns),
      m_ErrorSino(errorSino),
      m_VoxelLineResponses(voxelLineResponses),
      m_Model(model),
      m_RoiMask(roiMask),
      m_TaskMagnitudeMap(taskMagnitudeMap),
      m_SumUpdate(sumUpdate),
      m_SumMagnitude(sumMagnitude),
      m_ZeroSkipping(zeroSkipping),
      m_Prior(prior),
      m_List(list) {}

void BFUpdateYSlice::execute() {
  const uint32_t nx = m_Geometry->Nx;
  const int32_t count = m_List->getElementCount();
  // The list's lines as line indices z * Nx + x, in its order.
  std::vector<uint32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    order[i] = static_cast<uint32_t>(m_List->getZ(i)) * nx + static_cast<uint32_t>(m_List->getX(i));

  EngineCore::SweepInputs in;
  in.pass = m_Pass;
  in.share = m_Share;
  in.yStart = m_SliceStart;
  in.yEnd = m_SliceEnd;
  in.geometry = m_Geometry.get();
  in.nTheta = m_Sinogram->N_theta;
  in.nR = m_Sinogram->N_r;
  in.nT = m_Sinogram->N_t;
  in.errorSino = m_ErrorSino->data;
  in.weight = m_Model->getWeight()->data;
  in.responses = m_VoxelLineResponses;
  in.mask = m_RoiMask->data;
  in.prior = &m_Prior;
  // Zero skipping is allowed only when the setting is 1 and this is not the pass with outer 0 and
  // inner 0.
  in.mayZeroSkip = m_ZeroSkipping == 1 && (m_Outer > 0 || m_Inner > 0);
  // m_Pass and m_Share come from setPass, which must be called before execute.
  EngineCore::VoxelLineSweep<BFDataTerm> lines(in, m_Model->dataTerm(m_ErrorSino));
  lines.run(order.data(), order.size(), m_TaskMagnitudeMap);
  *m_SumUpdate = lines.sumUpdate();
  *m_SumMagnitude = lines.sumMagnitude();
  // The update-count slot is optional. Without setUpdateCountSlot it stays null and the count is
  // dropped.
  if (m_UpdateCount != nullptr) *m_UpdateCount = lines.updates();
}
