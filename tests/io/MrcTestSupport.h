#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/TomoRecords.h"

// Helpers shared by the file-format tests: test volumes, raw file access and
// the independent Python reader.
namespace iotest {

// Value of voxel (z, x, y) in the test volumes: every voxel differs, some are
// negative and none is a whole number.
inline double voxelValue(uint64_t z, uint64_t x, uint64_t y) {
  return double(z) * 1000.0 + double(x) * 10.0 + double(y) * 0.25 - 7.125;
}

// A Geometry whose Object is [nz][nx][ny] filled with voxelValue.
inline Geometry::Pointer makeGeometry(uint16_t nz, uint16_t nx, uint16_t ny) {
  Geometry::Pointer g(new Geometry);
  const uint64_t dims[3] = {nz, nx, ny};
  g->Object = RealVolumeType::create(dims, "Geometry.Object");
  for (uint64_t z = 0; z < nz; ++z)
    for (uint64_t x = 0; x < nx; ++x)
      for (uint64_t y = 0; y < ny; ++y) g->Object->setValue(voxelValue(z, x, y), z, x, y);
  g->Nz = nz;
  g->Nx = nx;
  g->Ny = ny;
  g->LengthX = nx * 2.5;
  return g;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline bool fileExists(const std::string& path) {
  return std::ifstream(path).good();
}

template <typename T>
T loadLE(const std::vector<uint8_t>& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// Big-endian 32-bit float at the offset.
inline float loadBEFloat(const std::vector<uint8_t>& bytes, size_t offset) {
  uint8_t le[4] = {bytes[offset + 3], bytes[offset + 2], bytes[offset + 1], bytes[offset]};
  float v;
  std::memcpy(&v, le, 4);
  return v;
}

// Runs a Python program with the system's interpreter (which sees numpy and
// mrcfile) and returns what it printed; *status gets the exit status.
inline std::string runPython(const std::string& program, int* status) {
  const std::string command = std::string(QARV_TEST_PYTHON) + " -c '" + program + "' 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *status = ::pclose(pipe);
  return out;
}

}  // namespace iotest
