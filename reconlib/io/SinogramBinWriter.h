#pragma once

#include "common/TomoFilter.h"

// Writes a sinogram-shaped array [N_theta][N_r][N_t] as the headerless file
// of doubles "ReconstructedSinogram.bin" in TomoInputs::tempDir, every view i
// scaled by its gain and shifted by its offset: position (i * N_r + r) * N_t + t
// holds data[i][r][t] * gain[i] + offset[i].
class SinogramBinWriter : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(SinogramBinWriter)
  TYQ_STATIC_NEW(SinogramBinWriter)
  TYQ_TYPE_INFO(SinogramBinWriter, "SinogramBinWriter", "TomoFilter", "AbstractFilter",
                "Observable")

  ~SinogramBinWriter() override = default;

  void execute() override;

  void setData(RealVolumeType::Pointer data) { m_Data = data; }
  void setGains(RealArray1Type::Pointer gains) { m_Gains = gains; }
  void setOffsets(RealArray1Type::Pointer offsets) { m_Offsets = offsets; }

 protected:
  SinogramBinWriter() = default;

 private:
  RealVolumeType::Pointer m_Data;
  RealArray1Type::Pointer m_Gains;
  RealArray1Type::Pointer m_Offsets;
};

// Runs a SinogramBinWriter on the records that reports to reporter's
// observers; a failure is reported through reporter as an error. Returns the
// writer's error condition.
int writeReconstructedSinogram(Observable& reporter, Sinogram::Pointer sinogram,
                               TomoInputs::Pointer inputs, AdvancedParameters::Pointer params,
                               RealVolumeType::Pointer data, RealArray1Type::Pointer gains,
                               RealArray1Type::Pointer offsets);
