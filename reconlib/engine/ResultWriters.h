#pragma once

// The writers of a level's volume, shared by both engines: raw, VTK, MRC and
// AmiraMesh. Each builds the matching writer, hands it the records and the
// reporter's observers, runs it, and reports a failure through the
// reporter; it returns 0, or the negative error condition the caller takes
// over. The box written is x in [xStart, xEnd) and every y and z.

#include <cstdint>
#include <string>

#include "common/AdvancedParameters.h"
#include "common/Observable.h"
#include "common/TomoRecords.h"

namespace EngineCore {

// RawGeometryWriter; "Error Writing the Raw Geometry" on failure.
int writeRawVolume(Observable& reporter, Geometry::Pointer geometry,
                   AdvancedParameters::Pointer params, const std::string& path);

// The VTK structured-points file, binary, spacing 1; "Writing VTK file to
// '<path>'" first, and -12 with "Error writing vtk file ..." on failure.
int writeVtkVolume(Observable& reporter, Geometry::Pointer geometry, const std::string& path,
                   uint16_t xStart, uint16_t xEnd);

// MRCWriter; "Writing MRC file to '<path>'" first. failureKind is the report
// kind of a failure: an error for a result of the level, a warning for an
// intermediate volume, whose loss does not stop the run (the writer's own
// failure report then comes as a warning too).
int writeMrcVolume(Observable& reporter, Geometry::Pointer geometry,
                   AdvancedParameters::Pointer params, const std::string& path, uint16_t xStart,
                   uint16_t xEnd, int failureKind = kReportError);

// AvizoUniformCoordinateWriter, binary; "Writing Avizo file to '<path>'"
// first.
int writeAvizoVolume(Observable& reporter, Geometry::Pointer geometry,
                     AdvancedParameters::Pointer params, TomoInputs::Pointer inputs,
                     const std::string& path, uint16_t xStart, uint16_t xEnd);

}  // namespace EngineCore
