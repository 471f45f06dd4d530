#include "model/ComputeInitialOffsets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <vector>

namespace {

// A value at or just below the first percentile of the n counts, which lie
// in [low, high]: the lower edge of the histogram bin (4096 bins) in which
// the cumulative count reaches n / 100.
double firstPercentile(const double* counts, uint64_t n, double low, double high) {
  const int bins = 4096;
  const double width = (high - low) / bins;
  if (!(width > 0.0)) return low;
  std::vector<uint64_t> histogram(bins, 0);
  for (uint64_t k = 0; k < n; ++k) {
    const double bin = std::floor((counts[k] - low) / width);
    ++histogram[static_cast<size_t>(std::min(std::max(bin, 0.0), double(bins - 1)))];
  }
  const uint64_t rank = std::max<uint64_t>(1, (n + 99) / 100);
  uint64_t cumulative = 0;
  for (int b = 0; b < bins; ++b) {
    cumulative += histogram[b];
    if (cumulative >= rank) return low + b * width;
  }
  return high;
}

}  // namespace

void ComputeInitialOffsets::execute() {
  if (!m_InitialOffset) {
    tyqPrintLine("ComputeInitialOffsets::execute() InitialOffset was NOT set.");
    return;
  }
  Sinogram::Pointer sinogram = getSinogram();
  if (!sinogram || !sinogram->counts) {
    setFailure(-1, "ComputeInitialOffsets: the Sinogram record or its counts were not set");
    return;
  }
  notify("GainsOffsetsCalculation Starting", 0, kReportMessage);

  const uint64_t nTheta = sinogram->N_theta;
  const uint64_t nR = sinogram->N_r;
  const uint64_t nT = sinogram->N_t;
  const double pi = 3.141592653589793;

  RealArray2Type::Pointer lsMatrix;
  try {
    const uint64_t dims[2] = {nTheta, 2};
    lsMatrix = RealArray2Type::create(dims, "LS_Matrix");
  } catch (const std::bad_alloc&) {
    setFailure(-1, "ComputeInitialOffsets: not enough memory for the least-squares matrix");
    return;
  }

  // Row i of the least-squares matrix A is (c_i, 1) with c_i = 1/cos(theta_i);
  // y_i is the mean count of view i. The normal equations are
  // M = A^T A = (sum c^2, sum c; sum c, N) and A^T y = (sum c y, sum y).
  double m00 = 0.0, m01 = 0.0, sumCY = 0.0, sumY = 0.0;
  const double* counts = sinogram->counts->data;
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  for (uint64_t i = 0; i < nTheta; ++i) {
    double sum = 0.0;
    const double* view = counts + i * nR * nT;
    for (uint64_t k = 0; k < nR * nT; ++k) {
      sum += view[k];
      lowest = std::min(lowest, view[k]);
      highest = std::max(highest, view[k]);
    }
    const double y = sum / static_cast<double>(nT * nR);
    const double c = 1.0 / std::cos(sinogram->angles[i] * pi / 180.0);
    lsMatrix->data[2 * i] = c;
    lsMatrix->data[2 * i + 1] = 1.0;
    m00 += c * c;
    m01 += c;
    sumCY += c * y;
    sumY += y;
  }
  const double m11 = static_cast<double>(nTheta);

  // (a, b) = M^-1 A^T y with D = M00 M11 - M01^2 and
  // M^-1 = (M11/D, -M01/D; -M01/D, M00/D); only the intercept b is kept.
  // D = N^2 var(c) is 0 when every view has the same angle; rounding of the
  // sums may leave a few ulps of M00 M11 instead, which count as 0 as well.
  const double D = m00 * m11 - m01 * m01;
  double b = (-m01 / D) * sumCY + (m00 / D) * sumY;
  const double roundingOfD = 16.0 * std::numeric_limits<double>::epsilon() * m00 * m11;
  if (!(D > roundingOfD) || !std::isfinite(b)) {
    setFailure(
        -1,
        "ComputeInitialOffsets: the offsets fit is singular or not finite (the views need at "
        "least two different tilt angles and finite counts)");
    return;
  }

  // With positive gains and a projection that is never negative, the
  // expected count of every measurement is at least the offset. The fit
  // above suits a film that covers the field at every tilt; a specimen that
  // lies inside the field keeps the mean of every view alike (a parallel
  // projection keeps its total), so the fit puts nearly the whole mean count
  // into b, far above the background. b is therefore kept at most at the
  // first percentile of all counts.
  const double ceiling = firstPercentile(counts, nTheta * nR * nT, lowest, highest);
  if (b > ceiling) {
    std::ostringstream text;
    text << "The fitted offset " << b
         << " exceeds the first percentile of the counts; the initial offset is set to it: "
         << ceiling;
    notify(text.str(), 0, kReportMessage);
    b = ceiling;
  }

  std::ostringstream buffer;
  for (uint64_t i = 0; i < m_InitialOffset->dims[0]; ++i) {
    m_InitialOffset->data[i] = b;
    buffer << "Tilt: " << i << "  Offset: " << b << "\n";
  }
  if (getVeryVerbose()) {
    std::string text = buffer.str();
    if (!text.empty()) text.pop_back();
    tyqPrintLine(text);
  }

  setErrorCondition(0);
  setErrorMessage("");
  notify("Done ComputeInitialOffsets", 0, kReportMessage);
}
