#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "common/TomoFilter.h"

// The columns and rows of a sub-volume, bounds inclusive.
struct SubvolumeBox {
  int64_t xStart = 0;
  int64_t xEnd = 0;
  int64_t yStart = 0;
  int64_t yEnd = 0;
};

// The read box of a sub-volume of a series of nx columns and ny rows, as the
// run will use it: the x region made symmetric about the centre of rotation
// c = nx / 2 (a side that lies wholly beyond the centre is mirrored first,
// then the longer side is shortened to the other), and the slice count made
// a multiple of 3 x (integer part of interpolateFactor) where the series has
// the rows. The initialiser's diagnostic lines go to diagnostics (may be
// null). False, with *why, when no column would be left, the mirror of the
// start lies outside the series, or interpolateFactor is wider than any
// series (above 65535, or not a number).
bool settleSubvolumeBox(int64_t nx, int64_t ny, double interpolateFactor, SubvolumeBox& box,
                        std::ostream* diagnostics, std::string* why);

// Fills the level's Sinogram from an MRC tilt series (optionally a sub-volume
// of it) and settles the sub-volume bounds in TomoInputs: the excluded views
// are dropped, the x region is made symmetric about the centre of rotation,
// the number of y slices is fitted to the resolution levels and every kept
// view is converted to doubles, [N_theta][N_r][N_t].
class MRCSinogramInitializer : public TomoFilter {
 public:
  typedef MRCSinogramInitializer Self;
  typedef TomoFilter::Pointer Pointer;
  static Pointer create() { return Pointer(new MRCSinogramInitializer()); }
  TYQ_TYPE_INFO(MRCSinogramInitializer, "MRCSinogramInitializer", "TomoFilter", "AbstractFilter",
                "Observable")

  ~MRCSinogramInitializer() override = default;

  void execute() override;

 protected:
  MRCSinogramInitializer() = default;
};
