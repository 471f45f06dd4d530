#include "io/VolumeBox.h"

bool VolumeBox::liesIn(const RealVolumeType& volume) const {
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

bool volumeBoxIsWritable(const Geometry* geometry, const VolumeBox& box) {
  return geometry != nullptr && geometry->Object != nullptr && box.liesIn(*geometry->Object);
}
