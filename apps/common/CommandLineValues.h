#pragma once

// Reading and checking of command-line values shared by the console programs
// (ZeverOzazi and BrightFieldRecon): the comma-separated lists of the
// sub-volume and excluded-view options with their messages, the refusal of
// numeric options given empty, the tilt angles of the input and the checks
// of a run's values. Header only, so every program can use it without a
// library of its own. The values themselves are checked by the library
// (HAADF/ReconstructionChecks.h, io/TiltSeriesCheck.h), which every front
// end, the desktop program's included, shares.

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/AdvancedParameters.h"
#include "common/Observer.h"
#include "common/TyqFileSystem.h"
#include "engine/ReconstructionChecks.h"
#include "io/TiltSeriesCheck.h"

namespace qarv_cmdline {

// Scans one decimal integer from text[pos...] as "%d" does: leading blanks, an
// optional sign, digits. False when there is no number or it does not fit a
// 64-bit value.
inline bool scanInteger(const std::string& text, size_t pos, long long* value) {
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  *value = v;
  return true;
}

// Walks the list: the first item, then one item after every comma that is not
// the last character of the text (a trailing comma ends the list). Each item
// goes to store(value), which returns false to refuse it. Returns 0, or -1 at
// the first item that is not a number or is refused; the values stored until
// then stay stored.
template <typename Store>
int walkValueList(const std::string& values, const char* format, Store store) {
  if (format == nullptr || std::strcmp(format, "%d") != 0) return -1;
  long long value = 0;
  if (!scanInteger(values.substr(0, values.find(',')), 0, &value) || !store(value)) return -1;
  size_t comma = values.find(',');
  while (comma != std::string::npos && comma + 1 < values.size()) {
    if (!scanInteger(values, comma + 1, &value) || !store(value)) return -1;
    comma = values.find(',', comma + 1);
  }
  return 0;
}

}  // namespace qarv_cmdline

// Reads a comma-separated list of integers ("4,7,12") with the scan format
// "%d" and appends each value to dest. A value outside 0..255 does not fit an
// 8-bit element and fails the list (it is not wrapped). Returns 0 or -1.
inline int parseValues(const std::string& values, const char* format, std::vector<uint8_t>& dest) {
  return qarv_cmdline::walkValueList(values, format, [&dest](long long v) {
    if (v < 0 || v > 255) return false;
    dest.push_back(static_cast<uint8_t>(v));
    return true;
  });
}

// Reads a comma-separated list of integers with the scan format "%d" into the
// consecutive slots, at most slotCount of them. More values than slots, or a
// value outside the range of int, fail the list. Returns 0 or -1.
inline int parseValues(const std::string& values, const char* format, int* slots,
                       size_t slotCount) {
  size_t next = 0;
  return qarv_cmdline::walkValueList(values, format, [&](long long v) {
    if (next >= slotCount || v < INT32_MIN || v > INT32_MAX) return false;
    slots[next++] = static_cast<int>(v);
    return true;
  });
}

namespace qarv_cmdline {

const char kSubvolumeError[] =
    "Error Parsing the Subvolume Dimensions. They should be entered as --subvolume "
    "64,128,256,80,150,280";
const char kViewMaskError[] =
    "Error Parsing the Tilt Mask Values. They should be entered as 4,7,12,34,67";

// TCLAP reads an empty text as the option's default: an option given as
// "--sigma_x ''" or "--sigma_x=" would run with a value nobody typed. Returns
// the first of the named options given empty, or an empty text.
inline std::string emptyNumericOption(int argc, char** argv,
                                      const std::vector<std::string>& names) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    for (const std::string& name : names) {
      const std::string flag = "--" + name;
      if (arg == flag + "=" || (arg == flag && i + 1 < argc && argv[i + 1][0] == '\0')) return name;
    }
  }
  return std::string();
}

// The sub-volume bounds xmin,ymin,zmin,xmax,ymax,zmax: a shorter list leaves
// the remaining bounds 0, each must fit 16 bits. An empty text gives no
// sub-volume. False, with the sub-volume message printed, otherwise.
inline bool readSubvolume(const std::string& text, std::vector<uint16_t>* subvolume) {
  subvolume->clear();
  if (text.empty()) return true;
  int bounds[6] = {0, 0, 0, 0, 0, 0};
  bool ok = parseValues(text, "%d", bounds, 6) == 0;
  for (int b : bounds) ok = ok && b >= 0 && b <= 65535;
  if (!ok) {
    tyqPrintLine(kSubvolumeError);
    return false;
  }
  for (int b : bounds) subvolume->push_back(static_cast<uint16_t>(b));
  return true;
}

// The excluded images; an empty text excludes none. False, with the
// excluded-view message printed, when the list cannot be read.
inline bool readExcludedViews(const std::string& text, std::vector<uint8_t>* views) {
  views->clear();
  if (text.empty()) return true;
  if (parseValues(text, "%d", *views) < 0) {
    tyqPrintLine(kViewMaskError);
    return false;
  }
  return true;
}

// The tilt angle of every image from the FEI records of the input (A
// angles, or B angles when tiltSelection is not 0); false, with the reason
// printed, when there are none.
inline bool readTiltAngles(const std::string& inputFile, unsigned tiltSelection,
                           std::vector<float>* tilts) {
  std::string why;
  if (!TiltSeriesCheck::readFeiTiltAngles(inputFile, tiltSelection, tilts, &why)) {
    tyqPrintLine(why + ".");
    return false;
  }
  return true;
}

// The values that both console programs read from their command lines and
// hand to their pipelines alike, as typed (the paths as the options give
// them, the real values before they are narrowed to float).
struct ConsoleRunValues {
  std::string inputFile;         // the tilt series, separators made native
  std::string outputFile;        // the final MRC volume, as typed
  std::string initialReconFile;  // empty: none
  int numResolutions = 1;
  int finalResolution = 1;
  int outerIterations = 1;
  int innerIterations = 1;
  double thickness = 0.0;
  double targetGain = 0.0;
  double sigmaX = 0.0;
  double diffuseness = 0.0;
  double stopThreshold = 0.0;
  double defaultVariance = 1.0;
  double defaultInitialRecon = 0.0;
  bool interpolateInitialRecon = false;
  bool deleteTempFiles = false;
  std::vector<uint16_t> subvolume;  // empty, or six bounds
  std::vector<uint8_t> viewMask;
  std::vector<float> tilts;  // one per image of the input
  int tiltSelection = 0;     // the FEI angles the tilts are: 0 the A angles, else the B angles
};

// The run checks' view of the values, with the model's constants of params;
// the program adds what only it has (a bright-field file, a default offset,
// the extension switch).
inline ReconstructionOptions reconstructionOptions(const ConsoleRunValues& v,
                                                   const AdvancedParameters& params) {
  ReconstructionOptions o;
  o.inputFile = v.inputFile;
  // As typed: made absolute, "x/../y" would lose a folder x that does not exist.
  o.outputFile = v.outputFile;
  o.initialReconFile = v.initialReconFile;
  o.numResolutions = v.numResolutions;
  o.finalResolution = v.finalResolution;
  o.outerIterations = v.outerIterations;
  o.innerIterations = v.innerIterations;
  o.thickness = v.thickness;
  o.targetGain = v.targetGain;
  o.sigmaX = v.sigmaX;
  o.diffuseness = v.diffuseness;
  o.stopThreshold = v.stopThreshold;
  o.defaultVariance = v.defaultVariance;
  o.defaultInitialRecon = v.defaultInitialRecon;
  o.tilts = v.tilts;
  o.tiltSelection = v.tiltSelection;
  o.interpolateInitialRecon = v.interpolateInitialRecon;
  o.subvolume.assign(v.subvolume.begin(), v.subvolume.end());
  o.excludedViews.assign(v.viewMask.begin(), v.viewMask.end());
  o.xShrinkFactor = params.xShrinkFactor;
  o.zStretchFactor = params.zStretchFactor;
  return o;
}

// Hands the shared values to a pipeline through its setters (the output
// folder is the folder of the output file; real values are narrowed to
// float); a pipeline without a sub-volume keeps its empty one.
template <class Pipeline>
void setSharedValues(Pipeline& pipeline, const ConsoleRunValues& v) {
  typedef TYQ_FILESYSTEM_BASE_CLASS FS;
  pipeline.setInputFile(v.inputFile);
  pipeline.setOutputDirectory(FS::parentDirectory(v.outputFile));
  pipeline.setOutputFile(FS::toBackslashes(FS::toAbsolutePath(v.outputFile)));
  pipeline.setInitialReconstructionFile(v.initialReconFile);
  pipeline.setNumResolutions(v.numResolutions);
  pipeline.setFinalResolution(v.finalResolution);
  pipeline.setSampleThickness(static_cast<float>(v.thickness));
  pipeline.setTargetGain(static_cast<float>(v.targetGain));
  pipeline.setStopThreshold(static_cast<float>(v.stopThreshold));
  pipeline.setOuterIterations(v.outerIterations);
  pipeline.setInnerIterations(v.innerIterations);
  pipeline.setSigmaX(static_cast<float>(v.sigmaX));
  pipeline.setDiffuseness(static_cast<float>(v.diffuseness));
  pipeline.setDefaultVariance(static_cast<float>(v.defaultVariance));
  pipeline.setDefaultInitialRecon(static_cast<float>(v.defaultInitialRecon));
  pipeline.setInterpolateInitialRecon(v.interpolateInitialRecon);
  pipeline.setDeleteTempFiles(v.deleteTempFiles);
  if (!v.subvolume.empty()) pipeline.setSubvolume(v.subvolume);
  pipeline.setViewMask(v.viewMask);
  pipeline.setTilts(v.tilts);
}

// Every value, file and level of the run checked before anything is set,
// read further or made; false, with the reasons printed, when the run
// cannot be made.
inline bool checkRun(const ReconstructionOptions& options) {
  std::string why;
  if (!checkReconstructionOptions(options, nullptr, &why)) {
    tyqPrintLine(why);
    return false;
  }
  return true;
}

}  // namespace qarv_cmdline
