/*
 * Writes a legacy VTK STRUCTURED_POINTS file. write opens an AtomicFile, prints the header from a
 * StructuredPointsInfo, then passes the open stream to each scalar writer in list order.
 * TomoOutputScalarWriter checks its box with volumeBoxProblem and writes the box of the record's
 * Object one z section at a time, from the top down. A failed writer or stream leaves no file at
 * the path.
 */
#include "io/VTKFileWriters.h"

#include <cstring>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Constants.h"
#include "common/TypeInfo.h"

int VtkScalarWriter::writeScalars(FILE* /*file*/) {
  return -1;
}

int TomoOutputScalarWriter::writeScalars(FILE* file) {
  // The box is checked before anything is printed, so a bad box adds no partial SCALARS block.
  if (!volumeBoxProblem(m_Geometry, m_Box).empty()) return -1;
  const RealVolumeType& volume = *m_Geometry->Object;
  std::fprintf(file, "SCALARS %s float 1\n", ReconFiles::VtkScalarName);
  std::fprintf(file, "LOOKUP_TABLE default\n");

  if (m_WriteBinary == 1) {
    // One section of floats plus four bytes for each; a 3 by 2 box gives 6 floats and 24 bytes per
    // section.
    std::vector<float> section(m_Box.nx() * m_Box.ny());
    std::vector<uint8_t> bigEndian(section.size() * 4);
    // z is a signed 32-bit value, so the loop ends when zStart is 0; a uint16_t would wrap past 0
    // and never stop.
    for (int32_t z = int32_t(m_Box.zEnd) - 1; z >= int32_t(m_Box.zStart); --z) {
      m_Box.copySection(volume, uint16_t(z), section.data());
      for (size_t i = 0; i < section.size(); ++i) {
        uint32_t bits;
        // memcpy reads the float's bits without breaking aliasing rules.
        std::memcpy(&bits, &section[i], 4);
        // Most significant byte first, whatever the host's byte order.
        bigEndian[4 * i + 0] = uint8_t(bits >> 24);
        bigEndian[4 * i + 1] = uint8_t(bits >> 16);
        bigEndian[4 * i + 2] = uint8_t(bits >> 8);
        bigEndian[4 * i + 3] = uint8_t(bits);
      }
      std::fwrite(bigEndian.data(), 1, bigEndian.size(), file);
    }
  } else {
    for (int32_t z = int32_t(m_Box.zEnd) - 1; z >= int32_t(m_Box.zStart); --z) {
      for (uint16_t y = m_Box.yStart; y < m_Box.yEnd; ++y) {
        for (uint16_t x = m_Box.xStart; x < m_Box.xEnd; ++x) {
          std::fprintf(file, "%0.6f ", volume.getValue(uint64_t(z), x, y));
        }
        std::fprintf(file, "\n");
      }
    }
  }
  // The fprintf and fwrite results are not checked one by one; the stream's error flag catches any
  // of them.
  return std::ferror(file) ? -1 : 0;
}

bool VTKStructuredPointsFileWriter::isKindOf(const char* name) const {
  return tyqNameInList(name, {"VTKStructuredPointsFileWriter"});
}

int VTKStructuredPointsFileWriter::write(const std::string& filePath, StructuredPointsInfo* info,
                                         std::vector<VtkScalarWriter*> scalars) {
  if (info == nullptr) return -1;
  // Written under a temporary name and put in place only when complete.
  AtomicFile output(filePath);
  FILE* file = output.open() ? output.stream() : nullptr;
  if (file == nullptr) return -1;

  // POINT_DATA is nx*ny*nz in int: a 4 by 3 by 2 grid gives 24.
  const int nx = info->xEnd - info->xStart;
  const int ny = info->yEnd - info->yStart;
  const int nz = info->zEnd - info->zStart;
  std::fprintf(file, "# vtk DataFile Version 2.0\n");
  std::fprintf(file, "data set from Quorvane\n");
  std::fprintf(file, "%s\n", m_WriteBinary == 1 ? "BINARY" : "ASCII");
  std::fprintf(file, "DATASET STRUCTURED_POINTS\n");
  std::fprintf(file, "DIMENSIONS %d %d %d\n", nx, ny, nz);
  std::fprintf(file, "ORIGIN 0.0 0.0 0.0\n");
  std::fprintf(file, "SPACING %f %f %f\n", info->xSpacing, info->ySpacing, info->zSpacing);
  std::fprintf(file, "POINT_DATA %d\n\n", nx * ny * nz);

  int result = 0;
  for (VtkScalarWriter* scalar : scalars) {
    // A null entry counts as a failed writer.
    result = scalar != nullptr ? scalar->writeScalars(file) : -1;
    if (result < 0) break;
  }
  // A scalar writer that failed, or a stream that failed on the way or on
  // closing, leaves no file.
  if (result < 0) return result;
  if (!output.commit()) return -1;
  return result;
}
