#include "model/ComputeInitialOffsets.h"

#include <cmath>
#include <limits>
#include <new>
#include <sstream>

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
  for (uint64_t i = 0; i < nTheta; ++i) {
    double sum = 0.0;
    const double* view = counts + i * nR * nT;
    for (uint64_t k = 0; k < nR * nT; ++k) sum += view[k];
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
  const double b = (-m01 / D) * sumCY + (m00 / D) * sumY;
  const double roundingOfD = 16.0 * std::numeric_limits<double>::epsilon() * m00 * m11;
  if (!(D > roundingOfD) || !std::isfinite(b)) {
    setFailure(
        -1,
        "ComputeInitialOffsets: the offsets fit is singular or not finite (the views need at "
        "least two different tilt angles and finite counts)");
    return;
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
