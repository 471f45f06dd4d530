#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/TomoRecords.h"
#include "io/VolumeBox.h"

// The grid of a legacy VTK STRUCTURED_POINTS file: the number of points along
// an axis is its end minus its start.
struct StructuredPointsInfo {
  int32_t xStart = 0;
  int32_t xEnd = 0;
  int32_t yStart = 0;
  int32_t yEnd = 0;
  int32_t zStart = 0;
  int32_t zEnd = 0;
  float xSpacing = 1.0f;
  float ySpacing = 1.0f;
  float zSpacing = 1.0f;
};

// One scalar field of a VTK file, written into the open file after the header.
// The base writes nothing and fails.
class VtkScalarWriter {
 public:
  VtkScalarWriter() = default;
  virtual ~VtkScalarWriter() = default;
  // 0 or more on success, negative on failure.
  virtual int writeScalars(FILE* file);
};

// Writes a box of Geometry::Object as the scalar field "TomoVoxel": z from the
// top of the box down, then y, then x fastest, so the first point is the top
// of the box as in the MRC output. Binary form: big-endian 32-bit floats;
// text form: "%0.6f " per value and a line feed after each row of x values.
class TomoOutputScalarWriter : public VtkScalarWriter, public VolumeBoxSetters {
 public:
  // The record is not owned and must outlive the writer.
  explicit TomoOutputScalarWriter(Geometry* geometry) : m_Geometry(geometry) {}
  ~TomoOutputScalarWriter() override = default;

  int writeScalars(FILE* file) override;

  // 1: binary big-endian floats; any other value: text.
  void setWriteBinary(int writeBinary) { m_WriteBinary = writeBinary; }
  int getWriteBinary() const { return m_WriteBinary; }

 private:
  int m_WriteBinary = 1;
  Geometry* m_Geometry;
};

// Writes a legacy VTK STRUCTURED_POINTS file: the header, then each scalar
// writer's field in list order. Used as a local object.
class VTKStructuredPointsFileWriter {
 public:
  VTKStructuredPointsFileWriter() = default;
  virtual const char* className() const { return "VTKStructuredPointsFileWriter"; }
  virtual bool isKindOf(const char* name) const;
  virtual ~VTKStructuredPointsFileWriter() = default;

  // 1: the file says BINARY; any other value: ASCII.
  void setWriteBinary(int writeBinary) { m_WriteBinary = writeBinary; }
  int getWriteBinary() const { return m_WriteBinary; }

  // Creates or truncates the file, writes the header and runs the scalar
  // writers until one returns a negative value. Returns the last value a
  // scalar writer returned (0 for an empty list), or -1 when the file cannot
  // be created or written. The caller owns and deletes the scalar writers.
  int write(const std::string& filePath, StructuredPointsInfo* info,
            std::vector<VtkScalarWriter*> scalars);

 private:
  int m_WriteBinary = 1;
};
