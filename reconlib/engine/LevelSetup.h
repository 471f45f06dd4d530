#pragma once

// The set-up steps of a resolution level that both engines run the same way:
// the choice of the sinogram and initial-volume initialisers, the checks of
// what they read, the detector parameters and the finiteness of a result.
// The engines report the outcome with their own texts and error conditions.

#include <string>

#include "common/AdvancedParameters.h"
#include "common/TomoFilter.h"
#include "common/TomoRecords.h"
#include "io/InitialReconstructionInitializer.h"
#include "model/DetectorParameters.h"

namespace EngineCore {

// The sinogram initialiser by the file's extension: exactly "bin" reads a
// raw sinogram, anything else an MRC tilt series.
TomoFilter::Pointer sinogramInitializer(const std::string& sinoFile);

// True when the loaded sinogram holds no view or no pixel, or its counts do
// not match its sizes (a raw sinogram is taken as the caller prepared it, and
// an MRC series may have lost every view to the excluded list).
bool sinogramIsEmpty(const Sinogram& sino);

// "" when the spacings of the sinogram are finite and positive and every
// count is finite; otherwise the reason, naming the sinogram as `name`.
std::string sinogramFault(const Sinogram& sino, const char* name);

// The initial-volume initialiser for the file: none named gives a volume of
// the default value, exactly "bin" a raw volume of doubles. Any other
// extension gives a null pointer and *failure the message to report.
InitialReconstructionInitializer::Pointer initialVolumeInitializer(const std::string& file,
                                                                   std::string* failure);

// "" when the volume exists, has voxels and a finite positive voxel size;
// otherwise the reason.
std::string initialVolumeFault(const Geometry& geometry, double voxelSize);

// The detector parameters of a level, with the cosine and sine tables of the
// sinogram's angles (radians by now) and the beam profile:
//   offsetR = (delta_xz / sqrt(3) + delta_r / 2) / bins,
//   offsetT = (delta_xz / 2 + delta_t / 2) / bins,  beamWidth = delta_r.
DetectorParameters::Pointer makeDetectorParameters(Sinogram::Pointer sinogram, double deltaXZ,
                                                   AdvancedParameters::Pointer params);

// "" when every voxel of the volume is finite; otherwise the reason.
std::string volumeFault(const Geometry& geometry);

}  // namespace EngineCore
