#pragma once

#include <cstdint>
#include <string>

#include "common/TomoFilter.h"
#include "io/VolumeBox.h"

// Writes a box of the reconstructed volume (Geometry::Object, [z][x][y]) as an
// MRC file of 32-bit floats with one FEI extended record per section. The
// sections run from the top of the box (z = zEnd - 1) down to zStart; each
// section holds the rows y = yStart .. yEnd - 1 of the values x = xStart ..
// xEnd - 1. All ends are exclusive.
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

 protected:
  MRCWriter() = default;

 private:
  std::string m_OutputFile;
  Geometry::Pointer m_Geometry;
};
