#pragma once

// Reading and checking of command-line values shared by the console programs
// (ZeverOzazi and BrightFieldRecon): the comma-separated lists of the
// sub-volume and excluded-view options. Header only, so every program can use
// it without a library of its own. The values themselves are checked by the
// library (HAADF/ReconstructionChecks.h), which every front end shares.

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
