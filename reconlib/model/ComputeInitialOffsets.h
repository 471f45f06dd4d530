#pragma once

#include <vector>

#include "common/TomoArray.h"
#include "common/TomoFilter.h"

// Why the offsets fit fails: "the offsets fit is singular or not finite ...".
extern const char* const kSingularOffsetFitMessage;

// Whether the least-squares matrix M = (M00, M01; M01, M11) of the offsets
// fit is singular up to the rounding of its sums: its determinant is not
// above a few ulps of M00 M11.
bool offsetFitIsSingular(double m00, double m01, double m11);

// Tilts whose magnitudes differ by at most this many degrees count as one
// angle: far below any step a goniometer makes, and well above the float
// precision in which a series header holds its angles (8e-6 degrees at 90).
const double kSameTiltDegrees = 1e-4;

// The same for the views' tilt angles (degrees): c_i = 1/cos(theta_i),
// M00 = sum c^2, M01 = sum c, M11 = the number of views. The fit is singular
// when every c is alike: one angle, mirrored angles (theta and -theta),
// +-90 degrees alternating, or angles that differ by no more than
// kSameTiltDegrees, wherever they lie (away from 0 their c still differ by
// more than the rounding of the sums, but the fit then extrapolates the
// offset from a spread of c that the angles' own precision can shift).
bool offsetFitIsSingular(const std::vector<double>& anglesDegrees);

// Estimates the detector offset of every view of a tilt series. A slab seen
// at tilt theta is crossed along 1/cos(theta) times its thickness, so the mean
// count of view i is modelled as a / cos(theta_i) + b; a and b are fitted to
// all views by least squares and every view gets the offset b, kept at most
// at the darkest level of the counts (a noise-corrected first percentile of
// the per-column medians over the slices, which fill bands and dead pixels do
// not pull down). When the darkest levels of neighbouring views scatter
// beyond twice the noise of a column median (measured from the counts as they
// are: the medians of a column's even and odd cells, and at least the step of
// counts that come in quanta; each departure in units of the noise of the
// noisiest level it compares, which grows with the count), the offsets differ between views and each view
// is kept at most at its own darkest level, so that they are not all pulled
// to the darkest view's; otherwise one level of the whole series bounds every
// view. When the views' darkest levels follow a trend linear in the tilt
// angle beside the specimen's 1/cos(theta) growth, the same at +theta and
// -theta, and the trend stands out of their noise, the offsets drift over the
// series: the trend is taken out of the view means before the fit and out of
// the darkest level, and every view's offset follows it. An offset that grows
// as 1/cos(theta) cannot be told from a uniform layer of the specimen.
// A series of one column per view keeps b at most at the darkest level of all
// its counts. A singular fit (every view at one angle) or a b that is not
// finite fails. Runs while the Sinogram's angles are still in degrees.
class ComputeInitialOffsets : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(ComputeInitialOffsets)
  TYQ_STATIC_NEW(ComputeInitialOffsets)
  TYQ_TYPE_INFO(ComputeInitialOffsets, "ComputeInitialOffsets", "TomoFilter", "AbstractFilter",
                "Observable")

  ~ComputeInitialOffsets() override = default;

  // The array to fill, one entry per view.
  void setInitialOffset(RealArray1Type::Pointer offsets) { m_InitialOffset = offsets; }
  RealArray1Type::Pointer getInitialOffset() const { return m_InitialOffset; }

  void execute() override;

 protected:
  ComputeInitialOffsets() = default;

 private:
  RealArray1Type::Pointer m_InitialOffset;
};
