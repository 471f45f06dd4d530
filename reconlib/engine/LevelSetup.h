#pragma once

// The set-up steps of a resolution level that both engines run the same way:
// the choice of the sinogram and initial-volume initialisers, the checks of
// what they read, the detector parameters and the finiteness of a result.
// The engines report the outcome with their own texts and error conditions.

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/AbstractFilter.h"
#include "common/AdvancedParameters.h"
#include "common/TomoFilter.h"
#include "common/TomoRecords.h"
#include "common/TyqFileSystem.h"
#include "io/InitialReconstructionInitializer.h"
#include "model/DetectorParameters.h"
#include "model/DetectorResponse.h"
#include "model/DetectorResponseWriter.h"

namespace EngineCore {

// Hands a sub-filter the four records of a level and the caller's observers.
void shareLevelRecords(TomoFilter& filter, const Observable& caller, TomoInputs::Pointer inputs,
                       Sinogram::Pointer sinogram, Geometry::Pointer geometry,
                       AdvancedParameters::Pointer params);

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

// "" when every voxel of the volume is finite and fits a single-precision
// float, as the volume files hold it; otherwise the reason.
std::string volumeFault(const Geometry& geometry);

// "" unless the volume is zero as the volume files hold it (no voxel
// reaches FLT_MIN, the smallest normal single-precision magnitude) although
// the level's measurements differ from one another; otherwise the reason,
// which names what is out of scale. A prior scale or a gain far too small
// for the data gives a volume that explains nothing of them; a target gain
// far too large gives one that explains them with voxels too small for a
// float. errorSino (measured minus modelled, may be null) tells the two
// apart; targetGain is the gain the reason then names.
std::string zeroVolumeFault(const Geometry& geometry, const Sinogram& sinogram,
                            const RealVolumeType* errorSino = nullptr, double targetGain = 0.0);

// The share of the measurements' spread that the model explains: 1 minus
// the spread of the errors over that of the measurements, each about its
// view's mean (the views' offsets drop out). 0 when the measurements do not
// vary.
double explainedShare(const Sinogram& sinogram, const RealVolumeType& errorSino);

// A volume that is no longer finite, or the run's result (finalLevel) that
// is zero although the data hold signal, is no result: when volumeFault or
// zeroVolumeFault finds a reason, the engine fails with -1 and it (progress
// 100), and the result is true (nothing is to be written). A coarser level
// whose volume is zero is only a start: the finer levels update it again, and
// a small series can leave a coarse level at zero.
inline bool refuseFaultyVolume(AbstractFilter& engine, const Geometry& geometry,
                               const Sinogram& sinogram, bool finalLevel,
                               const RealVolumeType* errorSino, double targetGain) {
  std::string fault = volumeFault(geometry);
  if (fault.empty() && finalLevel)
    fault = zeroVolumeFault(geometry, sinogram, errorSino, targetGain);
  if (fault.empty()) return false;
  engine.setFailure(-1, fault, 100);
  return true;
}

// Reads the level's sinogram: the initialiser of sinoFile, prepared by
// prepare(filter), then the checks of what it read. A failed initialiser
// sends failureText (each engine words it) and gives the engine its
// condition; an empty sinogram or one that is not finite fails with -1.
// Returns 0, or -1 after a failure.
template <class Prepare>
int loadSinogram(AbstractFilter& engine, const std::string& sinoFile, const Sinogram& sinogram,
                 Prepare prepare, const std::string& failureText) {
  TomoFilter::Pointer initializer = sinogramInitializer(sinoFile);
  prepare(*initializer);
  initializer->execute();
  if (initializer->getErrorCondition() < 0) {
    engine.notify(failureText, 100, kReportError);
    engine.setErrorCondition(initializer->getErrorCondition());
    return -1;
  }
  if (sinogramIsEmpty(sinogram)) {
    std::string text =
        "Error: The Sinogram holds no data. At least one view of at least one pixel is needed "
        "to reconstruct,";
    if (TYQ_FILESYSTEM_BASE_CLASS::extension(sinoFile) == "bin")
      text += " and a sinogram file named .bin is taken as a raw sinogram that the caller fills "
              "beforehand; a tilt series must be an MRC file (.mrc or .ali)";
    engine.setFailure(-1, text, 100);
    return -1;
  }
  // A spacing or a count that is not finite turns every later step into NaN.
  const std::string fault = sinogramFault(sinogram, "Sinogram");
  if (!fault.empty()) {
    engine.setFailure(-1, "Error: " + fault, 100);
    return -1;
  }
  return 0;
}

// Builds the initial volume of a level: the initialiser for
// inputs.initialReconFile, prepared by prepare(filter) with the level's
// records and the engine's observers, then the check of the volume. On
// failure the engine gets the condition and the report both engines give
// ("Error reading Initial Reconstruction Data from File" with the
// initialiser's condition, or -1 with the reason) and the result is -1.
template <class Prepare>
int createInitialVolume(AbstractFilter& engine, const TomoInputs& inputs, const Geometry& geometry,
                        Prepare prepare) {
  std::string failure;
  InitialReconstructionInitializer::Pointer initializer =
      initialVolumeInitializer(inputs.initialReconFile, &failure);
  if (!initializer) {
    engine.setFailure(-1, failure, 0);
    return -1;
  }
  prepare(*initializer);
  initializer->execute();
  if (initializer->getErrorCondition() < 0) {
    engine.notify("Error reading Initial Reconstruction Data from File", 100, kReportError);
    engine.setErrorCondition(initializer->getErrorCondition());
    return -1;
  }
  const std::string fault = initialVolumeFault(geometry, inputs.delta_xz);
  if (!fault.empty()) {
    engine.setFailure(-1, fault, 100);
    return -1;
  }
  return 0;
}

// The size of the system matrix, for a verbose engine: "Number of non zero
// entries of the forward projector is <entries>" and "Geometry-Z <Nz>".
inline void reportProjectorSize(Observable& engine, uint64_t entries, int nz) {
  char line[128];
  std::snprintf(line, sizeof(line), "Number of non zero entries of the forward projector is %lf",
                static_cast<double>(entries));
  engine.notify(line, 0, kReportMessage);
  std::snprintf(line, sizeof(line), "Geometry-Z %d", nz);
  engine.notify(line, 0, kReportMessage);
}

// How an engine words a failed detector response: the HAADF texts, or the
// bright-field ones (each ended by a line end, the place first in the file
// failure, which gets the condition -3 there and -2 in the HAADF engine).
enum class ResponseReportForm { HAADF, BrightField };

// The detector response along r of a level, from the voxel profile and the
// detector parameters (DetectorResponse), and its file "DetectorResponse.bin"
// (DetectorResponseWriter), each filter prepared by prepare(filter). When a
// filter fails the engine gets the condition and the report of its form,
// naming `where` (the calling source place, "file(line)"), and the result
// is null.
template <class Prepare>
RealVolumeType::Pointer detectorResponse(AbstractFilter& engine,
                                         DetectorParameters::Pointer detector,
                                         RealArray2Type::Pointer voxelProfile, Prepare prepare,
                                         ResponseReportForm form, const std::string& where) {
  const bool brightField = form == ResponseReportForm::BrightField;
  DetectorResponse::Pointer responseFilter = DetectorResponse::create();
  prepare(*responseFilter);
  responseFilter->setDetectorParameters(detector);
  responseFilter->setVoxelProfile(voxelProfile);
  responseFilter->execute();
  if (responseFilter->getErrorCondition() < 0) {
    engine.setFailure(
        -2, "Error Calling function detectorResponse in file " + where + (brightField ? "\n" : ""),
        100);
    return RealVolumeType::Pointer();
  }
  RealVolumeType::Pointer response = responseFilter->getResponse();
  DetectorResponseWriter::Pointer responseWriter = DetectorResponseWriter::create();
  prepare(*responseWriter);
  responseWriter->setResponse(response);
  responseWriter->execute();
  if (responseWriter->getErrorCondition() < 0) {
    if (brightField) {
      engine.setFailure(-3, where + " Error writing detector response to file.\n", 100);
    } else {
      engine.setFailure(-2, "Error writing detector response to file." + where + " ", 100);
    }
    return RealVolumeType::Pointer();
  }
  return response;
}

// "file(line)" of a place in the source.
inline std::string sourcePlace(const char* file, int line) {
  return std::string(file) + "(" + std::to_string(line) + ")";
}

}  // namespace EngineCore
