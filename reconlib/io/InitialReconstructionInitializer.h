#pragma once

#include <sstream>

#include "common/TomoFilter.h"

// Sizes the volume to be reconstructed from the Sinogram and the run's
// parameters (extents, voxel counts, origin) and gives it its starting
// values: here one constant, TomoInputs::defaultInitialRecon.
class InitialReconstructionInitializer : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(InitialReconstructionInitializer)
  TYQ_STATIC_NEW(InitialReconstructionInitializer)
  TYQ_TYPE_INFO(InitialReconstructionInitializer, "InitialReconstructionInitializer", "TomoFilter",
                "AbstractFilter", "Observable")
  static Pointer emptyPointer() { return Pointer(); }

  ~InitialReconstructionInitializer() override = default;

  // Geometry, then initializeVolume, then the completion report.
  void execute() override;

  // Fills Geometry::Object.
  virtual void initializeVolume();

 protected:
  InitialReconstructionInitializer() = default;
};
