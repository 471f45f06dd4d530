#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/TomoFilter.h"

// Builds small MRC files byte by byte for the initialiser tests: a 1024-byte
// header, optionally an FEI extended header of one 128-byte record per image,
// and the voxels x fastest, then y, then z.
namespace initest {

// Value of voxel (x, y, z) of a test series: every voxel differs.
inline double seriesValue(int x, int y, int z) {
  return 100.0 * z + 10.0 * y + x + 0.5;
}

struct MrcSpec {
  MrcSpec() = default;
  MrcSpec(int32_t x, int32_t y, int32_t z, int32_t m = 2) : nx(x), ny(y), nz(z), mode(m) {}
  int32_t nx = 4, ny = 3, nz = 2;
  int32_t mode = 2;
  bool fei = false;
  float pixelSizeMetres = 0.0f;
  std::vector<float> tilts;  // FEI alpha tilts, one per image (optional)
};

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

template <typename T>
void appendVoxels(std::vector<uint8_t>& bytes, const MrcSpec& spec, double offset) {
  for (int z = 0; z < spec.nz; ++z)
    for (int y = 0; y < spec.ny; ++y)
      for (int x = 0; x < spec.nx; ++x) {
        const T v = static_cast<T>(seriesValue(x, y, z) + offset);
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &v, sizeof(T));
      }
}

// Writes the file. Mode 1 values are shifted down by 1000 (negative values),
// mode 6 up by 40000 (above the signed range); modes 0, 1 and 6 keep the
// whole part of the value.
inline void writeMrc(const std::string& path, const MrcSpec& spec) {
  std::vector<uint8_t> bytes(1024, 0);
  put<int32_t>(bytes, 0, spec.nx);
  put<int32_t>(bytes, 4, spec.ny);
  put<int32_t>(bytes, 8, spec.nz);
  put<int32_t>(bytes, 12, spec.mode);
  put<int32_t>(bytes, 64, 1);
  put<int32_t>(bytes, 68, 2);
  put<int32_t>(bytes, 72, 3);
  std::memcpy(bytes.data() + 208, "MAP ", 4);
  if (spec.fei) {
    put<int32_t>(bytes, 92, spec.nz * 128);
    put<int32_t>(bytes, 220, 1);
    std::memcpy(bytes.data() + 224, "Fei Company", 11);
    for (int z = 0; z < spec.nz; ++z) {
      std::vector<uint8_t> record(128, 0);
      put<float>(record, 0, z < static_cast<int>(spec.tilts.size()) ? spec.tilts[z] : 0.0f);
      put<float>(record, 44, spec.pixelSizeMetres);
      bytes.insert(bytes.end(), record.begin(), record.end());
    }
  }
  switch (spec.mode) {
    case 0:
      appendVoxels<uint8_t>(bytes, spec, 0.0);
      break;
    case 1:
      appendVoxels<int16_t>(bytes, spec, -1000.0);
      break;
    case 6:
      appendVoxels<uint16_t>(bytes, spec, 40000.0);
      break;
    default:
      appendVoxels<float>(bytes, spec, 0.0);
      break;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The value the test file holds at (x, y, z) for the mode, as read back.
inline double storedValue(int mode, int x, int y, int z) {
  const double v = seriesValue(x, y, z);
  switch (mode) {
    case 0:
      return static_cast<double>(static_cast<uint8_t>(v));
    case 1:
      return static_cast<double>(static_cast<int16_t>(v - 1000.0));
    case 6:
      return static_cast<double>(static_cast<uint16_t>(v + 40000.0));
    default:
      return static_cast<double>(static_cast<float>(v));
  }
}

// Runs a filter that already holds its records, with the observer added;
// returns what it printed and leaves its error condition and message.
struct FilterRun {
  int condition = 1;
  std::string errorMessage;
};
inline std::string runCaptured(TomoFilter& filter, Observer* observer, FilterRun* result) {
  filter.addObserver(observer);
  testing::internal::CaptureStdout();
  filter.execute();
  result->condition = filter.getErrorCondition();
  result->errorMessage = filter.getErrorMessage();
  return testing::internal::GetCapturedStdout();
}

}  // namespace initest
