#pragma once

#include <QtGui/QImage>
#include <cstddef>
#include <cstdint>
#include <vector>

// Turns MRC pixel values into opaque grey images (red = green = blue, alpha
// 255) through a display window [lo, hi]. Values outside the window take the
// grey of the nearest end; a window whose minimum equals its maximum shows a
// step: black below it, white from it on.
namespace GreyImages {

inline QRgb grey(int level) { return qRgb(level, level, level); }

// The grey level of a float value: trunc(255 * (v - lo) / (hi - lo)), the
// quotient in single and the product in double precision, limited to 0..255.
// NaN values are black.
int floatLevel(float v, float lo, float hi);

// The grey table of 16-bit files over a window. Entry i stands for the sample
// s = trunc(i / n * range + lo) with range = hi - lo and n = trunc(range) + 1
// entries, and has the level trunc(255 * (s - lo) / (hi - lo)); an entry whose
// sample lies outside the window repeats the entry before it (black for the
// first). A pixel value v takes entry v - trunc(lo), the nearest end outside
// the table. Window ends beyond the pixel type's range are brought to it, so
// the table never holds more than 65536 entries.
class WindowTable {
 public:
  WindowTable(float lo, float hi, bool signedPixels);
  QRgb colour(int v) const;
  size_t size() const { return m_Entries.size(); }

 private:
  std::vector<QRgb> m_Entries;
  int m_Offset = 0;
  bool m_Step = false;
  float m_StepAt = 0.0f;
};

// A section of nx x ny pixels (x fastest) as an image flipped vertically: row
// r of the image shows data row ny - 1 - r, so the file's first row is at the
// bottom. Null when the image cannot be allocated.
QImage floatSlice(const float* data, int nx, int ny, float lo, float hi);
QImage int16Slice(const int16_t* data, int nx, int ny, float lo, float hi);
QImage uint16Slice(const uint16_t* data, int nx, int ny, float lo, float hi);

// The XZ plane of a volume: pixel (x, z) shows data[x + sectionStride * z],
// section 0 in the bottom row of the image.
QImage floatXZ(const float* data, int nx, int nz, size_t sectionStride, float lo, float hi);
QImage int16XZ(const int16_t* data, int nx, int nz, size_t sectionStride, float lo, float hi);

}  // namespace GreyImages
