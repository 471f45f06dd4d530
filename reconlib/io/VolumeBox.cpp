/*
 * Helpers shared by the volume writers. liesIn and volumeBoxProblem check a box against the
 * Object's dims before copySection reads from it. copySection flattens one z section into floats,
 * and can gather statistics while it does. makeSectionBuffer allocates a buffer sized to match.
 */
#include "io/VolumeBox.h"

#include <cmath>
#include <new>

bool VoxelSize::isUsable() const {
  // The negated test also rejects NaN.
  for (double size : {x, y, z})
    if (!(std::isfinite(size) && size > 0.0)) return false;
  return true;
}

VoxelSize levelVoxelSize(const TomoInputs& inputs) {
  VoxelSize size;
  size.x = inputs.delta_xz;
  size.y = inputs.delta_xy;
  size.z = inputs.delta_xz;
  return size;
}

bool VolumeBox::liesIn(const RealVolumeType& volume) const {
  // dims[0] bounds z, dims[1] bounds x and dims[2] bounds y.
  return xStart <= xEnd && yStart <= yEnd && zStart <= zEnd && zEnd <= volume.dims[0] &&
         xEnd <= volume.dims[1] && yEnd <= volume.dims[2];
}

void VolumeBox::copySection(const RealVolumeType& volume, uint16_t z, float* out,
                            VolumeStatistics* statistics) const {
  const uint64_t nX = volume.dims[1];
  const uint64_t nY = volume.dims[2];
  const double* section = volume.data + uint64_t(z) * nX * nY;
  for (uint64_t y = yStart; y < yEnd; ++y) {
    for (uint64_t x = xStart; x < xEnd; ++x) {
      // Object is laid out [z][x][y] with y fastest. With nX 4 and nY 3, z 1, x 2, y 1 gives 12 +
      // 6 + 1 = 19.
      const double v = section[x * nY + y];
      const float f = static_cast<float>(v);
      *out++ = f;
      if (statistics != nullptr) {
        if (v > statistics->maximum) statistics->maximum = f;
        if (statistics->minimum > v) statistics->minimum = f;
        statistics->sum += f;
        ++statistics->count;
      }
    }
  }
}

std::string volumeBoxProblem(const Geometry* geometry, const VolumeBox& box) {
  if (geometry == nullptr || geometry->Object == nullptr) return "Geometry was Not Set";
  if (!box.liesIn(*geometry->Object)) return "The box to write does not lie inside the volume";
  return "";
}

FloatArray2Type::Pointer VolumeBox::makeSectionBuffer() const {
  try {
    const uint64_t dims[2] = {ny(), nx()};
    return FloatArray2Type::create(dims, "temp slice data");
  } catch (const std::bad_alloc&) {
    return FloatArray2Type::Pointer();
  }
}
