#pragma once

#include "io/InitialReconstructionInitializer.h"

// Starts a run from an earlier volume: computes the same geometry as
// InitialReconstructionInitializer, fills the volume from a raw file of
// doubles (upsampled by 2 in every direction when InterpFlag is 1) and writes
// the filled volume as "UpsampledObject.bin" in the level's temporary folder.
//
// Raw volume layout: no header, Ny * Nx * Nz native doubles, voxel (z, x, y)
// at (y * Nx + x) * Nz + z; the file read with upsampling holds the same
// layout at the halved counts.
class InitialReconstructionBinReader : public InitialReconstructionInitializer {
 public:
  typedef InitialReconstructionBinReader Self;
  typedef InitialReconstructionInitializer::Pointer Pointer;
  static Pointer create() { return Pointer(new InitialReconstructionBinReader()); }
  TYQ_TYPE_INFO(InitialReconstructionBinReader, "InitialReconstructionBinReader",
                "InitialReconstructionInitializer", "TomoFilter", "AbstractFilter", "Observable")

  ~InitialReconstructionBinReader() override = default;

  void initializeVolume() override;

 protected:
  InitialReconstructionBinReader() = default;
};
