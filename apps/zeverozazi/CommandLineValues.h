#pragma once

// Reading and checking of command-line values shared by the console programs
// (ZeverOzazi and BrightFieldRecon): the comma-separated lists of the
// sub-volume and excluded-view options, and the refusal of numeric options
// that have no meaning for a reconstruction. Header only, so every program can
// use it without a library of its own.

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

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

// The numeric options whose values divide, count or shape a reconstruction.
// Real values are checked as the pipelines store them, narrowed to float.
struct ReconstructionOptionValues {
  int numResolutions = 1;
  int finalResolution = 1;
  double thickness = 1.0;
  double targetGain = 1.0;
  double sigmaX = 1.0;
  int outerIterations = 1;
  int innerIterations = 1;
  double diffuseness = 0.0;
};

namespace qarv_cmdline {

inline std::string optionMessage(const char* option, const char* rule, double value) {
  std::ostringstream ss;
  ss << "The value of --" << option << " must be " << rule << " (it is " << value << ").";
  return ss.str();
}

inline bool positiveFiniteFloat(double v) {
  const float f = static_cast<float>(v);
  return std::isfinite(v) && std::isfinite(f) && f > 0.0f;
}

}  // namespace qarv_cmdline

// One message per refused value, naming the option; empty when every value
// can be used. Refused: fewer than one resolution level or a final resolution
// below 1; a thickness, target gain or sigma-x that is zero, negative or not
// finite (they divide: the gain constraint, the powers of sigma-x in the
// prior, the sigma-x estimate); iteration counts outside 1..65535 (the level
// records keep them in 16 bits); a diffuseness that is not finite.
inline std::vector<std::string> refusedOptionValues(const ReconstructionOptionValues& v) {
  using qarv_cmdline::optionMessage;
  using qarv_cmdline::positiveFiniteFloat;
  const char* positiveReal = "a finite number above 0 within single precision";
  const char* iterationRange = "a whole number from 1 to 65535";
  std::vector<std::string> refused;
  if (v.numResolutions < 1)
    refused.push_back(optionMessage("num_resolutions", "at least 1", v.numResolutions));
  if (v.finalResolution < 1)
    refused.push_back(optionMessage("final_resolution", "at least 1", v.finalResolution));
  if (!positiveFiniteFloat(v.thickness))
    refused.push_back(optionMessage("thickness", positiveReal, v.thickness));
  if (!positiveFiniteFloat(v.targetGain))
    refused.push_back(optionMessage("target_gain", positiveReal, v.targetGain));
  if (!positiveFiniteFloat(v.sigmaX))
    refused.push_back(optionMessage("sigma_x", positiveReal, v.sigmaX));
  if (v.outerIterations < 1 || v.outerIterations > 65535)
    refused.push_back(optionMessage("outer_iterations", iterationRange, v.outerIterations));
  if (v.innerIterations < 1 || v.innerIterations > 65535)
    refused.push_back(optionMessage("inner_iterations", iterationRange, v.innerIterations));
  if (!std::isfinite(v.diffuseness) || !std::isfinite(static_cast<float>(v.diffuseness)))
    refused.push_back(
        optionMessage("diffuseness", "a finite number within single precision", v.diffuseness));
  return refused;
}
