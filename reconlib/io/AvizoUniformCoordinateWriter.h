#pragma once

#include <cstdint>
#include <string>

#include "common/TomoFilter.h"
#include "io/VolumeBox.h"

// Writes a box of Geometry::Object as an AmiraMesh file on a uniform lattice,
// as binary little-endian floats or as text, z from the top of the box down,
// then y, then x fastest (the order of the MRC and VTK outputs). The bounding
// box states the voxel size of TomoInputs (delta_xz along x and z, delta_xy
// along y) in micrometres.
class AvizoUniformCoordinateWriter : public TomoFilter, public VolumeBoxSetters {
 public:
  TYQ_SHARED_POINTERS(AvizoUniformCoordinateWriter)
  TYQ_STATIC_NEW(AvizoUniformCoordinateWriter)
  TYQ_TYPE_INFO(AvizoUniformCoordinateWriter, "AvizoUniformCoordinateWriter", "AbstractFilter",
                "Observable")

  ~AvizoUniformCoordinateWriter() override = default;

  // Runs write and prints a line to standard output when it fails.
  void execute() override;
  // 1 on success, -1 on failure (error condition and message set).
  int write();

  void setOutputFile(const std::string& path) { m_OutputFile = path; }
  std::string getOutputFile() const { return m_OutputFile; }
  // The record whose Object is written; the writer's own member.
  void setGeometry(Geometry::Pointer geometry) { m_Geometry = geometry; }
  Geometry::Pointer getGeometry() const { return m_Geometry; }
  void setWriteBinary(bool writeBinary) { m_WriteBinary = writeBinary; }
  bool getWriteBinary() const { return m_WriteBinary; }

 protected:
  AvizoUniformCoordinateWriter() = default;

 private:
  std::string headerText(const VoxelSize& voxel) const;

  std::string m_OutputFile;
  Geometry::Pointer m_Geometry;
  bool m_WriteBinary = false;
};
