#pragma once

#include "common/TomoFilter.h"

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
