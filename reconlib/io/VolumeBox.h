#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "common/TomoRecords.h"

// Running statistics of the values written. The minimum starts at +infinity
// and the maximum at 0 (not at the first value, so a box of negative values
// keeps a maximum of 0); the sum is kept in double precision.
struct VolumeStatistics {
  float minimum = std::numeric_limits<float>::infinity();
  float maximum = 0.0f;
  double sum = 0.0;
  uint64_t count = 0;
};

// A box of the reconstructed volume, ends exclusive, as the volume writers
// take it: x and y index the Object's second and third dimension, z its first.
struct VolumeBox {
  uint16_t xStart = 0;
  uint16_t xEnd = 0;
  uint16_t yStart = 0;
  uint16_t yEnd = 0;
  uint16_t zStart = 0;
  uint16_t zEnd = 0;

  uint64_t nx() const { return uint64_t(xEnd - xStart); }
  uint64_t ny() const { return uint64_t(yEnd - yStart); }
  uint64_t nz() const { return uint64_t(zEnd - zStart); }

  // A float buffer for one section ("temp slice data", [ny][nx]), or null
  // when it cannot be allocated.
  FloatArray2Type::Pointer makeSectionBuffer() const;

  // True when every end is at or above its start and within the volume.
  bool liesIn(const RealVolumeType& volume) const;

  // Copies section z of the box into out, rows y = yStart .. yEnd - 1 of the
  // values x = xStart .. xEnd - 1 (x fastest), each value Object[z][x][y]
  // converted to float. With statistics, every value v is compared as a
  // double: v > maximum makes maximum = float(v), minimum > v makes minimum =
  // float(v), and float(v) is added to the sum.
  void copySection(const RealVolumeType& volume, uint16_t z, float* out,
                   VolumeStatistics* statistics = nullptr) const;
};

// The size of one voxel of a written volume along x, y and z, in nanometres.
struct VoxelSize {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  // True when every size is finite and above 0.
  bool isUsable() const;
};

// The voxel size of a level's volume once the initial-volume initialiser has
// turned it into nanometres: delta_xz across the tilt axis (x) and along the
// thickness (z), delta_xy along the tilt axis (y). It is the series' pixel
// size times the level's voxel multiple.
VoxelSize levelVoxelSize(const TomoInputs& inputs);

// What keeps a box of the record's Object from being written: "" when it can
// be written, else "Geometry was Not Set" (no record or no Object) or "The box
// to write does not lie inside the volume".
std::string volumeBoxProblem(const Geometry* geometry, const VolumeBox& box);

// The six bounds of the box a writer writes, ends exclusive.
class VolumeBoxSetters {
 public:
  void setXStart(uint16_t v) { m_Box.xStart = v; }
  void setXEnd(uint16_t v) { m_Box.xEnd = v; }
  void setYStart(uint16_t v) { m_Box.yStart = v; }
  void setYEnd(uint16_t v) { m_Box.yEnd = v; }
  void setZStart(uint16_t v) { m_Box.zStart = v; }
  void setZEnd(uint16_t v) { m_Box.zEnd = v; }
  const VolumeBox& getBox() const { return m_Box; }

 protected:
  VolumeBox m_Box;
};
