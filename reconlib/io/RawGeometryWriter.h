#pragma once

#include <string>

#include "common/TomoFilter.h"

// Writes the volume of the Geometry record as a headerless file of doubles,
// y slowest, then x, then z fastest: Object[z][x][y] lies at position
// (y * Nx + x) * Nz + z. The next resolution level reads it back as its
// initial volume.
class RawGeometryWriter : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(RawGeometryWriter)
  TYQ_STATIC_NEW(RawGeometryWriter)
  TYQ_TYPE_INFO(RawGeometryWriter, "RawGeometryWriter", "TomoFilter", "AbstractFilter",
                "Observable")

  ~RawGeometryWriter() override = default;

  void execute() override;

  void setOutputFile(const std::string& path) { m_OutputFile = path; }
  std::string getOutputFile() const { return m_OutputFile; }

 protected:
  RawGeometryWriter() = default;

 private:
  std::string m_OutputFile;
};
