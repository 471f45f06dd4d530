#include "model/ComputeInitialOffsets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <vector>

namespace {

// The median of values (reordered); values must not be empty.
double medianOf(std::vector<double>& values) {
  const auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The darkest count level of the series, an estimate of the smallest
// expected count that noise, fill values and dead pixels do not pull down.
// Every detector column of every view (its N_t cells along the tilt axis) is
// reduced to its median: a dead pixel or a fill row moves a median by one
// rank at most, and the noise of a median is about 1.25 sigma / sqrt(N_t).
// Columns whose cells all hold one value (a fill band) carry no measurement
// and are left out. The first percentile of the medians lies about 2.3 noise
// widths of a median below the level it comes from, so those widths are added
// back. The noise sigma is that of the darkest tenth of the columns (counting
// noise grows with the count), from the differences of neighbouring cells
// along the tilt axis: their median absolute value, which the specimen's slow
// changes and a few dead pixels hardly move. A series of one slice has no
// such differences and no median over slices: its level is the plain first
// percentile. Returns +infinity for a series without cells.
double darkestLevel(const double* counts, uint64_t nTheta, uint64_t nR, uint64_t nT) {
  const uint64_t columns = nTheta * nR;
  std::vector<double> medianOfColumn(columns);
  std::vector<char> varies(columns);
  std::vector<double> column(nT);
  bool anyVaries = false;
  for (uint64_t c = 0; c < columns; ++c) {
    const double* cells = counts + c * nT;
    varies[c] = !std::all_of(cells, cells + nT, [&](double v) { return v == cells[0]; });
    anyVaries = anyVaries || varies[c];
    column.assign(cells, cells + nT);
    medianOfColumn[c] = medianOf(column);
  }
  // Leaving a column out can only raise the level, never take it below the
  // offset. A series without noise may hold only constant columns: all count.
  const auto kept = [&](uint64_t c) { return varies[c] || !anyVaries; };
  std::vector<double> medians;
  for (uint64_t c = 0; c < columns; ++c)
    if (kept(c)) medians.push_back(medianOfColumn[c]);
  if (medians.empty()) return std::numeric_limits<double>::infinity();

  const size_t tenth = (medians.size() - 1) / 10;
  std::nth_element(medians.begin(), medians.begin() + tenth, medians.end());
  const double darkTenth = medians[tenth];
  const size_t first = (medians.size() - 1) / 100;
  std::nth_element(medians.begin(), medians.begin() + first, medians.begin() + tenth + 1);
  double level = medians[first];

  // At most about a million differences enter the noise estimate.
  const uint64_t stride = std::max<uint64_t>(1, columns * nT / 10 / 1000000);
  std::vector<double> differences;
  uint64_t darkColumns = 0;
  for (uint64_t c = 0; c < columns; ++c) {
    if (!kept(c) || !(medianOfColumn[c] <= darkTenth) || darkColumns++ % stride != 0) continue;
    const double* cells = counts + c * nT;
    for (uint64_t t = 1; t < nT; ++t) differences.push_back(std::fabs(cells[t] - cells[t - 1]));
  }
  if (!differences.empty()) {
    // |difference| of two cells with noise sigma: median 0.6745 sqrt(2) sigma.
    const double sigma = medianOf(differences) / (0.6745 * std::sqrt(2.0));
    level += 2.326 * 1.2533 * sigma / std::sqrt(static_cast<double>(nT));
  }
  return level;
}

}  // namespace

const char* const kSingularOffsetFitMessage =
    "the offsets fit is singular or not finite (the views need at least two different tilt "
    "angles and finite counts)";

// D = N^2 var(c) is 0 when every view has the same 1/cos(theta); rounding of
// the sums may leave a few ulps of M00 M11 instead, which count as 0 as well.
bool offsetFitIsSingular(double m00, double m01, double m11) {
  const double D = m00 * m11 - m01 * m01;
  const double roundingOfD = 16.0 * std::numeric_limits<double>::epsilon() * m00 * m11;
  return !(D > roundingOfD);
}

bool offsetFitIsSingular(const std::vector<double>& anglesDegrees) {
  const double pi = 3.141592653589793;
  double m00 = 0.0, m01 = 0.0;
  for (double angle : anglesDegrees) {
    const double c = 1.0 / std::cos(angle * pi / 180.0);
    m00 += c * c;
    m01 += c;
  }
  return offsetFitIsSingular(m00, m01, static_cast<double>(anglesDegrees.size()));
}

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
  const double D = m00 * m11 - m01 * m01;
  double b = (-m01 / D) * sumCY + (m00 / D) * sumY;
  if (offsetFitIsSingular(m00, m01, m11) || !std::isfinite(b)) {
    setFailure(-1, std::string("ComputeInitialOffsets: ") + kSingularOffsetFitMessage);
    return;
  }

  // Every expected count is at least the offset (positive gains, a
  // projection that is never negative). The fit suits a film that covers the
  // field at every tilt; a specimen that lies inside the field, or a slab
  // whose edges the tilted views see, keeps the view means alike, and the fit
  // then puts nearly the whole mean count into b. b is therefore kept at most
  // at the darkest level of the counts.
  double level;
  try {
    level = darkestLevel(counts, nTheta, nR, nT);
  } catch (const std::bad_alloc&) {
    setFailure(-1, "ComputeInitialOffsets: not enough memory for the darkest level of the counts");
    return;
  }
  if (b > level) {
    std::ostringstream text;
    text << "The fitted offset " << b << " lies above the darkest level of the counts; the "
         << "initial offset is set to it: " << level;
    notify(text.str(), 0, kReportMessage);
    b = level;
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
