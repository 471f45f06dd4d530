/*
 * Writes a reconstructed volume, through an Observable that carries the reports, to raw geometry
 * and to the VTK, MRC and Avizo formats, and puts the final volume files in place together.
 * writeFinalVolumes runs one writer per non-empty output name in inputs, keeps going after a
 * failure and returns the first negative condition. FinalResult makes an AtomicCommitGroup only
 * when some final output name is set. Its place() commits that group once, or drops it after an
 * earlier failure, and reports any hidden files it left behind. finishLevelRun then turns the
 * first failure into the engine's error condition or its completion report.
 */
#include "engine/ResultWriters.h"

#include <utility>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Observer.h"
#include "common/TyqFileSystem.h"
#include "io/AvizoUniformCoordinateWriter.h"
#include "io/MRCWriter.h"
#include "io/RawGeometryWriter.h"
#include "io/VTKFileWriters.h"

namespace EngineCore {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;

namespace {

// Passes every report on to the given observers unchanged, except errors:
// the caller names the writer's failure, with its cause, in its own one
// warning, so that a lost intermediate volume is one report, not two.
class WarningRelay : public Observer {
 public:
  explicit WarningRelay(std::vector<Observer*> targets) : m_Targets(std::move(targets)) {}
  void pipelineProgressMessage(const std::string& m, int p) override {
    for (Observer* o : m_Targets) o->pipelineProgressMessage(m, p);
  }
  void pipelineProgressMessage(const char* m, int p) override {
    for (Observer* o : m_Targets) o->pipelineProgressMessage(m, p);
  }
  void pipelineProgress(int p) override {
    for (Observer* o : m_Targets) o->pipelineProgress(p);
  }
  void pipelineMessage(const std::string& m) override {
    for (Observer* o : m_Targets) o->pipelineMessage(m);
  }
  void pipelineMessage(const char* m) override {
    for (Observer* o : m_Targets) o->pipelineMessage(m);
  }
  void pipelineWarningMessage(const std::string& m) override {
    for (Observer* o : m_Targets) o->pipelineWarningMessage(m);
  }
  void pipelineWarningMessage(const char* m) override {
    for (Observer* o : m_Targets) o->pipelineWarningMessage(m);
  }
  // Dropping errors here means a failing writer's own error report never reaches the targets;
  // writeMrcVolume puts the writer's message into its single report instead.
  void pipelineErrorMessage(const std::string&) override {}
  void pipelineErrorMessage(const char*) override {}
  void pipelineIntermediateOutputReady(const std::string& path) override {
    for (Observer* o : m_Targets) o->pipelineIntermediateOutputReady(path);
  }

 private:
  std::vector<Observer*> m_Targets;
};

// The box x in [xStart, xEnd), every y and every z.
template <class Writer>
void setBox(Writer& writer, const Geometry& geometry, uint16_t xStart, uint16_t xEnd) {
  // The x range is half-open, while y and z always span the whole geometry from 0 to Ny and Nz.
  writer.setXStart(xStart);
  writer.setXEnd(xEnd);
  writer.setYStart(0);
  writer.setYEnd(geometry.Ny);
  writer.setZStart(0);
  writer.setZEnd(geometry.Nz);
}

}  // namespace

// The writer reports to the reporter's observers itself, and this adds one more error line on
// failure. It returns the writer's negative condition, or 0.
int writeRawVolume(Observable& reporter, Geometry::Pointer geometry,
                   AdvancedParameters::Pointer params, const std::string& path) {
  RawGeometryWriter::Pointer writer = RawGeometryWriter::create();
  writer->setGeometry(geometry);
  writer->setAdvancedParameters(params);
  writer->setOutputFile(path);
  writer->setObservers(reporter.getObservers());
  writer->execute();
  if (writer->getErrorCondition() < 0) {
    reporter.notify("Error Writing the Raw Geometry", 0, kReportError);
    return writer->getErrorCondition();
  }
  return 0;
}

int writeVtkVolume(Observable& reporter, Geometry::Pointer geometry, const VoxelSize& voxelSize,
                   const std::string& path, uint16_t xStart, uint16_t xEnd) {
  reporter.notify("Writing VTK file to '" + path + "'", 0, kReportMessage);
  VTKStructuredPointsFileWriter writer;
  writer.setWriteBinary(1);
  // The header box and the scalar writer's box get the same x, y and z ranges, so the declared
  // extent matches the data written. The spacings are narrowed from VoxelSize to float.
  StructuredPointsInfo info;
  info.xStart = xStart;
  info.xEnd = xEnd;
  info.yStart = 0;
  info.yEnd = geometry->Ny;
  info.zStart = 0;
  info.zEnd = geometry->Nz;
  info.xSpacing = static_cast<float>(voxelSize.x);
  info.ySpacing = static_cast<float>(voxelSize.y);
  info.zSpacing = static_cast<float>(voxelSize.z);
  TomoOutputScalarWriter scalars(geometry.get());
  scalars.setWriteBinary(1);
  scalars.setXStart(xStart);
  scalars.setXEnd(xEnd);
  scalars.setYStart(0);
  scalars.setYEnd(geometry->Ny);
  scalars.setZStart(0);
  scalars.setZEnd(geometry->Nz);
  std::vector<VtkScalarWriter*> scalarWriters(1, &scalars);
  if (writer.write(path, &info, scalarWriters) < 0) {
    reporter.notify("Error writing vtk file\n    '" + path + "'\n", 0, kReportError);
    // A failure here always gives -12, whatever the VTK writer returned.
    return -12;
  }
  return 0;
}

// With failureKind kReportError, the writer reports its own errors to the observers and the
// caller's text omits the writer's message. With any other kind, the relay mutes the writer's
// errors and the writer's message is appended to this function's one report of that kind.
int writeMrcVolume(Observable& reporter, Geometry::Pointer geometry, const VoxelSize& voxelSize,
                   AdvancedParameters::Pointer params, const std::string& path, uint16_t xStart,
                   uint16_t xEnd, int failureKind) {
  reporter.notify("Writing MRC file to '" + path + "'", 0, kReportMessage);
  MRCWriter::Pointer writer = MRCWriter::create();
  writer->setOutputFile(path);
  writer->setGeometry(geometry);
  writer->setVoxelSize(voxelSize);
  writer->setAdvancedParameters(params);
  setBox(*writer, *geometry, xStart, xEnd);
  // The relay lives on this stack frame, so it only serves the writer during execute() below.
  WarningRelay relay(reporter.getObservers());
  if (failureKind == kReportError) {
    writer->setObservers(reporter.getObservers());
  } else {
    writer->addObserver(&relay);
  }
  writer->execute();
  if (writer->getErrorCondition() < 0) {
    std::string text = "Error writing MRC file\n    '" + path + "'\n";
    if (failureKind != kReportError) text += "    " + writer->getErrorMessage() + "\n";
    reporter.notify(text, 0, failureKind);
    // An intermediate volume that is lost must not leave an earlier run's
    // volume of that name as if it were this run's.
    if (failureKind != kReportError) {
      // A non-empty returned text is reported with the same kind as the failure.
      const std::string stale = removeStaleFile(path);
      if (!stale.empty()) reporter.notify(stale, 0, failureKind);
    }
    return writer->getErrorCondition();
  }
  return 0;
}

int writeAvizoVolume(Observable& reporter, Geometry::Pointer geometry,
                     AdvancedParameters::Pointer params, TomoInputs::Pointer inputs,
                     const std::string& path, uint16_t xStart, uint16_t xEnd) {
  reporter.notify("Writing Avizo file to '" + path + "'", 0, kReportMessage);
  AvizoUniformCoordinateWriter::Pointer writer = AvizoUniformCoordinateWriter::create();
  writer->setOutputFile(path);
  writer->setGeometry(geometry);
  writer->setAdvancedParameters(params);
  writer->setTomoInputs(inputs);
  writer->setWriteBinary(true);
  setBox(*writer, *geometry, xStart, xEnd);
  writer->setObservers(reporter.getObservers());
  writer->execute();
  if (writer->getErrorCondition() < 0) {
    reporter.notify("Error writing Avizo file\n    '" + path + "'\n", 0, kReportError);
    return writer->getErrorCondition();
  }
  return 0;
}

// A failure does not stop the later formats. For example, VTK returning -12, MRC succeeding and
// Avizo returning -3 gives -12, the first failure.
int writeFinalVolumes(Observable& reporter, Geometry::Pointer geometry,
                      AdvancedParameters::Pointer params, TomoInputs::Pointer inputs,
                      uint16_t xStart, uint16_t xEnd) {
  // One voxel size, derived from inputs, is shared by the VTK and MRC headers.
  const VoxelSize voxelSize = levelVoxelSize(*inputs);
  int failure = 0;
  const auto note = [&failure](int condition) {
    // Only the first negative condition is kept; later failures and successes leave it as it is.
    if (condition < 0 && failure == 0) failure = condition;
  };
  if (!inputs->vtkOutputFile.empty())
    note(writeVtkVolume(reporter, geometry, voxelSize, inputs->vtkOutputFile, xStart, xEnd));
  if (!inputs->mrcOutputFile.empty())
    note(
        writeMrcVolume(reporter, geometry, voxelSize, params, inputs->mrcOutputFile, xStart, xEnd));
  if (!inputs->avizoOutputFile.empty())
    note(writeAvizoVolume(reporter, geometry, params, inputs, inputs->avizoOutputFile, xStart,
                          xEnd));
  return failure;
}

// MRC is preferred, then VTK, then Avizo. The result is empty when none is set, and it is a
// reference into inputs, so inputs must outlive its use.
const std::string& finalVolumeFile(const TomoInputs& inputs) {
  return !inputs.mrcOutputFile.empty()   ? inputs.mrcOutputFile
         : !inputs.vtkOutputFile.empty() ? inputs.vtkOutputFile
                                         : inputs.avizoOutputFile;
}

FinalResult::FinalResult(const TomoInputs& inputs) {
  const std::string& volume = finalVolumeFile(inputs);
  // Without any final output name there is no group, and place() returns earlierFailure unchanged.
  if (volume.empty()) return;
  m_Folder = FS::parentDirectory(volume);
  m_Group.reset(new AtomicCommitGroup);
}

FinalResult::~FinalResult() = default;  // an unplaced group drops its files

int FinalResult::place(Observable& reporter, int earlierFailure) {
  if (!m_Group) return earlierFailure;
  // Moving the group out means place() commits at most once; a second call finds no group and just
  // returns earlierFailure.
  std::unique_ptr<AtomicCommitGroup> group(std::move(m_Group));
  if (earlierFailure < 0) return earlierFailure;  // the group goes: the earlier result stays
  const bool placed = group->commit();
  std::string names;
  // The left-behind paths are joined as a quoted, comma-separated list, e.g. 'a', 'b', used by
  // every message below.
  for (const std::string& path : group->leftBehind())
    names += (names.empty() ? "'" : ", '") + path + "'";
  if (!placed) {
    std::string text = "Error putting the final volume files in place: " + group->errorText();
    // Here the commit is recorded for completion, so the next run into the same folder finishes
    // it; the other branches keep the earlier files.
    if (group->committedForNextRun())
      text += ". The new files are complete on the disk but not all in place; the next run into '" +
              m_Folder + "' puts them in place before it starts (the hidden files " + names +
              " stay until then).";
    else if (!names.empty())
      text += ". The earlier files stay in place; the hidden files " + names +
              " could not be removed; the next run into '" + m_Folder + "' removes them.";
    else
      text += ". The earlier files stay in place.";
    reporter.notify(text, 0, kReportError);
    return -1;
  }
  // A run that leaves a hidden file does not end as a success: it says
  // which, and the next run removes them.
  if (!names.empty()) {
    reporter.notify("The final files are in place, but the hidden files " + names +
                        " could not be removed; the next run into '" + m_Folder +
                        "' removes them.",
                    0, kReportError);
    return -1;
  }
  return 0;
}

// A negative firstFailure becomes the engine's error condition with one general message. Otherwise
// the run reports completion at 100 and clears the condition to 0.
void finishLevelRun(AbstractFilter& engine, int firstFailure) {
  if (firstFailure < 0) {
    engine.setErrorCondition(firstFailure);
    engine.setErrorMessage("Error writing the results of the reconstruction");
  } else {
    engine.notify("Reconstruction Complete", 100, kReportProgressMessage);
    engine.setErrorCondition(0);
  }
}

}  // namespace EngineCore
