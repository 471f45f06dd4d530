/*
 * Builds the bright-field system matrix pieces: the voxel profile, the response along t, single
 * A-matrix columns and the per-slice voxel line responses. Each function passes the level's
 * sinogram, geometry, inputs and parameters on to the engine core. The engine calls the voxel
 * profile first, because it rewrites the sinogram's angles that the later steps read.
 */
#include "BrightField/BFSystemMatrix.h"

#include "common/Constants.h"
#include "common/TyqFileSystem.h"

namespace BFSystemMatrix {

RealArray2Type::Pointer calculateVoxelProfile(Sinogram& sinogram, const TomoInputs& inputs,
                                              const AdvancedParameters& params, bool veryVerbose) {
  // Changes the sinogram's angles in place, which is why this function alone takes the sinogram
  // non-const.
  EngineCore::anglesToRadians(sinogram);
  return EngineCore::voxelProfile(
      sinogram, inputs.delta_xz, params.voxelProfileSamples,
      TYQ_FILESYSTEM_BASE_CLASS::joinPath(inputs.tempDir, ReconFiles::VoxelProfileFile),
      veryVerbose);
}

RealVolumeType::Pointer calculateH_t(const Sinogram& sinogram, const TomoInputs& inputs,
                                     const AdvancedParameters& params, double step) {
  // One row by N_theta tilts by detectorResponseBins samples: 60 tilts and 10 bins make a 1 x 60 x
  // 10 volume.
  const uint64_t dims[3] = {1, sinogram.N_theta, params.detectorResponseBins};
  RealVolumeType::Pointer h_t = RealVolumeType::create(dims, "h_t");
  EngineCore::responseAlongT(*h_t, inputs.delta_xy, sinogram.delta_t, step);
  return h_t;
}

AMatrixCol::Pointer calculateAMatrixColumn(const Sinogram& sinogram, const Geometry& geometry,
                                           const TomoInputs& inputs,
                                           const AdvancedParameters& params, uint16_t z,
                                           uint16_t x, const RealVolumeType& response,
                                           const DetectorParameters& detector) {
  return EngineCore::aMatrixColumn(
      EngineCore::SystemMatrixRecords{sinogram, geometry, inputs, params, detector}, z, x,
      response);
}

void storeVoxelResponse(const RealVolumeType& h_t, ColumnList& responses,
                        const DetectorParameters& detector, const Sinogram& sinogram,
                        const Geometry& geometry, const TomoInputs& inputs,
                        const AdvancedParameters& params, Observable& notifier, bool veryVerbose) {
  // The message goes out before the responses are stored.
  notifier.notify("Storing the response along Y-direction for each voxel line", 0, kReportMessage);
  EngineCore::voxelLineResponses(
      EngineCore::SystemMatrixRecords{sinogram, geometry, inputs, params, detector}, h_t,
      responses, veryVerbose);
}

}  // namespace BFSystemMatrix
