#pragma once

// The system-matrix steps of the bright-field engine on explicit records;
// the computations are the engine core's (engine/SystemMatrix.h). What
// differs from the HAADF steps: the voxel profile and its conversion of the
// angles to radians run exactly once per level, an unwritable profile file
// is explained only when very verbose, the response along t is named "h_t",
// and the detector parameters come as an argument.

#include <cstdint>

#include "common/AdvancedParameters.h"
#include "common/Observable.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "engine/SystemMatrix.h"
#include "model/AMatrixCol.h"
#include "model/DetectorParameters.h"

namespace BFSystemMatrix {

typedef EngineCore::ColumnList ColumnList;

// Converts the sinogram's angles from degrees to radians in place and returns
// the voxel profile "VoxelProfile" [N_theta][voxelProfileSamples], written
// to tempDir/"VoxelProfile.bin". Call it once per level: a second call would
// convert the angles again.
RealArray2Type::Pointer calculateVoxelProfile(Sinogram& sinogram, const TomoInputs& inputs,
                                              const AdvancedParameters& params, bool veryVerbose);

// The response along t, "h_t" [1][N_theta][detectorResponseBins], of the
// level's voxel height delta_xy and row height delta_t; step = offsetT.
RealVolumeType::Pointer calculateH_t(const Sinogram& sinogram, const TomoInputs& inputs,
                                     const AdvancedParameters& params, double step);

// The column of voxel line (z, x), a function of its arguments alone.
// response is the detector-response table [1][N_theta][bins].
AMatrixCol::Pointer calculateAMatrixColumn(const Sinogram& sinogram, const Geometry& geometry,
                                           const TomoInputs& inputs,
                                           const AdvancedParameters& params, uint16_t z,
                                           uint16_t x, const RealVolumeType& response,
                                           const DetectorParameters& detector);

// Appends the response along t of every y slice to responses (Ny columns,
// made when missing). Notifies "Storing the response along Y-direction for
// each voxel line" through notifier; very verbose prints every kept row.
void storeVoxelResponse(const RealVolumeType& h_t, ColumnList& responses,
                        const DetectorParameters& detector, const Sinogram& sinogram,
                        const Geometry& geometry, const TomoInputs& inputs,
                        const AdvancedParameters& params, Observable& notifier, bool veryVerbose);

}  // namespace BFSystemMatrix
