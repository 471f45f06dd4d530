/*
 * Estimates the prior scale sigma-x from an MRC tilt series. execute first checks the header, the
 * gain, the thickness, the tilt count and the region. It then reads the region of each image in
 * turn and keeps one mean absolute deviation per image, using the templated helper for that
 * image's pixel type. Finally the deviations are scaled by the gain, the tilt cosine and the
 * thickness, then averaged. Failures and cancellation go through setFailure and return before
 * m_SigmaXEstimate is assigned, so it keeps its earlier value.
 */
#include "HAADF/SigmaXEstimation.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "common/Observer.h"
#include "io/MRCReader.h"

namespace {

// NaN and infinities fail isfinite, so they are refused along with zero and negative values.
bool positiveAndFinite(double v) {
  return std::isfinite(v) && v > 0.0;
}
}  // namespace

// Plain mode: m = (sum v_k) / n, MAD = (sum |v_k - m|) / n.
// Log mode with L = LogOffset: only the values with v_k + L > 0 take part, as
// ln(v_k + L), and both sums are still divided by the count n of all values.
template <typename T>
double SigmaXEstimation::meanAbsoluteDeviation(const T* values, size_t n) const {
  // An empty block gives 0 rather than dividing by zero.
  if (n == 0) return 0.0;
  const double count = static_cast<double>(n);
  double sum = 0.0;
  double deviation = 0.0;
  if (!m_UseLogTransform) {
    for (size_t k = 0; k < n; ++k) sum += static_cast<double>(values[k]);
    const double mean = sum / count;
    for (size_t k = 0; k < n; ++k) deviation += std::fabs(static_cast<double>(values[k]) - mean);
    return deviation / count;
  }
  for (size_t k = 0; k < n; ++k) {
    const double v = static_cast<double>(values[k]) + m_LogOffset;
    if (v > 0.0) sum += std::log(v);
  }
  // Example: values -2 and e - 1 with offset 1 give ln values of only e, so sum 1 and mean 1 / 2 =
  // 0.5.
  const double mean = sum / count;
  for (size_t k = 0; k < n; ++k) {
    const double v = static_cast<double>(values[k]) + m_LogOffset;
    if (v > 0.0) deviation += std::fabs(std::log(v) - mean);
  }
  // Only the log mode prints the mean and the deviation.
  const double mad = deviation / count;
  {
    std::ostringstream ss;
    ss << "Mean value = " << mean;
    tyqPrintLine(ss.str());
  }
  {
    std::ostringstream ss;
    ss << "Mean absolute deviation = " << mad;
    tyqPrintLine(ss.str());
  }
  return mad;
}

void SigmaXEstimation::execute() {
  MRCReader::Pointer reader = MRCReader::create(true);
  MRCHeaderHolder held;
  // A negative result from readHeader ends the estimate; the FEI headers are freed before
  // returning.
  if (reader->readHeader(m_InputFile, &held.header) < 0) {
    held.header.freeFeiHeaders();
    setFailure(-1, "Error reading the MRC input file", 0, kReportError);
    return;
  }
  const int nx = held.header.nx;
  const int ny = held.header.ny;
  const int nz = held.header.nz;

  if (!positiveAndFinite(m_TargetGain) || !positiveAndFinite(m_SampleThickness)) {
    std::ostringstream ss;
    ss << "The target gain (" << m_TargetGain << ") and the sample thickness (" << m_SampleThickness
       << ") must be finite numbers above 0 to estimate sigma-x";
    setFailure(-1, ss.str(), 0, kReportError);
    return;
  }
  if (nz <= 0 || m_Tilts.size() != static_cast<size_t>(nz)) {
    std::ostringstream ss;
    ss << "The tilt list holds " << m_Tilts.size() << " angles but the MRC input file holds " << nz
       << " images: one angle per image is needed to estimate sigma-x";
    setFailure(-1, ss.str(), 0, kReportError);
    return;
  }

  if (m_XStart < 0) m_XStart = 0;
  if (m_YStart < 0) m_YStart = 0;
  // An unset XEnd becomes nx because the x end is excluded, while an unset YEnd becomes ny - 1
  // because the y end is included.
  if (m_XEnd < 0) m_XEnd = nx;
  if (m_YEnd < 0) m_YEnd = ny - 1;
  // Example: with nx 512, XStart 0 and XEnd 512 pass; XEnd 513 or XStart 512 is refused.
  if (m_XEnd > nx || m_YEnd >= ny || m_XStart >= m_XEnd || m_YStart > m_YEnd) {
    std::ostringstream ss;
    ss << "The region x " << m_XStart << " to " << m_XEnd << " (end excluded), y " << m_YStart
       << " to " << m_YEnd << " (end included) does not lie inside the " << nx << " by " << ny
       << " images or holds no pixel";
    setFailure(-1, ss.str(), 0, kReportError);
    return;
  }
  // Pixel count of the region: e.g. x 10 to 20 and y 5 to 7 give 10 * 3 = 30 values.
  const size_t n =
      static_cast<size_t>(m_XEnd - m_XStart) * static_cast<size_t>(m_YEnd - m_YStart + 1);

  std::vector<double> deviations(static_cast<size_t>(nz), 0.0);
  for (int i = 0; i < nz; ++i) {
    // A cancel request (from another thread) ends the estimate before the
    // next image is read; no estimate is made.
    if (getCancel()) {
      held.header.freeFeiHeaders();
      // Progress is the share of images done before this one; e.g. image 3 of 12 reports 25.
      setFailure(kCancelled, "The sigma-x estimate was cancelled", static_cast<int>(100LL * i / nz),
                 kReportProgressMessage);
      return;
    }
    const int32_t voxelMin[3] = {m_XStart, m_YStart, i};
    const int32_t voxelMax[3] = {m_XEnd - 1, m_YEnd, i};
    // A failed read stops the loop; that image and the ones after it keep deviation 0 and still
    // enter the mean below.
    if (reader->read(m_InputFile, voxelMin, voxelMax) < 0) break;
    const void* data = reader->getDataPointer();
    // Modes 0, 1, 2 and 6 are read here as unsigned bytes, signed 16-bit, float and unsigned
    // 16-bit; any other mode leaves the image's deviation at 0.
    switch (reader->getDataMode()) {
      case 0:
        deviations[i] = meanAbsoluteDeviation(static_cast<const uint8_t*>(data), n);
        break;
      case 1:
        deviations[i] = meanAbsoluteDeviation(static_cast<const int16_t*>(data), n);
        break;
      case 2:
        deviations[i] = meanAbsoluteDeviation(static_cast<const float*>(data), n);
        break;
      case 6:
        deviations[i] = meanAbsoluteDeviation(static_cast<const uint16_t*>(data), n);
        break;
      default:
        break;
    }
    notify("Estimating Target Gain and Sigma X from Data. ", static_cast<int>(100LL * i / nz),
           kReportProgressMessage);
  }

  // S = sum_j (d_j / g) * cos(theta_j) / T, with the cosine in single
  // precision of the angle in radians; the estimate is S / nz.
  double sum = 0.0;
  for (int j = 0; j < nz; ++j) {
    deviations[j] /= m_TargetGain;
    // Degrees to radians by the single-precision factor for pi / 180; e.g. 60 degrees gives a
    // cosine of 0.5.
    const float radians = m_Tilts[j] * 0.017453292f;
    sum += deviations[j] * static_cast<double>(std::cos(radians)) / m_SampleThickness;
  }
  // Divides by nz, the count of all images, including any whose deviation stayed 0.
  m_SigmaXEstimate = sum / nz;

  held.header.freeFeiHeaders();
  notify("Estimating Target Gain and Sigma X Complete ", 100, kReportProgressMessage);
}
