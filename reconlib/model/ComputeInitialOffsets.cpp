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

// The p-quantile of the standard normal distribution, 0 < p < 1 (Newton's
// method on the distribution function from z = 0).
double normalQuantile(double p) {
  double z = 0.0;
  for (int k = 0; k < 50; ++k) {
    const double density = std::exp(-0.5 * z * z) / std::sqrt(2.0 * 3.141592653589793);
    const double step = (0.5 * std::erfc(-z / std::sqrt(2.0)) - p) / density;
    z -= step;
    if (std::fabs(step) < 1e-10) break;
  }
  return z;
}

// The darkest count level of a set of detector columns, an estimate of the
// smallest expected count that noise, fill values and dead pixels do not pull
// down. Every column (its N_t cells along the tilt axis) is reduced to its
// median: a dead pixel or a fill row moves a median by one rank at most, and
// the noise of a median is about 1.25 sigma / sqrt(N_t). Columns whose cells
// all hold one value (a fill band) carry no measurement and are left out
// (keep[c] is 0). The first percentile of the medians lies some noise widths
// of a median below the level it comes from (the expected rank of that
// percentile among n normal values: about 2.3 widths for many columns, fewer
// for the few columns of one view), so those widths are added back. The
// noise sigma is that of the darkest tenth of the columns (counting noise
// grows with the count), from the differences of neighbouring cells along
// the tilt axis: their median absolute value, which the specimen's slow
// changes and a few dead pixels hardly move. A series of one slice has no
// such differences and no median over slices: its level is the plain first
// percentile. Returns +infinity for a set without kept columns. width, when
// given, receives the noise width of a median (0 without differences).
// shift, when given, holds one value per view of columnsPerView columns that
// is taken off every median of that view's columns (a drift of the offsets
// taken out), which moves neither the noise nor the choice of the columns
// within a view. The vectors are work space, kept by the caller between calls.
struct LevelWork {
  std::vector<double> medianOfColumn, medians, column, differences, halves;
  std::vector<uint64_t> dark;
};

// The noise of a column median as the counts are, whatever their
// distribution (Poisson counts of a few quanta, integers of an int16 file):
// the medians of the even and of the odd cells of a column differ by about
// twice the noise of the median of all its cells (each half has half the
// cells, so twice the variance). Over the given columns, the root mean square
// of those differences, the largest fifth left out (a column that the edge of
// a specimen crosses along the tilt axis differs far more), is brought to the
// normal sigma it comes from (0.6616 of it stays) and halved. Counts that
// come in steps (quanta of a low dose, integers) give medians and darkest
// levels that move by whole steps: the noise is at least the typical step
// between the distinct values of those columns' cells (the median gap), so
// that a level that flickers by a step between views does not count as
// offsets that differ. A rule from the normal distribution
// (1.25 sigma / sqrt(N_t)) misses those steps and took such medians at half
// their noise. Needs N_t >= 4; 0 without columns.
double noiseOfColumnMedian(const double* counts, const std::vector<uint64_t>& columns, uint64_t nT,
                           LevelWork& work) {
  if (nT < 4 || columns.empty()) return 0.0;
  work.halves.clear();
  work.differences.clear();
  for (uint64_t c : columns) {
    const double* cells = counts + c * nT;
    work.differences.insert(work.differences.end(), cells, cells + nT);
    double half[2];
    for (uint64_t parity = 0; parity < 2; ++parity) {
      work.column.clear();
      for (uint64_t t = parity; t < nT; t += 2) work.column.push_back(cells[t]);
      half[parity] = medianOf(work.column);
    }
    work.halves.push_back(std::fabs(half[0] - half[1]));
  }
  std::sort(work.halves.begin(), work.halves.end());
  const size_t kept = std::max<size_t>(1, (work.halves.size() * 4 + 4) / 5);
  double sum = 0.0;
  for (size_t k = 0; k < kept; ++k) sum += work.halves[k] * work.halves[k];
  const double noise = std::sqrt(sum / static_cast<double>(kept)) / 0.6616 / 2.0;

  // The typical step between the distinct values of the cells.
  std::vector<double>& values = work.differences;
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (values.size() < 2) return noise;
  for (size_t k = 0; k + 1 < values.size(); ++k) values[k] = values[k + 1] - values[k];
  values.pop_back();
  return std::max(noise, medianOf(values));
}

double darkestLevel(const double* counts, const char* keep, uint64_t columns, uint64_t nT,
                    LevelWork& work, double* width = nullptr, double* medianNoise = nullptr,
                    const std::vector<double>* shift = nullptr, uint64_t columnsPerView = 1) {
  if (width != nullptr) *width = 0.0;
  if (medianNoise != nullptr) *medianNoise = 0.0;
  work.medianOfColumn.resize(columns);
  work.medians.clear();
  for (uint64_t c = 0; c < columns; ++c) {
    if (!keep[c]) continue;
    const double* cells = counts + c * nT;
    work.column.assign(cells, cells + nT);
    work.medianOfColumn[c] = medianOf(work.column);
    if (shift != nullptr) work.medianOfColumn[c] -= (*shift)[c / columnsPerView];
    work.medians.push_back(work.medianOfColumn[c]);
  }
  std::vector<double>& medians = work.medians;
  if (medians.empty()) return std::numeric_limits<double>::infinity();

  const size_t tenth = (medians.size() - 1) / 10;
  std::nth_element(medians.begin(), medians.begin() + tenth, medians.end());
  const double darkTenth = medians[tenth];
  const size_t first = (medians.size() - 1) / 100;
  std::nth_element(medians.begin(), medians.begin() + first, medians.begin() + tenth + 1);
  double level = medians[first];

  // At most about a million differences enter the noise estimate.
  const uint64_t stride = std::max<uint64_t>(1, columns * nT / 10 / 1000000);
  work.differences.clear();
  std::vector<uint64_t>& dark = work.dark;
  dark.clear();
  uint64_t darkColumns = 0;
  for (uint64_t c = 0; c < columns; ++c) {
    if (!keep[c] || !(work.medianOfColumn[c] <= darkTenth) || darkColumns++ % stride != 0) continue;
    const double* cells = counts + c * nT;
    for (uint64_t t = 1; t < nT; ++t)
      work.differences.push_back(std::fabs(cells[t] - cells[t - 1]));
    if (medianNoise != nullptr) dark.push_back(c);
  }
  if (!work.differences.empty()) {
    // |difference| of two cells with noise sigma: median 0.6745 sqrt(2) sigma.
    const double sigma = medianOf(work.differences) / (0.6745 * std::sqrt(2.0));
    const double widthOfMedian = 1.2533 * sigma / std::sqrt(static_cast<double>(nT));
    level -= normalQuantile((first + 0.625) / (medians.size() + 0.25)) * widthOfMedian;
    if (width != nullptr) *width = widthOfMedian;
    if (medianNoise != nullptr)
      *medianNoise = nT >= 4 ? noiseOfColumnMedian(counts, dark, nT, work) : widthOfMedian;
  }
  return level;
}

// Which columns of the series carry a measurement: those whose cells are not
// all one value. A series without noise may hold only constant columns: then
// all count. Leaving a column out can only raise a level, never take it below
// the offset.
std::vector<char> measuredColumns(const double* counts, uint64_t columns, uint64_t nT) {
  std::vector<char> varies(columns);
  bool anyVaries = false;
  for (uint64_t c = 0; c < columns; ++c) {
    const double* cells = counts + c * nT;
    varies[c] = !std::all_of(cells, cells + nT, [&](double v) { return v == cells[0]; });
    anyVaries = anyVaries || varies[c];
  }
  if (!anyVaries) std::fill(varies.begin(), varies.end(), 1);
  return varies;
}

// How much the levels of views next to each other in tilt scatter: the
// robust spread (1.4826 times the median absolute value, a normal sigma) of
// the departures of every level from the median of the levels of the two
// views on either side of it in the order of the tilt angles (the view itself
// left out, so that a level that alternates between two values shows as
// well). The specimen's share of a view's darkest columns changes slowly with
// the tilt and hardly enters it; offsets that differ from one exposure to the
// next enter it in full. Every departure is taken in units of the noise of
// the noisiest level it compares (unit[i] per view, over the view and its
// neighbours): counting noise grows with the count, so the level of a view
// that the specimen brightens is noisier than that of a view where it shows
// little, and a series of few views far apart in tilt puts its brightest
// views next to much darker ones. Only views with a level (finite)
// take part; fewer than five give 0.
double scatterOfNeighbours(const std::vector<double>& angles, const std::vector<double>& level,
                           const std::vector<double>& unit) {
  std::vector<size_t> order;
  for (size_t i = 0; i < level.size(); ++i)
    if (std::isfinite(level[i])) order.push_back(i);
  if (order.size() < 5) return 0.0;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return angles[x] < angles[y]; });
  std::vector<double> departures, window;
  for (size_t k = 0; k < order.size(); ++k) {
    window.clear();
    double scale = unit[order[k]];
    for (size_t j = k >= 2 ? k - 2 : 0; j <= k + 2 && j < order.size(); ++j) {
      if (j != k) window.push_back(level[order[j]]);
      scale = std::max(scale, unit[order[j]]);
    }
    // The middle of an even count is the mean of the two middle values.
    std::sort(window.begin(), window.end());
    const size_t half = window.size() / 2;
    const double middle =
        window.size() % 2 == 1 ? window[half] : 0.5 * (window[half - 1] + window[half]);
    departures.push_back(std::fabs(level[order[k]] - middle) / scale);
  }
  return 1.4826 * medianOf(departures);
}

// A drift of the offsets over the series: a trend of the views' darkest
// levels that is linear in the tilt angle. The specimen's share of a view's
// darkest columns grows with the path through it, as 1/cos(theta), the same
// at +theta and -theta; a dark level that drifts during the acquisition
// rises or falls from one end of the series to the other. The levels are
// fitted as alpha + beta (theta - mean theta) + gamma (1/cos(theta) - its
// mean) by least squares, then again without the views that lie more than
// four noise widths off the fit (a spike on one view, a view whose level
// jumps), twice. The noise width of a level is the larger of the robust
// spread of the kept views about the fit and the noise of a column median.
// The drift counts when beta stands out of that noise (more than five
// standard errors) and the trend moves the level over the series by more
// than twice the noise of a column median, the test for offsets that differ
// between views. Fewer than five views with a level, or angles that cannot
// tell the trend from 1/cos, give no drift.
struct Drift {
  bool fitted = false;  // the fit was made (its trend below is known)
  bool found = false;   // and its slope counts as a drift
  double slope = 0.0;   // change of the offset per degree
  double centre = 0.0;  // mean angle of the views kept in the fit
  double change = 0.0;  // slope times the angle range of the views with a level
  double level = 0.0, curve = 0.0, meanPath = 0.0;  // alpha, gamma, mean 1/cos

  // The fitted trend of the darkest levels at the given angle (degrees).
  double trendAt(double angle) const {
    return level + slope * (angle - centre) +
           curve * (1.0 / std::cos(angle * 3.141592653589793 / 180.0) - meanPath);
  }
};

Drift driftOfLevels(const std::vector<double>& angles, const std::vector<double>& level,
                    double noise) {
  Drift drift;
  const double pi = 3.141592653589793;
  std::vector<size_t> views;
  for (size_t i = 0; i < level.size(); ++i)
    if (std::isfinite(level[i])) views.push_back(i);
  if (views.size() < 5 || !(noise > 0.0)) return drift;
  double low = angles[views[0]], high = low;
  for (size_t i : views) {
    low = std::min(low, angles[i]);
    high = std::max(high, angles[i]);
  }
  std::vector<char> kept(level.size(), 0);
  for (size_t i : views) kept[i] = 1;
  std::vector<double> residuals;
  double slope = 0.0, centre = 0.0, spread = noise, slopeVariance = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
    // Centred regressors x = theta - mean, z = 1/cos - mean: the normal
    // equations of the slopes separate from the intercept.
    double n = 0.0, meanX = 0.0, meanZ = 0.0, meanY = 0.0;
    for (size_t i : views) {
      if (!kept[i]) continue;
      n += 1.0;
      meanX += angles[i];
      meanZ += 1.0 / std::cos(angles[i] * pi / 180.0);
      meanY += level[i];
    }
    if (n < 5.0) return drift;
    meanX /= n;
    meanZ /= n;
    meanY /= n;
    double sxx = 0.0, sxz = 0.0, szz = 0.0, sxy = 0.0, szy = 0.0;
    for (size_t i : views) {
      if (!kept[i]) continue;
      const double x = angles[i] - meanX, z = 1.0 / std::cos(angles[i] * pi / 180.0) - meanZ;
      const double y = level[i] - meanY;
      sxx += x * x;
      sxz += x * z;
      szz += z * z;
      sxy += x * y;
      szy += z * y;
    }
    const double det = sxx * szz - sxz * sxz;
    if (!(det > 1e-9 * sxx * szz)) return drift;
    slope = (szz * sxy - sxz * szy) / det;
    const double curve = (sxx * szy - sxz * sxy) / det;
    centre = meanX;
    drift.level = meanY;
    drift.curve = curve;
    drift.meanPath = meanZ;
    slopeVariance = szz / det;
    residuals.clear();
    std::vector<double> offFit(level.size(), 0.0);
    for (size_t i : views) {
      const double x = angles[i] - meanX, z = 1.0 / std::cos(angles[i] * pi / 180.0) - meanZ;
      offFit[i] = std::fabs(level[i] - meanY - slope * x - curve * z);
      if (kept[i]) residuals.push_back(offFit[i]);
    }
    spread = std::max(noise, 1.4826 * medianOf(residuals));
    for (size_t i : views) kept[i] = offFit[i] <= 4.0 * spread;
  }
  drift.fitted = true;
  drift.slope = slope;
  drift.centre = centre;
  drift.change = slope * (high - low);
  drift.found = std::fabs(slope) > 5.0 * spread * std::sqrt(slopeVariance) &&
                std::fabs(drift.change) > 2.0 * noise;
  return drift;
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
  // 1/cos depends on the magnitude of the tilt alone.
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  for (double angle : anglesDegrees) {
    lowest = std::min(lowest, std::fabs(angle));
    highest = std::max(highest, std::fabs(angle));
  }
  if (!(highest - lowest > kSameTiltDegrees)) return true;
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
  std::vector<double> viewMeans(nTheta);
  for (uint64_t i = 0; i < nTheta; ++i) {
    double sum = 0.0;
    const double* view = counts + i * nR * nT;
    for (uint64_t k = 0; k < nR * nT; ++k) sum += view[k];
    const double y = sum / static_cast<double>(nT * nR);
    const double c = 1.0 / std::cos(sinogram->angles[i] * pi / 180.0);
    lsMatrix->data[2 * i] = c;
    lsMatrix->data[2 * i + 1] = 1.0;
    viewMeans[i] = y;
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
  const std::vector<double> angles(sinogram->angles.begin(),
                                   sinogram->angles.begin() + static_cast<std::ptrdiff_t>(nTheta));
  if (offsetFitIsSingular(m00, m01, m11) || offsetFitIsSingular(angles) || !std::isfinite(b)) {
    setFailure(-1, std::string("ComputeInitialOffsets: ") + kSingularOffsetFitMessage);
    return;
  }

  // Every expected count is at least the offset (positive gains, a
  // projection that is never negative). The fit suits a film that covers the
  // field at every tilt; a specimen that lies inside the field, or a slab
  // whose edges the tilted views see, keeps the view means alike, and the fit
  // then puts nearly the whole mean count into b. b is therefore kept at most
  // at the darkest level of the counts: with one offset for every view, that
  // of the whole series, the level of the view where the specimen shows
  // least. When the offsets differ from one view to the next (a detector
  // level that jumps between exposures), the darkest level of the whole
  // series lies near the darkest view's offset and would pull every view
  // down to it; each view is then kept at most at its own darkest level. The
  // offsets count as differing when the darkest levels of neighbouring views
  // scatter by more than twice the noise of a column median, measured from
  // the counts as they are; the specimen's share of those levels changes
  // slowly with the tilt and stays well below that. A dark level that drifts
  // over the series hardly scatters between neighbours but would, bounded by
  // one level, pull the views at the far end of the drift down to the level
  // of the near end: where the views' darkest levels follow a trend linear in
  // the tilt angle beside the specimen's 1/cos(theta) (driftOfLevels), that
  // trend is taken out of the view means before the fit and out of the
  // medians of the darkest level, and every view's initial offset follows it.
  // (An offset that grows as 1/cos(theta) cannot be told from a layer of the
  // specimen.) A view without a measured column takes the median of the other
  // views' levels. A series of one column or one slice per view (the
  // bright-field model's view means) has no such levels or no noise width:
  // one level bounds every view and no drift is followed.
  std::vector<double> offsets(nTheta, b);
  std::ostringstream lowered;
  try {
    const std::vector<char> keep = measuredColumns(counts, nTheta * nR, nT);
    LevelWork work;
    std::vector<double> level(nTheta), known, medianNoises, viewNoise(nTheta, 0.0);
    std::vector<double> shift(nTheta, 0.0);
    bool perView = false;
    double scatter = 0.0, noise = 0.0;
    Drift drift;
    if (nR > 1 && nT > 1) {
      for (uint64_t i = 0; i < nTheta; ++i) {
        double medianNoise = 0.0;
        level[i] = darkestLevel(counts + i * nR * nT, keep.data() + i * nR, nR, nT, work, nullptr,
                                &medianNoise);
        viewNoise[i] = medianNoise;
        if (std::isfinite(level[i])) {
          known.push_back(level[i]);
          medianNoises.push_back(medianNoise);
        }
      }
      noise = medianNoises.empty() ? 0.0 : medianOf(medianNoises);
      // The noise of each view's level, never below that of the series (a
      // view whose darkest columns barely vary says little about its noise).
      for (double& n : viewNoise) n = noise > 0.0 ? std::max(n, noise) : 1.0;
      drift = driftOfLevels(sinogram->angles, level, noise);
      // The scatter between neighbours is taken of the levels and of their
      // departures from the fitted trend, and the smaller counts: the
      // specimen's 1/cos(theta) share bends between tilts far apart (a film
      // seen at 15 tilts) by more than the noise of a level, which the trend
      // takes out, while a specimen whose darkest level the trend does not
      // follow (the edges of a slab seen at few tilts) leaves departures
      // from it that the neighbours follow. Offsets that differ between
      // exposures scatter in both.
      // Both come in units of the views' noise and are brought back to that
      // of the series.
      scatter = scatterOfNeighbours(sinogram->angles, level, viewNoise);
      if (drift.fitted) {
        std::vector<double> departures = level;
        for (uint64_t i = 0; i < nTheta; ++i)
          if (std::isfinite(level[i])) departures[i] = level[i] - drift.trendAt(sinogram->angles[i]);
        scatter = std::min(scatter, scatterOfNeighbours(sinogram->angles, departures, viewNoise));
      }
      if (noise > 0.0) scatter *= noise;
      perView = noise > 0.0 && scatter > 2.0 * noise;
    }
    if (drift.found) {
      // The fit of the view means with the drift taken out.
      double driftCY = 0.0, driftY = 0.0;
      for (uint64_t i = 0; i < nTheta; ++i) {
        shift[i] = drift.slope * (sinogram->angles[i] - drift.centre);
        const double c = 1.0 / std::cos(sinogram->angles[i] * pi / 180.0);
        driftCY += c * (viewMeans[i] - shift[i]);
        driftY += viewMeans[i] - shift[i];
      }
      b = (-m01 / D) * driftCY + (m00 / D) * driftY;
      for (uint64_t i = 0; i < nTheta; ++i) offsets[i] = b + shift[i];
    }
    if (perView) {
      const double typical = medianOf(known);
      uint64_t count = 0;
      double sum = 0.0;
      for (uint64_t i = 0; i < nTheta; ++i) {
        const double bound = std::isfinite(level[i]) ? level[i] : typical;
        if (offsets[i] > bound) {
          offsets[i] = bound;
          ++count;
        }
        sum += offsets[i];
      }
      lowered << "The offsets differ between the views (the darkest levels of neighbouring "
              << "views scatter by " << scatter << ", " << scatter / noise
              << " times the noise of a column median)";
      if (count > 0)
        lowered << "; the fitted offset " << b << " lies above the darkest level of the counts "
                << "in " << count << " of " << nTheta << " views, which start at their own "
                << "darkest level (the mean initial offset is " << sum / static_cast<double>(nTheta)
                << ")";
    } else {
      const double all = darkestLevel(counts, keep.data(), nTheta * nR, nT, work, nullptr,
                                      nullptr, drift.found ? &shift : nullptr, nR);
      if (b > all) {
        lowered << "The fitted offset " << b << " lies above the darkest level of the counts; "
                << "the initial offset is set to it: " << all;
        if (drift.found) lowered << " (at the mean tilt angle, " << drift.centre
                                 << " degrees, and along the drift at the others)";
        for (uint64_t i = 0; i < nTheta; ++i) offsets[i] = all + shift[i];
      }
    }
    if (drift.found) {
      const uint64_t first = static_cast<uint64_t>(
          std::min_element(sinogram->angles.begin(), sinogram->angles.begin() + nTheta) -
          sinogram->angles.begin());
      const uint64_t last = static_cast<uint64_t>(
          std::max_element(sinogram->angles.begin(), sinogram->angles.begin() + nTheta) -
          sinogram->angles.begin());
      std::ostringstream line;
      line << "The offsets drift over the tilts (the darkest levels of the views change by "
           << drift.change << " from the lowest tilt angle to the highest, "
           << std::fabs(drift.change) / noise << " times the noise of a column median); the "
           << "initial offsets follow the drift, from " << offsets[first] << " at "
           << sinogram->angles[first] << " degrees to " << offsets[last] << " at "
           << sinogram->angles[last] << " degrees";
      notify(line.str(), 0, kReportMessage);
    }
  } catch (const std::bad_alloc&) {
    setFailure(-1, "ComputeInitialOffsets: not enough memory for the darkest level of the counts");
    return;
  }
  if (!lowered.str().empty()) notify(lowered.str(), 0, kReportMessage);

  std::ostringstream buffer;
  for (uint64_t i = 0; i < m_InitialOffset->dims[0]; ++i) {
    const double offset = i < nTheta ? offsets[i] : b;
    m_InitialOffset->data[i] = offset;
    buffer << "Tilt: " << i << "  Offset: " << offset << "\n";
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
