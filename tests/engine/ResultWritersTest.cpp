// The final volume files of a level as both engines write them: each states
// the level's voxel size (TomoInputs' delta_xz across and along the
// thickness, delta_xy along the tilt axis, in nm) in its own unit.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/ResultWriters.h"
#include "io/MrcTestSupport.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

// The header lines of a text header up to (not including) the line that
// starts with stop.
std::vector<std::string> headerLines(const std::string& path, const std::string& stop) {
  const std::vector<uint8_t> bytes = iotest::readFile(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line) && line.rfind(stop, 0) != 0;) lines.push_back(line);
  return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

TEST(FinalVolumes, EachFileStatesTheLevelsVoxelSize) {
  TempDir dir;
  Geometry::Pointer g = iotest::makeGeometry(6, 5, 4);  // Nz 6, Nx 5, Ny 4
  TomoInputs::Pointer inputs(new TomoInputs);
  inputs->delta_xz = 0.5;
  inputs->delta_xy = 0.75;
  inputs->mrcOutputFile = dir.file("vol.rec");
  inputs->vtkOutputFile = dir.file("vol.vtk");
  inputs->avizoOutputFile = dir.file("vol.am");
  Observable reporter;
  RecordingObserver observer;
  reporter.addObserver(&observer);
  ::testing::internal::CaptureStdout();
  EngineCore::FinalResult finalResult(*inputs);
  const int written =
      EngineCore::writeFinalVolumes(reporter, g, AdvancedParameters::Pointer(), inputs, 1, 5);
  const int result = finalResult.place(reporter, written);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0);

  // MRC: cell in angstrom (4 x 5, 4 x 7.5, 6 x 5), pixel size in metres.
  const std::vector<uint8_t> mrc = iotest::readFile(inputs->mrcOutputFile);
  ASSERT_GT(mrc.size(), 1024u + 6 * 128);
  EXPECT_EQ(iotest::loadLE<float>(mrc, 40), 20.0f);
  EXPECT_EQ(iotest::loadLE<float>(mrc, 44), 30.0f);
  EXPECT_EQ(iotest::loadLE<float>(mrc, 48), 30.0f);
  for (int r = 0; r < 6; ++r)
    EXPECT_EQ(iotest::loadLE<float>(mrc, 1024 + r * 128 + 44), 0.5e-9f) << "record " << r;

  // VTK: the spacing in nm.
  const std::vector<std::string> vtk = headerLines(inputs->vtkOutputFile, "SCALARS");
  EXPECT_TRUE(hasLine(vtk, "DIMENSIONS 4 4 6"));
  EXPECT_TRUE(hasLine(vtk, "SPACING 0.500000 0.750000 0.500000"));

  // AmiraMesh: voxel centres from 0 to (n - 1) voxel sizes, in micrometres.
  const std::vector<std::string> am = headerLines(inputs->avizoOutputFile, "@1");
  EXPECT_TRUE(hasLine(am, "         Coordinates \"microns\""));
  EXPECT_TRUE(hasLine(am, "     Content \"4x4x6 float, uniform coordinates\","));
  EXPECT_TRUE(hasLine(am, "     BoundingBox 0 0.0015 0 0.00225 0 0.0025,"));
}

}  // namespace
