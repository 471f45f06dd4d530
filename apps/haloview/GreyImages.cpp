/*
 * Builds ARGB32 grey images from float and 16-bit section data through a display window. paintRows
 * walks the image's scan lines and takes each source row from a caller's row-offset function, so
 * one loop serves both the vertically flipped sections and the XZ plane with its section stride.
 * Float pixels go through floatLevel one by one, while 16-bit pixels look up their grey in a
 * WindowTable built once per image.
 */
#include "GreyImages.h"


namespace GreyImages {
namespace {

// Writes rows of grey pixels straight into the image's scan lines: image row
// r takes source row rowOf(r), whose pixel x lies at source[x].
template <typename T, typename RowOf, typename Colour>
QImage paintRows(const T* data, int width, int height, RowOf rowOf, Colour colour) {
  // Null data or a non-positive size gives a null image, the same result as a failed allocation
  // below.
  if (data == nullptr || width <= 0 || height <= 0) return QImage();
  QImage image(width, height, QImage::Format_ARGB32);
  if (image.isNull()) return image;
  for (int r = 0; r < height; ++r) {
    // An ARGB32 scan line holds one QRgb per pixel, so each line is written in place.
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(r));
    const T* source = data + rowOf(r);
    for (int x = 0; x < width; ++x) line[x] = colour(source[x]);
  }
  return image;
}

template <typename T>
QImage windowSlice(const T* data, int nx, int ny, float lo, float hi, bool signedPixels) {
  // Built once and shared by every pixel of the section.
  const WindowTable table(lo, hi, signedPixels);
  const size_t rowLength = static_cast<size_t>(nx);
  return paintRows(
      data, nx, ny, [&](int r) { return static_cast<size_t>(ny - 1 - r) * rowLength; },
      [&](T v) { return table.colour(v); });
}

}  // namespace

int floatLevel(float v, float lo, float hi) {
  // Equal ends make a step: v below lo is black and anything else is white, with no division by
  // zero.
  if (hi == lo) return v < lo ? 0 : 255;
  const float quotient = (v - lo) / (hi - lo);
  const double level = 255.0 * static_cast<double>(quotient);
  if (!(level >= 0.0)) return 0;  // also NaN
  if (level >= 255.0) return 255;
  // Example: lo 0, hi 10 and v 4 give a quotient of 0.4 and level 102.
  return static_cast<int>(level);
}

WindowTable::WindowTable(float lo, float hi, bool signedPixels) {
  const float typeMin = signedPixels ? -32768.0f : 0.0f;
  const float typeMax = signedPixels ? 32767.0f : 65535.0f;
  // A reversed or equal window, or a NaN end, becomes a step at lo.
  if (!(hi > lo)) {
    m_Step = true;
    m_StepAt = lo;
    return;
  }
  // The ends are clamped to the pixel type; for example, an unsigned window of -100 to 300 becomes
  // 0 to 300.
  if (!(lo >= typeMin)) lo = typeMin;
  if (!(hi <= typeMax)) hi = typeMax;
  if (!(hi > lo)) {
    // The whole window lies beyond the type's range.
    m_Step = true;
    m_StepAt = lo;
    return;
  }
  const float range = hi - lo;
  // Example: lo 0 and hi 300 give a range of 300 and n = 301 entries.
  const int n = static_cast<int>(range) + 1;
  m_Offset = static_cast<int>(lo);
  m_Entries.resize(static_cast<size_t>(n));
  QRgb previous = grey(0);
  for (int i = 0; i < n; ++i) {
    const float sampleValue = static_cast<float>(i) / static_cast<float>(n) * range + lo;
    const int sampleInt = static_cast<int>(sampleValue);
    // The sample is cast through the pixel type, so a value that wraps lands outside [lo, hi] and
    // repeats the previous grey. Example: entry 150 of 0 to 300 samples trunc(149.50) = 149, which
    // gives level trunc(126.65) = 126.
    const float s = signedPixels ? static_cast<float>(static_cast<int16_t>(sampleInt))
                                 : static_cast<float>(static_cast<uint16_t>(sampleInt));
    if (lo <= s && s <= hi) previous = grey(static_cast<int>(255.0f * (s - lo) / (hi - lo)));
    m_Entries[static_cast<size_t>(i)] = previous;
  }
}

QRgb WindowTable::colour(int v) const {
  if (m_Step) return grey(static_cast<float>(v) < m_StepAt ? 0 : 255);
  const long index = static_cast<long>(v) - m_Offset;
  // Values at or below the offset take the first entry and values past the table take the last
  // one, so pixels outside the window get the grey of the nearest end.
  if (index <= 0) return m_Entries.front();
  if (index >= static_cast<long>(m_Entries.size())) return m_Entries.back();
  return m_Entries[static_cast<size_t>(index)];
}

QImage floatSlice(const float* data, int nx, int ny, float lo, float hi) {
  const size_t rowLength = static_cast<size_t>(nx);
  return paintRows(
      data, nx, ny, [&](int r) { return static_cast<size_t>(ny - 1 - r) * rowLength; },
      [&](float v) { return grey(floatLevel(v, lo, hi)); });
}

QImage int16Slice(const int16_t* data, int nx, int ny, float lo, float hi) {
  return windowSlice(data, nx, ny, lo, hi, true);
}

QImage uint16Slice(const uint16_t* data, int nx, int ny, float lo, float hi) {
  return windowSlice(data, nx, ny, lo, hi, false);
}

QImage floatXZ(const float* data, int nx, int nz, size_t sectionStride, float lo, float hi) {
  // Row r reads section nz - 1 - r, stepping sectionStride between sections, so section 0 is the
  // bottom row, while x still advances one element at a time.
  return paintRows(
      data, nx, nz, [&](int r) { return static_cast<size_t>(nz - 1 - r) * sectionStride; },
      [&](float v) { return grey(floatLevel(v, lo, hi)); });
}

QImage int16XZ(const int16_t* data, int nx, int nz, size_t sectionStride, float lo, float hi) {
  // A signed table, as int16Slice builds for the same pixel type.
  const WindowTable table(lo, hi, true);
  return paintRows(
      data, nx, nz, [&](int r) { return static_cast<size_t>(nz - 1 - r) * sectionStride; },
      [&](int16_t v) { return table.colour(v); });
}

}  // namespace GreyImages
