#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "common/TomoFilter.h"

// What the volume of a level is derived from.
struct VolumeGeometryInputs {
  double N_r = 0.0;       // kept detector columns
  double slices = 0.0;    // kept slices, yEnd - yStart + 1
  double delta_r = 0.0;   // detector spacings, nm
  double delta_t = 0.0;
  double maxTilt = 0.0;   // largest tilt magnitude of the kept views, degrees
  double voxelSize = 0.0; // voxel size in detector pixels (TomoInputs::delta_xz)
  double thickness = 0.0; // sample thickness, nm (TomoInputs::LengthZ)
  double interpolateFactor = 0.0;
  bool extendObject = false;
  double xShrinkFactor = 0.0;
  double zStretchFactor = 0.0;
};

// The volume of a level before any count is narrowed to its 16-bit field.
struct VolumeGeometryPlan {
  double delta_xz = 0.0;  // voxel size, nm
  double LengthX = 0.0;   // nm
  double LengthY = 0.0;
  double LengthZ = 0.0;
  double Nx = 0.0;  // voxel counts (whole numbers)
  double Ny = 0.0;
  double Nz = 0.0;
};

// The extents and voxel counts of a level's volume (see execute). Every
// front end computes the same plan before a run to refuse counts that do not
// fit.
VolumeGeometryPlan planVolumeGeometry(const VolumeGeometryInputs& in);

// True when every voxel count of the plan is from 1 to 65535 and every
// length finite; otherwise false with the reason in *why.
bool checkVolumeGeometry(const VolumeGeometryPlan& plan, std::string* why);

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
