#pragma once

// Reading and checking of command-line values shared by the console programs
// (ZeverOzazi and BrightFieldRecon): the comma-separated lists of the
// sub-volume and excluded-view options with their messages, the refusal of
// numeric options given empty, the tilt angles of the input and the checks
// of a run's values. Header only, so every program can use it without a
// library of its own. The values themselves are checked by the library
// (engine/ReconstructionChecks.h, io/TiltSeriesCheck.h), which every front
// end, the desktop program's included, shares.

#include <cctype>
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

// Reads one list item whole: a decimal integer with an optional sign and
// nothing else but blanks around it ("7", " 7 ", "+7"). "1e3", "63.9",
// "4;7", "0x10", "4 7" and an empty item are not whole numbers. False when
// the item is not one or does not fit a 64-bit value.
inline bool readWholeNumber(const std::string& item, long long* value) {
  size_t first = 0;
  while (first < item.size() && std::isspace(static_cast<unsigned char>(item[first]))) ++first;
  size_t last = item.size();
  while (last > first && std::isspace(static_cast<unsigned char>(item[last - 1]))) --last;
  const std::string number = item.substr(first, last - first);
  size_t digits = 0;
  if (digits < number.size() && (number[digits] == '+' || number[digits] == '-')) ++digits;
  if (digits == number.size()) return false;
  for (size_t i = digits; i < number.size(); ++i)
    if (number[i] < '0' || number[i] > '9') return false;
  errno = 0;
  const long long v = std::strtoll(number.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

// Where a list failed: the item (counted from 1) and its text; noSlot when
// the list had more items than room for them.
struct ListFailure {
  size_t item = 0;
  std::string text;
  bool noSlot = false;
};

// Walks the comma-separated list item by item. Each item must be a whole
// number (readWholeNumber), the last one too: "3," has an empty second item
// and is refused as ",3" and "3,,7" are. Each value goes to
// store(value), which returns 1 to keep it, 0 when it is out of range and
// -1 when there is no room for it. Returns 0, or -1 at the first item that
// is not a whole number or is refused, with *failure saying which; the
// values stored until then stay stored.
template <typename Store>
int walkValueList(const std::string& values, const char* format, Store store,
                  ListFailure* failure = nullptr) {
  if (format == nullptr || std::strcmp(format, "%d") != 0) return -1;
  size_t start = 0;
  for (size_t item = 1;; ++item) {
    const size_t comma = values.find(',', start);
    const std::string text = values.substr(start, comma == std::string::npos ? std::string::npos
                                                                              : comma - start);
    long long value = 0;
    const int stored = readWholeNumber(text, &value) ? store(value) : 0;
    if (stored != 1) {
      if (failure != nullptr) {
        failure->item = item;
        failure->text = text;
        failure->noSlot = stored < 0;
      }
      return -1;
    }
    if (comma == std::string::npos) return 0;
    start = comma + 1;
  }
}

}  // namespace qarv_cmdline

// Reads a comma-separated list of whole numbers ("4,7,12") with the scan
// format "%d" and appends each value to dest. A value outside 0..255 does not
// fit an 8-bit element and fails the list (it is not wrapped). Returns 0 or
// -1; failure, when given, says which item failed.
inline int parseValues(const std::string& values, const char* format, std::vector<uint8_t>& dest,
                       qarv_cmdline::ListFailure* failure = nullptr) {
  return qarv_cmdline::walkValueList(
      values, format,
      [&dest](long long v) {
        if (v < 0 || v > 255) return 0;
        dest.push_back(static_cast<uint8_t>(v));
        return 1;
      },
      failure);
}

// Reads a comma-separated list of whole numbers with the scan format "%d"
// into the consecutive slots, at most slotCount of them. More values than
// slots, or a value outside the range of int, fail the list. Returns 0 or
// -1; failure, when given, says which item failed.
inline int parseValues(const std::string& values, const char* format, int* slots,
                       size_t slotCount, qarv_cmdline::ListFailure* failure = nullptr) {
  size_t next = 0;
  return qarv_cmdline::walkValueList(
      values, format,
      [&](long long v) {
        if (next >= slotCount) return -1;
        if (v < INT32_MIN || v > INT32_MAX) return 0;
        slots[next++] = static_cast<int>(v);
        return 1;
      },
      failure);
}

namespace qarv_cmdline {

// The line of a list that could not be read: the list's heading, the item
// that failed, the option with its value as typed and what was expected,
// then how the list is entered.
inline std::string listFailureLine(const char* heading, const char* option,
                                   const std::string& value, const ListFailure& failure,
                                   const char* expected, size_t slots, const char* example) {
  std::ostringstream line;
  line << heading << ": ";
  if (failure.noSlot) {
    line << "--" << option << " '" << value << "' has more than " << slots << " values";
  } else {
    line << "item " << failure.item << " of --" << option << " '" << value << "' is '"
         << failure.text << "', not " << expected;
  }
  line << ". They should be entered as " << example;
  return line.str();
}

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
// the remaining bounds 0, each must be a whole number from 0 to 65535. An
// option left out gives no sub-volume; an option given empty is refused (it
// names no region), in both programs alike. False, with the item that
// failed printed, otherwise.
inline bool readSubvolume(const std::string& text, bool given, std::vector<uint16_t>* subvolume) {
  subvolume->clear();
  if (text.empty()) {
    if (!given) return true;
    tyqPrintLine(
        "The value of --subvolume is empty; it must be the region xmin,ymin,zmin,xmax,ymax,zmax "
        "as whole numbers (for the whole series 0,0,0,nx-1,ny-1,nz-1).");
    return false;
  }
  int bounds[6] = {0, 0, 0, 0, 0, 0};
  ListFailure failure;
  bool ok = parseValues(text, "%d", bounds, 6, &failure) == 0;
  for (size_t i = 0; ok && i < 6; ++i) {
    if (bounds[i] < 0 || bounds[i] > 65535) {
      ok = false;
      failure.item = i + 1;
      failure.text = std::to_string(bounds[i]);
    }
  }
  if (!ok) {
    tyqPrintLine(listFailureLine("Error Parsing the Subvolume Dimensions", "subvolume", text,
                                 failure, "a whole number from 0 to 65535", 6,
                                 "--subvolume 64,128,256,80,150,280"));
    return false;
  }
  for (int b : bounds) subvolume->push_back(static_cast<uint16_t>(b));
  return true;
}

// The excluded images; an empty text excludes none. False, with the item
// that failed printed, when the list cannot be read.
inline bool readExcludedViews(const std::string& text, std::vector<uint8_t>* views) {
  views->clear();
  if (text.empty()) return true;
  ListFailure failure;
  if (parseValues(text, "%d", *views, &failure) < 0) {
    tyqPrintLine(listFailureLine("Error Parsing the Tilt Mask Values", "exclude_views", text,
                                 failure, "a whole number from 0 to 255", 0, "4,7,12,34,67"));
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
