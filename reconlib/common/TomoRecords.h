/*
 * Declares the three records a run passes between its steps: the run's parameters and file names,
 * the measured sinogram, and the reconstructed volume with its extent. Each is handed around by
 * shared pointer and reset by the functions declared at the end.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/TomoArray.h"

// Parameters and file names of one run or resolution level.
struct TomoInputs {
  // Several steps hold the same record, so a change one of them makes is seen by all the others.
  typedef std::shared_ptr<TomoInputs> Pointer;

  uint16_t NumIter = 0;
  uint16_t NumOuterIter = 0;
  double SigmaX = 0.0;
  double p = 0.0;
  double StopThreshold = 0.0;
  uint8_t InterpFlag = 0;
  bool extendObject = false;
  bool useSubvolume = false;
  // The subvolume bounds and file sizes are 16-bit, so none of them can exceed 65535.
  uint16_t xStart = 0;
  uint16_t xEnd = 0;
  uint16_t yStart = 0;
  uint16_t yEnd = 0;
  uint16_t zStart = 0;
  uint16_t zEnd = 0;
  uint16_t fileXSize = 0;
  uint16_t fileYSize = 0;
  uint16_t fileZSize = 0;
  double LengthZ = 0.0;
  double delta_xz = 0.0;
  double delta_xy = 0.0;
  double interpolateFactor = 0.0;
  double defaultInitialRecon = 0.0;
  // Cleared by initializeBFTomoInputs only.
  std::vector<float> tilts;
  std::string sinoFile;
  std::string initialReconFile;
  std::string gainsInputFile;
  std::string offsetsInputFile;
  std::string varianceInputFile;
  std::string tempDir;
  std::string reconstructedOutputFile;
  std::string gainsOutputFile;
  std::string offsetsOutputFile;
  std::string varianceOutputFile;
  std::string vtkOutputFile;
  std::string mrcOutputFile;
  std::string avizoOutputFile;
  std::string braggSelectorFile;
  std::vector<std::string> tempFiles;
  std::vector<uint8_t> excludedViews;
  std::vector<int32_t> goodViews;
  double targetGain = 0.0;
  // Reset together with defaultOffset by initializeTomoInputs only.
  bool useDefaultOffset = false;
  double defaultOffset = 0.0;
  double defaultVariance = 0.0;
};

// The measured data [N_theta][N_r][N_t] as the engine sees it.
struct Sinogram {
  typedef std::shared_ptr<Sinogram> Pointer;

  // 16-bit extents, so each count is at most 65535.
  uint16_t N_r = 0;
  uint16_t N_t = 0;
  uint16_t N_theta = 0;
  double delta_r = 0.0;
  double delta_t = 0.0;
  // Stored in TomoArray's row-major layout, so the last index varies fastest in memory.
  RealVolumeType::Pointer counts;
  // Not touched by initializeSinogram, so earlier angles remain after a reset.
  std::vector<double> angles;
  double R0 = 0.0;
  double RMax = 0.0;
  double T0 = 0.0;
  double TMax = 0.0;
};

// The volume being reconstructed, [Nz][Nx][Ny], and its extent.
struct Geometry {
  typedef std::shared_ptr<Geometry> Pointer;

  // Null after initializeGeometry until a step allocates the volume.
  RealVolumeType::Pointer Object;
  double LengthX = 0.0;
  double LengthY = 0.0;
  uint16_t Nx = 0;
  uint16_t Nz = 0;
  uint16_t Ny = 0;
  double X0 = 0.0;
  double Z0 = 0.0;
  double Y0 = 0.0;
};

// Resets run by the pipelines right after constructing a record.
void initializeTomoInputs(TomoInputs::Pointer inputs);
// Resets the same common fields as initializeTomoInputs, but clears tilts in place of the offset
// default.
void initializeBFTomoInputs(TomoInputs::Pointer inputs);
void initializeSinogram(Sinogram::Pointer sinogram);
void initializeGeometry(Geometry::Pointer geometry);
