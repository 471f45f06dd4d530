/*
 * Writes a box of the geometry's Object volume as an AmiraMesh file on a uniform lattice. write
 * checks the output path, TomoInputs, box and voxel size before it opens the file, so bad input
 * creates no file. headerText then builds the header from the box counts and voxel size, and the
 * sections follow from the top z down. execute only reports, on standard output, a failure that
 * write has already recorded.
 */
#include "io/AvizoUniformCoordinateWriter.h"

#include <sstream>
#include <vector>

#include "common/Observer.h"
#include "common/TyqFileIO64.h"

// The -1 from write is discarded here; the error condition and message were set by write through
// setFailure.
void AvizoUniformCoordinateWriter::execute() {
  if (write() < 0) {
    tyqPrintLine(
        "AvizoUniformCoordinateWriter::execute() - There was an error while trying to write.");
  }
}

std::string AvizoUniformCoordinateWriter::headerText(const VoxelSize& voxel) const {
  const uint64_t dx = m_Box.nx(), dy = m_Box.ny(), dz = m_Box.nz();
  // The bounding box of a uniform lattice runs from the centre of the first
  // voxel to the centre of the last, in the micrometres that the Units block
  // names: a reader divides it by the voxel count less one to get the voxel
  // size. The first centre lies at 0, as the points of the VTK output do.
  const auto lastCentre = [](uint64_t count, double sizeNm) {
    // Counts from 0, so the last centre is (count - 1) * size; for example 100 voxels of 2 nm give
    // 99 * 2 * 1e-3 = 0.198 micrometres. The guard keeps a count of 0 from wrapping the unsigned
    // subtraction.
    return static_cast<float>(double(count > 0 ? count - 1 : 0) * sizeNm * 1.0e-3);
  };
  const float xMax = lastCentre(dx, voxel.x);
  const float yMax = lastCentre(dy, voxel.y);
  const float zMax = lastCentre(dz, voxel.z);
  std::ostringstream h;
  // The first header line chooses the data format; the loops in write must match it: raw floats
  // after BINARY-LITTLE-ENDIAN, spaced text after ASCII.
  h << (m_WriteBinary ? "# AmiraMesh BINARY-LITTLE-ENDIAN 2.1\n" : "# AmiraMesh 3D ASCII 2.0\n");
  h << "\n";
  h << "# Dimensions in x-, y-, and z-direction\n";
  h << "define Lattice " << dx << " " << dy << " " << dz << "\n\n";
  h << "Parameters {\n";
  h << "     QuorvaneParams {\n";
  h << "         Author \"Quorvane\",\n";
  h << "         DateTime \"\"\n";
  h << "     }\n";
  h << "     Units {\n";
  h << "         Coordinates \"microns\"\n";
  h << "     }\n";
  h << "     Content \"" << dx << "x" << dy << "x" << dz << " float, uniform coordinates\",\n";
  h << "     # Bounding Box is xmin xmax ymin ymax zmin zmax\n";
  h << "     BoundingBox " << 0 << " " << xMax << " " << 0 << " " << yMax << " " << 0 << " " << zMax
    << ",\n";
  h << "     CoordType \"uniform\"\n";
  h << "}\n\n";
  h << "Lattice { float TomoVoxels } = @1\n\n";
  h << "# Data section follows\n";
  h << "@1\n";
  return h.str();
}

int AvizoUniformCoordinateWriter::write() {
  if (m_OutputFile.empty()) {
    setFailure(-1, "AvizoUniformCoordinateWriter: Output File was Not Set");
    return -1;
  }
  TomoInputs::Pointer inputs = getTomoInputs();
  if (inputs == nullptr) {
    setFailure(-1, "AvizoUniformCoordinateWriter: TomoInputs was Not Set");
    return -1;
  }
  const std::string boxProblem = volumeBoxProblem(m_Geometry.get(), m_Box);
  if (!boxProblem.empty()) {
    setFailure(-1, "AvizoUniformCoordinateWriter: " + boxProblem);
    return -1;
  }
  const VoxelSize voxel = levelVoxelSize(*inputs);
  if (!voxel.isUsable()) {
    setFailure(-1, "AvizoUniformCoordinateWriter: The voxel size is not a finite size above 0 nm");
    return -1;
  }
  // Only the binary path uses a section buffer; text sections are built in a string stream per z.
  FloatArray2Type::Pointer slice;
  if (m_WriteBinary) {
    slice = m_Box.makeSectionBuffer();
    if (slice == nullptr) {
      setFailure(-1, "AvizoUniformCoordinateWriter: Could not allocate the section buffer");
      return -1;
    }
  }
  TyqFileWriter64 file(m_OutputFile);
  if (!file.open()) {
    setFailure(-1, "AvizoUniformCoordinateWriter: Error opening output file for writing. '" +
                       m_OutputFile + "'");
    return -1;
  }

  const std::string header = headerText(voxel);
  // A short write counts as failure, and each loop's condition then skips every later section.
  bool written = file.write(header.data(), int64_t(header.size())) == int64_t(header.size());
  const RealVolumeType& volume = *m_Geometry->Object;
  if (m_WriteBinary) {
    const int64_t sectionBytes = int64_t(slice->size() * sizeof(float));
    // A signed counter lets the loop end below zStart even when zStart is 0; for example zStart 0
    // and zEnd 3 write z = 2, 1, 0.
    for (int32_t z = int32_t(m_Box.zEnd) - 1; written && z >= int32_t(m_Box.zStart); --z) {
      m_Box.copySection(volume, uint16_t(z), slice->data);
      written = file.write(slice->data, sectionBytes) == sectionBytes;
    }
  } else {
    for (int32_t z = int32_t(m_Box.zEnd) - 1; written && z >= int32_t(m_Box.zStart); --z) {
      std::ostringstream text;
      for (uint16_t y = m_Box.yStart; y < m_Box.yEnd; ++y) {
        for (uint16_t x = m_Box.xStart; x < m_Box.xEnd; ++x) {
          // Volume indices are (z, x, y); each value ends with a space and each y row with a
          // newline.
          text << volume.getValue(uint64_t(z), x, y) << " ";
        }
        text << "\n";
      }
      const std::string section = text.str();
      written = file.write(section.data(), int64_t(section.size())) == int64_t(section.size());
    }
  }
  // The file is complete only once it is closed and in place.
  if (!written || !file.close()) {
    setFailure(-1, "AvizoUniformCoordinateWriter: Error writing to output file '" + m_OutputFile +
                       "': " + file.errorText());
    return -1;
  }
  return 1;
}
