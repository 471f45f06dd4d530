#pragma once

// The factored system matrix of one resolution level, shared by both engines.
// The volume is a set of voxel lines along y (the tilt axis), one per (z, x).
// Each line has a sparse column that gives, per view and detector column r,
// the weight with which the line's voxels reach r; each y slice has a short
// response along the detector rows t. A voxel (z, x, y) then reaches cell
// (v, r, t) with weight A_k * h_i.
//
// Every function reads only the records it is given, so the steps of a
// level and their order are visible at the call: the angles become radians
// (anglesToRadians) before the voxel profile and the detector's cosine and
// sine tables are computed, then the column range, the mask, H_t, the
// columns and the slice responses.

#include <cstdint>
#include <string>
#include <vector>

#include "common/AdvancedParameters.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "model/AMatrixCol.h"
#include "model/DetectorParameters.h"

namespace EngineCore {

// Degrees to radians, for the tilt angles.
const double kDegreesToRadians = 0.017453292519943295;

typedef std::vector<AMatrixCol::Pointer> ColumnList;

// The records the columns and the slice responses are computed from.
struct SystemMatrixRecords {
  const Sinogram& sinogram;
  const Geometry& geometry;
  const TomoInputs& inputs;  // delta_xz, delta_xy
  const AdvancedParameters& params;
  const DetectorParameters& detector;  // cosine and sine tables, offsetR, offsetT
};

// The view angles of the sinogram, degrees to radians, in place. Runs once
// per level, before anything that takes the angles as radians.
void anglesToRadians(Sinogram& sinogram);

// The projected length of a square voxel of side deltaXZ, per view
// (angles in radians), at `samples` points across two voxel widths, written
// view by view as 64-bit values to filePath. When the file cannot be opened
// the table is still computed; "Error <errno> Opening Output file <path>" is
// printed, and with explainUnwritten also that the profile is not written.
RealArray2Type::Pointer voxelProfile(const Sinogram& sinogram, double deltaXZ, int32_t samples,
                                     const std::string& filePath, bool explainUnwritten);

// The first and last voxel column whose centre lies within the detector
// width; the caller presets first = 0 and last = Nx - 1, which stay when no
// column qualifies.
void objectXRange(const Sinogram& sinogram, const Geometry& geometry, double deltaXZ,
                  uint16_t& first, uint16_t& last);

// mask[z][x] = 1 where the voxel line lies within the detector width and
// within the sample thickness, else 0.
void roiMask(const Sinogram& sinogram, const Geometry& geometry, double deltaXZ, double thickness,
             UInt8Array2Type& mask);

// Overlap length along t of a voxel of height deltaXY and a detector row of
// height deltaT as a function of their centre distance j * step, for every
// view and bin j of H_t [1][views][bins].
void responseAlongT(RealVolumeType& H_t, double deltaXY, double deltaT, double step);

// The sparse column of voxel line (z, x): (weight, view * N_r + r), ordered
// by view and then by r, only positive weights. response is the detector
// response table [1][N_theta][bins].
AMatrixCol::Pointer aMatrixColumn(const SystemMatrixRecords& records, uint16_t z, uint16_t x,
                                  const RealVolumeType& response);

// Every column of the volume, index z * Nx + x, in one block of large pages.
// The voxels of a line whose column is empty are set to 0 in volume
// [Nz][Nx][Ny]. Returns the total number of entries.
uint64_t aMatrixColumns(const SystemMatrixRecords& records, const RealVolumeType& response,
                        ColumnList& columns, double* volume);

// Appends the response along t of every y slice to the Ny columns of
// responses (made when missing, with room for delta_xy / delta_t + 2 rows);
// printRows prints "Voxel Response by Y Slice" and one line per kept row.
void voxelLineResponses(const SystemMatrixRecords& records, const RealVolumeType& H_t,
                        ColumnList& responses, bool printRows);

}  // namespace EngineCore
