#pragma once

// The writers of a level's volume, shared by both engines: raw, VTK, MRC and
// AmiraMesh. Each builds the matching writer, hands it the records and the
// reporter's observers, runs it, and reports a failure through the
// reporter; it returns 0, or the negative error condition the caller takes
// over. The box written is x in [xStart, xEnd) and every y and z; the
// VTK and MRC files state the voxel size given (nm), the AmiraMesh file that
// of inputs, each the level's levelVoxelSize.

#include <cstdint>
#include <memory>
#include <string>

#include "common/AbstractFilter.h"
#include "common/AdvancedParameters.h"
#include "common/AtomicFile.h"
#include "common/Observable.h"
#include "common/TomoRecords.h"
#include "io/VolumeBox.h"

namespace EngineCore {

// RawGeometryWriter; "Error Writing the Raw Geometry" on failure.
int writeRawVolume(Observable& reporter, Geometry::Pointer geometry,
                   AdvancedParameters::Pointer params, const std::string& path);

// The VTK structured-points file, binary, its spacing the voxel size in nm;
// "Writing VTK file to '<path>'" first, and -12 with "Error writing vtk file
// ..." on failure.
int writeVtkVolume(Observable& reporter, Geometry::Pointer geometry, const VoxelSize& voxelSize,
                   const std::string& path, uint16_t xStart, uint16_t xEnd);

// MRCWriter; "Writing MRC file to '<path>'" first. failureKind is the report
// kind of a failure: an error for a result of the level, a warning for an
// intermediate volume, whose loss does not stop the run (the one warning
// then ends with the writer's own failure text, which names the cause).
int writeMrcVolume(Observable& reporter, Geometry::Pointer geometry, const VoxelSize& voxelSize,
                   AdvancedParameters::Pointer params, const std::string& path, uint16_t xStart,
                   uint16_t xEnd, int failureKind = kReportError);

// AvizoUniformCoordinateWriter, binary; "Writing Avizo file to '<path>'"
// first.
int writeAvizoVolume(Observable& reporter, Geometry::Pointer geometry,
                     AdvancedParameters::Pointer params, TomoInputs::Pointer inputs,
                     const std::string& path, uint16_t xStart, uint16_t xEnd);

// The final volume files of the last level, each when its name in inputs
// is set, in this order: VTK, MRC and AmiraMesh of x in [xStart, xEnd), each
// stating the voxel size of inputs. Inside a FinalResult they join its
// group. Returns the first writer's failure, else 0.
int writeFinalVolumes(Observable& reporter, Geometry::Pointer geometry,
                      AdvancedParameters::Pointer params, TomoInputs::Pointer inputs,
                      uint16_t xStart, uint16_t xEnd);

// The volume file the level writes as the run's result (the MRC, else the
// VTK, else the AmiraMesh output); "" at a coarser level, which writes none.
const std::string& finalVolumeFile(const TomoInputs& inputs);

// The result of the finest level (the level whose record names the volume
// files): while it lives, every file the thread writes joins one group
// (AtomicCommitGroup::Outside keeps a file out of it) — the final gains,
// offsets and variances and the bright-field selector in the level folder,
// and the .vtk, .rec and .am beside the output. place() puts them all in
// place together, after the last of them is written, and only when the
// level wrote every result; otherwise, or when the object goes unplaced (a
// cancel), the earlier result stays whole. At other levels it holds no group
// and the files go in place one by one.
class FinalResult {
 public:
  explicit FinalResult(const TomoInputs& inputs);
  ~FinalResult();
  FinalResult(const FinalResult&) = delete;
  FinalResult& operator=(const FinalResult&) = delete;

  // earlierFailure: the first failure of the level's results. Returns it,
  // else -1 when the files could not be put in place or a hidden file of
  // the placement could not be removed (an error that names them), else 0.
  int place(Observable& reporter, int earlierFailure);

 private:
  std::unique_ptr<AtomicCommitGroup> m_Group;
  std::string m_Folder;  // of the volume files
};

// The end of a level's run after its writes: with a failed write (firstFailure
// negative) the engine takes that condition and "Error writing the results
// of the reconstruction" as its message and the run is not complete;
// otherwise "Reconstruction Complete" (progress 100) and the condition 0.
void finishLevelRun(AbstractFilter& engine, int firstFailure);

}  // namespace EngineCore
