#pragma once

#include "common/TomoFilter.h"

// The counterpart of MRCSinogramInitializer for a sinogram named as a ".bin"
// file. Such a file has no layout of its own, so it reads nothing and leaves
// the Sinogram as the caller prepared it.
class RawSinogramInitializer : public TomoFilter {
 public:
  typedef RawSinogramInitializer Self;
  typedef TomoFilter::Pointer Pointer;
  static Pointer create() { return Pointer(new RawSinogramInitializer()); }
  TYQ_TYPE_INFO(RawSinogramInitializer, "RawSinogramInitializer", "TomoFilter", "AbstractFilter",
                "Observable")

  ~RawSinogramInitializer() override = default;

  void execute() override;

 protected:
  RawSinogramInitializer() = default;
};
