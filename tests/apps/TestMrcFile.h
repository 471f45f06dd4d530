#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/MRCHeader.h"

// Writes a small MRC file byte by byte, independent of the library's writer:
// the 1024-byte header, one FEI record per image when angles are given (label
// 0 then names the microscope maker), and the voxels as given (x fastest).
template <typename T>
bool writeTestMrc(const std::string& path, int nx, int ny, int nz, int mode,
                  const std::vector<T>& voxels, const std::vector<float>& aTilts = {},
                  const std::vector<float>& bTilts = {}, float pixelSizeMetres = 1e-9f) {
  MRCHeader header;
  std::memset(static_cast<void*>(&header), 0, sizeof(header));
  header.nx = nx;
  header.ny = ny;
  header.nz = nz;
  header.mode = mode;
  header.mx = nx;
  header.my = ny;
  header.mz = nz;
  header.xlen = static_cast<float>(nx);
  header.ylen = static_cast<float>(ny);
  header.zlen = static_cast<float>(nz);
  header.alpha = header.beta = header.gamma = 90.0f;
  header.mapc = 1;
  header.mapr = 2;
  header.maps = 3;
  std::memcpy(header.map, "MAP ", 4);
  header.machst[0] = 0x44;
  header.machst[1] = 0x41;
  const bool fei = !aTilts.empty();
  std::vector<FEIHeader> records;
  if (fei) {
    header.next = nz * kFEIHeaderRecordSize;
    header.nlabl = 1;
    std::strcpy(header.labels[0], "Fei Company (C) Copyright 2003");
    records.resize(static_cast<size_t>(nz));
    std::memset(static_cast<void*>(records.data()), 0, records.size() * sizeof(FEIHeader));
    for (int i = 0; i < nz; ++i) {
      records[i].a_tilt = i < static_cast<int>(aTilts.size()) ? aTilts[i] : 0.0f;
      records[i].b_tilt = i < static_cast<int>(bTilts.size()) ? bTilts[i] : 0.0f;
      records[i].pixel_size = pixelSizeMetres;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(&header), kMRCHeaderSize);
  if (fei) {
    out.write(reinterpret_cast<const char*>(records.data()),
              static_cast<std::streamsize>(records.size() * sizeof(FEIHeader)));
  }
  out.write(reinterpret_cast<const char*>(voxels.data()),
            static_cast<std::streamsize>(voxels.size() * sizeof(T)));
  return static_cast<bool>(out);
}

// count counts about `level` that vary a little (by up to 0.4 % of it):
// a series with some signal, which every run needs.
inline std::vector<float> nearlyFlat(size_t count, float level) {
  std::vector<float> counts(count);
  for (size_t k = 0; k < count; ++k) counts[k] = level * (1.0f + 0.001f * static_cast<float>(k % 5));
  return counts;
}

// Cuts the extended header of a file written by writeTestMrc to the given
// number of bytes (fewer than its FEI records need), keeping the voxels.
inline bool cutExtendedHeader(const std::string& path, int32_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int32_t next = 0;
  if (file.size() < kMRCHeaderSize) return false;
  std::memcpy(&next, file.data() + offsetof(MRCHeader, next), sizeof next);
  if (bytes < 0 || bytes > next) return false;
  file.erase(kMRCHeaderSize + static_cast<size_t>(bytes), static_cast<size_t>(next - bytes));
  std::memcpy(&file[offsetof(MRCHeader, next)], &bytes, sizeof bytes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}
