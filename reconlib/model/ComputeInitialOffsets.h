#pragma once

#include "common/TomoArray.h"
#include "common/TomoFilter.h"

// Estimates the detector offset of every view of a tilt series. A slab seen
// at tilt theta is crossed along 1/cos(theta) times its thickness, so the mean
// count of view i is modelled as a / cos(theta_i) + b; a and b are fitted to
// all views by least squares and every view gets the offset b, kept at most
// at that view's own darkest level of the counts (a noise-corrected first
// percentile of its per-column medians over the slices, which fill bands and
// dead pixels do not pull down): offsets that differ between views are not
// all pulled to the darkest view's. A series of one column per view keeps b
// at most at the darkest level of all its counts. A singular fit (every view
// at one angle) or a b that is not finite fails. Runs while the Sinogram's
// angles are still in degrees.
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
