#pragma once

#include "common/TomoArray.h"
#include "common/TomoFilter.h"
#include "model/DetectorParameters.h"

// Tabulates, for every view, the response of the detector to one voxel at
// detectorResponseBins distances from the voxel's projected centre: the
// voxel's projected profile blurred by the beam profile. The table has the
// dimensions [1][N_theta][detectorResponseBins].
class DetectorResponse : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(DetectorResponse)
  TYQ_STATIC_NEW(DetectorResponse)
  TYQ_TYPE_INFO(DetectorResponse, "DetectorResponse", "TomoFilter", "AbstractFilter", "Observable")

  ~DetectorResponse() override;

  void setDetectorParameters(DetectorParameters::Pointer p) { m_DetectorParameters = p; }
  DetectorParameters::Pointer getDetectorParameters() const { return m_DetectorParameters; }
  // The projected profile of one voxel per view, [N_theta][voxelProfileSamples],
  // sampled across [-delta_xz, +delta_xz].
  void setVoxelProfile(RealArray2Type::Pointer profile) { m_VoxelProfile = profile; }
  RealArray2Type::Pointer getVoxelProfile() const { return m_VoxelProfile; }
  RealVolumeType::Pointer getResponse() const { return m_Response; }

  void execute() override;

 protected:
  DetectorResponse() = default;

 private:
  DetectorParameters::Pointer m_DetectorParameters;
  RealArray2Type::Pointer m_VoxelProfile;
  RealVolumeType::Pointer m_Response;
};
