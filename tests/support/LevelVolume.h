#pragma once

// The volume of a level as the programs plan it, from a series of square
// pixels, with the model's default x shrink and z stretch factors.

#include "io/InitialReconstructionInitializer.h"

struct LevelVolumeSpec {
  double columns = 128, slices = 32, pixel = 1.0;  // the series; pixel in nm
  double maxTilt = 60.0;                           // degrees
  double thickness = 32.0;                         // nm
  double voxel = 1.0;                              // the level's voxel, in pixels
  double interpolateFactor = 1.0;                  // the run's coarsest voxel, in pixels
  bool extendObject = true;
};

inline VolumeGeometryPlan levelVolume(const LevelVolumeSpec& spec) {
  VolumeGeometryInputs in;
  in.N_r = spec.columns;
  in.slices = spec.slices;
  in.delta_r = spec.pixel;
  in.delta_t = spec.pixel;
  in.maxTilt = spec.maxTilt;
  in.voxelSize = spec.voxel;
  in.thickness = spec.thickness;
  in.interpolateFactor = spec.interpolateFactor;
  in.extendObject = spec.extendObject;
  in.xShrinkFactor = 0.6;
  in.zStretchFactor = 2.0;
  return planVolumeGeometry(in);
}
