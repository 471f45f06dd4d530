// One update pass of the HAADF engine over the whole volume: the slices
// dealt into one share per thread, one UpdateYSlice task per share, then the
// stop test on the total change.

#include <sstream>
#include <string>
#include <vector>

#include "HAADF/HAADF_ReconstructionEngine.h"
#include "HAADF/HAADF_UpdateYSlice.h"
#include "common/Observer.h"
#include "common/Timing.h"
#include "engine/VoxelLinePass.h"

// Runs one inner iteration over the whole volume. The Ny slices are dealt into one share per
// thread, and each share gets an UpdateYSlice task over the pass tables that preparePass builds
// once. The per-share sums are added only after runShares returns. The result tells the caller
// whether to go on: false when the ratio of summed update to summed magnitude falls below
// StopThreshold, which is then scaled by stopThresholdFactor for later passes; true otherwise,
// cancel included.
bool HAADF_ReconstructionEngine::updateVoxels(int16_t outerIter, int16_t innerIter,
                                              RealVolumeType::Pointer errorSino,
                                              RealVolumeType::Pointer weight,
                                              const ColumnList& columns,
                                              const ColumnList& responses,
                                              UInt8Array2Type::Pointer mask) {
  TomoInputs& inputs = *m_TomoInputs;
  if (getVerbose()) tyqPrintLine("    Regular Random Order update of Voxels");
  EngineCore::notifyPassProgress(*this, outerIter, innerIter, inputs.NumOuterIter, inputs.NumIter);
  // m_StartTime and m_StopTime bracket the pass for printPassTime.
  m_StartTime = tyqMilliseconds();

  const int shares = m_NumThreads;
  // counts holds one slice count per share; runShares hands each share its [yStart, yEnd) range
  // from these counts.
  const std::vector<uint16_t> counts = EngineCore::dealSlices(m_Geometry->Ny, shares);
  // The bright-field factor is read in the global layout, so no private
  // blocks with bright-field data.
  const bool useBF = m_ForwardModel->getUseBFData() && m_BFSinogram && m_BFSinogram->counts;
  EngineCore::PassLayout layout;
  layout.nTheta = m_Sinogram->N_theta;
  layout.nR = m_Sinogram->N_r;
  layout.nT = m_Sinogram->N_t;
  layout.jointLineUpdates = m_JointLineUpdates;
  layout.privateBlocks = !useBF;
  HAADF_UpdatePass pass;
  EngineCore::preparePass(pass, columns, responses, counts, m_ForwardModel->getGains()->data,
                          layout, m_PassBlocks);

  // One slot per share: each task writes its totals through a pointer to its own slot, so no two
  // threads write the same element and no lock is needed.
  std::vector<double> sumUpdateSlots(shares, 0.0);
  std::vector<double> sumMagnitudeSlots(shares, 0.0);
  std::vector<uint64_t> updateSlots(shares, 0);
  EngineCore::runShares(counts, [&](int s, uint16_t yStart, uint16_t yEnd) {
    UpdateYSlice task(yStart, yEnd, m_Geometry, outerIter, innerIter, m_Sinogram, m_BFSinogram,
                      &columns, errorSino, weight, &responses, m_ForwardModel, mask, m_Prior,
                      &sumUpdateSlots[s], &sumMagnitudeSlots[s], m_AdvParams->zeroSkipping);
    // setPass must come before execute; s tells the task which of the pass's shares is its own.
    task.setPass(&pass, s);
    task.setUpdateCountSlot(&updateSlots[s]);
    // Without a fixed seed each task seeds from the clock, so the visiting order differs between
    // runs.
    if (m_FixedSeed) task.setSeed(m_Seed);
    task.execute();
  });

  double sumUpdate = 0.0;
  double sumMagnitude = 0.0;
  // Reset before summing, so m_LastPassUpdates holds only this pass's count.
  m_LastPassUpdates = 0;
  for (int s = 0; s < shares; ++s) {
    sumUpdate += sumUpdateSlots[s];
    sumMagnitude += sumMagnitudeSlots[s];
    m_LastPassUpdates += updateSlots[s];
  }
  m_StopTime = tyqMilliseconds();
  EngineCore::printPassTime(innerIter, m_StartTime, m_StopTime);
  if (getVerbose()) {
    std::ostringstream a;
    a << "Average Update " << sumUpdate;
    tyqPrintLine(a.str());
    std::ostringstream b;
    b << "Average Mag " << sumMagnitude;
    tyqPrintLine(b.str());
  }
  // A pass with zero total magnitude skips the stop test, which also avoids a division by zero.
  if (sumMagnitude > 0.0) {
    const double ratio = sumUpdate / sumMagnitude;
    if (getVerbose()) {
      std::ostringstream text;
      text << (innerIter + 1) << " " << ratio;
      tyqPrintLine(text.str());
    }
    // Example: threshold 0.001 and ratio 0.0005 end the inner loop; with a factor of 1 the
    // threshold then stays 0.001.
    if (inputs.StopThreshold > ratio) {
      tyqPrintLine("This is the terminating point " + std::to_string(innerIter));
      inputs.StopThreshold *= m_AdvParams->stopThresholdFactor;
      std::ostringstream text;
      text << "New threshold" << inputs.StopThreshold;
      tyqPrintLine(text.str());
      return false;
    }
  }
  // Cancel sets the error condition to 0 and returns true, the same value as a pass that did not
  // meet the stop test.
  if (getCancel()) {
    setErrorCondition(0);
    return true;
  }
  return true;
}
