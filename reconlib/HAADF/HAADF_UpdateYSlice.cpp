/*
 * Carries out one share of an update pass. The constructor only stores the pointers and values.
 * execute draws a random order of the voxel lines that hold data, then hands that order to the
 * core's voxel-line sweep with either the plain or the bright-field data term. The sweep's sums
 * and update count go back through the caller's slot pointers. setPass must be called first,
 * because drawing the order reads m_Pass->lines.
 */
#include "HAADF/HAADF_UpdateYSlice.h"

#include <random>

#include "HAADF/HAADF_DataTerms.h"
#include "common/Timing.h"
#include "engine/VoxelLineSweep.h"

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
      m_ZeroSkipping(zeroSkipping) {}

void UpdateYSlice::execute() {
  const uint32_t lineCount = static_cast<uint32_t>(m_Geometry->Nz) * m_Geometry->Nx;
  // A fixed seed makes the order repeatable; otherwise the millisecond clock, narrowed to 32 bits,
  // seeds the generator.
  std::mt19937 generator(m_FixedSeed ? m_Seed : static_cast<uint32_t>(tyqMilliseconds()));

  // Draw the lines without replacement: counter holds the lines not yet
  // drawn in its first `remaining` entries. Only the lines with data are
  // kept, in the drawn order, so that the sweep can fetch the data of the
  // lines ahead while it updates one.
  std::vector<uint32_t> counter(lineCount);
  for (uint32_t k = 0; k < lineCount; ++k) counter[k] = k;
  std::vector<uint32_t> order;
  order.reserve(lineCount);
  uint32_t remaining = lineCount;
  for (uint32_t draw = 0; draw < lineCount; ++draw) {
    const uint32_t w = generator();
    // Example: with 5 lines remaining and w = 12, i is 2.
    const uint32_t i = w % remaining;
    const uint32_t k = counter[i];
    // The drawn slot takes the last undrawn entry and the undrawn range shrinks by one, so each
    // line is drawn exactly once in lineCount draws.
    counter[i] = counter[remaining - 1];
    --remaining;
    if (m_Pass->lines[k].count > 0) order.push_back(k);
  }

  // This is the same condition updateVoxels uses to choose between private blocks and the global
  // layout, so the data term matches how the pass was prepared.
  if (m_Model->getUseBFData() && m_BFSinogram && m_BFSinogram->counts) {
    sweep(HAADF_BrightFieldDataTerm(m_BFSinogram->counts->data), order);
  } else {
    sweep(HAADF_DataTerm(), order);
  }
}

template <class DataTerm>
void UpdateYSlice::sweep(const DataTerm& term, const std::vector<uint32_t>& order) {
  EngineCore::SweepInputs in;
  in.pass = m_Pass;
  in.share = m_Share;
  in.yStart = m_YStart;
  in.yEnd = m_YEnd;
  in.geometry = m_Geometry.get();
  in.nTheta = m_Sinogram->N_theta;
  in.nR = m_Sinogram->N_r;
  in.nT = m_Sinogram->N_t;
  in.errorSino = m_ErrorSino->data;
  in.weight = m_Weight->data;
  in.responses = m_VoxelLineResponses;
  in.mask = m_Mask->data;
  in.prior = &m_Prior;
  // Zero skipping is allowed only when it is switched on (value 1) and this is not the very first
  // pass (outer 0, inner 0).
  in.mayZeroSkip = m_ZeroSkipping == 1 && (m_OuterIter > 0 || m_InnerIter > 0);
  EngineCore::VoxelLineSweep<DataTerm> lines(in, term);
  lines.run(order.data(), order.size(), nullptr);
  *m_SumUpdate = lines.sumUpdate();
  *m_SumMagnitude = lines.sumMagnitude();
  // The update count is written only when setUpdateCountSlot gave a slot; the two sums are always
  // written, so their pointers must be valid.
  if (m_UpdateCount != nullptr) *m_UpdateCount = lines.updates();
}
