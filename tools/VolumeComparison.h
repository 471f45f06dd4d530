#pragma once

// Reading an MRC volume into doubles and comparing two volumes voxel by
// voxel, for the CompareVolumes tool and its tests.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "io/MRCReader.h"

namespace compare {

// A volume in file order: value (i, j, k) = column i, row j, section k at
// (k * ny + j) * nx + i.
struct Volume {
  int nx = 0, ny = 0, nz = 0;
  std::vector<double> values;

  double at(int i, int j, int k) const {
    return values[(static_cast<size_t>(k) * ny + j) * nx + i];
  }
};

// Reads the whole volume of an MRC file of mode 0 (unsigned 8-bit), 1, 2 or 6.
// On failure returns false with a message.
inline bool readVolume(const std::string& path, Volume* volume, std::string* error) {
  MRCReader::Pointer reader = MRCReader::create(true);
  const int result = reader->read(path);
  if (result < 0) {
    *error = "cannot read MRC file '" + path + "' (reader result " + std::to_string(result) + ")";
    return false;
  }
  const MRCHeader* header = reader->getHeader();
  if (header->nx <= 0 || header->ny <= 0 || header->nz <= 0) {
    *error = "MRC file '" + path + "' holds no voxels";
    return false;
  }
  volume->nx = header->nx;
  volume->ny = header->ny;
  volume->nz = header->nz;
  const size_t count = static_cast<size_t>(reader->getVoxelCount());
  volume->values.resize(count);
  const void* data = reader->getDataPointer();
  for (size_t n = 0; n < count; ++n) {
    switch (header->mode) {
      case 0:
        volume->values[n] = static_cast<const uint8_t*>(data)[n];
        break;
      case 1:
        volume->values[n] = static_cast<const int16_t*>(data)[n];
        break;
      case 2:
        volume->values[n] = static_cast<const float*>(data)[n];
        break;
      default:
        volume->values[n] = static_cast<const uint16_t*>(data)[n];
        break;
    }
  }
  return true;
}

// Where the reference b lies in a: a's voxel (i + offset[0], j + offset[1],
// k + offset[2]) is compared with b's voxel (i, j, k).
struct Alignment {
  int offset[3] = {0, 0, 0};
};

// b centred in a along every axis (a's size minus b's, halved towards zero;
// negative when a is the smaller one).
inline Alignment centredAlignment(const Volume& a, const Volume& b) {
  Alignment alignment;
  alignment.offset[0] = (a.nx - b.nx) / 2;
  alignment.offset[1] = (a.ny - b.ny) / 2;
  alignment.offset[2] = (a.nz - b.nz) / 2;
  return alignment;
}

struct Result {
  int64_t voxels = 0;  // voxels compared, those the two boxes share
  int box[3] = {0, 0, 0};
  double nrmse = 0.0;        // ||a - b|| / ||b||
  double scale = 0.0;        // s minimising ||s a - b||, = <a, b> / <a, a>
  double scaledNrmse = 0.0;  // ||s a - b|| / ||b||
  bool valid = false;        // false: no shared voxel, or ||b|| = 0
};

// Compares a and b over the voxels the two boxes share under the alignment;
// both norms are taken over those voxels only.
inline Result compareVolumes(const Volume& a, const Volume& b, const Alignment& alignment) {
  Result result;
  int lo[3], hi[3];
  const int na[3] = {a.nx, a.ny, a.nz}, nb[3] = {b.nx, b.ny, b.nz};
  for (int d = 0; d < 3; ++d) {
    lo[d] = std::max(0, -alignment.offset[d]);
    hi[d] = std::min(nb[d], na[d] - alignment.offset[d]);
    if (hi[d] <= lo[d]) return result;
    result.box[d] = hi[d] - lo[d];
  }
  double ab = 0.0, aa = 0.0, bb = 0.0, diff = 0.0;
  for (int k = lo[2]; k < hi[2]; ++k)
    for (int j = lo[1]; j < hi[1]; ++j)
      for (int i = lo[0]; i < hi[0]; ++i) {
        const double va =
            a.at(i + alignment.offset[0], j + alignment.offset[1], k + alignment.offset[2]);
        const double vb = b.at(i, j, k);
        ab += va * vb;
        aa += va * va;
        bb += vb * vb;
        diff += (va - vb) * (va - vb);
      }
  result.voxels = static_cast<int64_t>(result.box[0]) * result.box[1] * result.box[2];
  if (!(bb > 0.0)) return result;
  result.scale = aa > 0.0 ? ab / aa : 0.0;
  // ||s a - b||^2 = s^2 <a, a> - 2 s <a, b> + <b, b>; not below 0 in exact arithmetic.
  const double fitted = result.scale * result.scale * aa - 2.0 * result.scale * ab + bb;
  result.nrmse = std::sqrt(diff / bb);
  result.scaledNrmse = std::sqrt(std::max(0.0, fitted) / bb);
  result.valid = true;
  return result;
}

}  // namespace compare
