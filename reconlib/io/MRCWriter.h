#pragma once

#include <cstdint>
#include <string>

#include "common/TomoFilter.h"
#include "io/VolumeBox.h"

// Writes a box of the reconstructed volume (Geometry::Object, [z][x][y]) as an
// MRC file of 32-bit floats with one FEI extended record per section. The
// sections run from the top of the box (z = zEnd - 1) down to zStart; each
// section holds the rows y = yStart .. yEnd - 1 of the values x = xStart ..
// xEnd - 1. All ends are exclusive. The header states the voxel size the
// caller sets: the cell is the voxel counts times the voxel size in
// angstrom, and float 11 of every FEI record (the pixel size) is the voxel
// size along x in metres, as MRC readers and the reader of tilt series take
// them.
class MRCWriter : public TomoFilter, public VolumeBoxSetters {
 public:
  TYQ_SHARED_POINTERS(MRCWriter)
  TYQ_STATIC_NEW(MRCWriter)
  TYQ_TYPE_INFO(MRCWriter, "MRCWriter")

  ~MRCWriter() override = default;

  // Runs write.
  void execute() override;
  // 1 on success, -1 on failure (error condition and message set).
  int write();

  void setOutputFile(const std::string& path) { m_OutputFile = path; }
  std::string getOutputFile() const { return m_OutputFile; }
  // The record whose Object is written; the writer's own member.
  void setGeometry(Geometry::Pointer geometry) { m_Geometry = geometry; }
  Geometry::Pointer getGeometry() const { return m_Geometry; }
  // The size of a voxel along x, y and z in nanometres; unset (0) at
  // construction, and a size that is not finite and above 0 is refused.
  void setVoxelSize(const VoxelSize& size) { m_VoxelSize = size; }
  VoxelSize getVoxelSize() const { return m_VoxelSize; }

 protected:
  MRCWriter() = default;

 private:
  std::string m_OutputFile;
  Geometry::Pointer m_Geometry;
  VoxelSize m_VoxelSize;
};
