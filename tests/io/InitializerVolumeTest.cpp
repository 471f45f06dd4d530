/*
 * Tests the initial-volume initialisers. InitialReconstructionInitializer derives the voxel
 * geometry from the Sinogram and TomoInputs and fills it with defaultInitialRecon.
 * InitialReconstructionBinReader, a kind of it, also reads a raw file of doubles, upsampling a
 * half-size file by two when InterpFlag is 1, and writes the result to UpsampledObject.bin in
 * tempDir. A fixture holds the shared inputs, sinogram, geometry and parameters that each filter
 * writes into, and its helpers set up a worked example or a small geometry, run a filter with
 * stdout captured, and write or read headerless double files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "InitializerTestSupport.h"
#include "common/WholeCount.h"
#include "io/InitialReconstructionBinReader.h"
#include "io/InitialReconstructionInitializer.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

class VolumeInit : public testing::Test {
 protected:
  VolumeInit()
      : inputs(new TomoInputs),
        sinogram(new Sinogram),
        geometry(new Geometry),
        params(new AdvancedParameters) {
    // Defaults are filled first so tests can then change single fields such as zStretchFactor.
    initializeAdvancedParameters(params);
  }

  // The worked example: 1000 detector columns of 1 nm, interpolation factor
  // 4, a 100 nm thick sample, voxels of 4 detector pixels, 12 slices.
  void workedExample(double largestTilt, bool extend) {
    sinogram->N_r = 1000;
    sinogram->delta_r = 1.0;
    sinogram->delta_t = 1.0;
    sinogram->N_theta = 3;
    // The angles are -t/2, 0 and t, so the largest absolute tilt is t; rows 0..11 make 12 slices
    // of 1 nm.
    sinogram->angles = {-largestTilt / 2, 0.0, largestTilt};
    inputs->interpolateFactor = 4.0;
    inputs->LengthZ = 100.0;
    inputs->delta_xz = 4.0;
    inputs->yStart = 0;
    inputs->yEnd = 11;
    inputs->extendObject = extend;
    inputs->defaultInitialRecon = 0.25;
  }

  // A small geometry of nz x nx x ny voxels of 1 nm.
  void smallGeometry(int nz, int nx, int ny) {
    params->zStretchFactor = 1;
    // N_r is a 16-bit count, so nx must fit; tempDir is set because the bin reader writes its
    // upsampled file there.
    sinogram->N_r = static_cast<uint16_t>(nx);
    sinogram->delta_r = 1.0;
    sinogram->delta_t = 1.0;
    sinogram->N_theta = 1;
    sinogram->angles = {0.0};
    inputs->interpolateFactor = 1.0;
    inputs->LengthZ = nz;
    inputs->delta_xz = 1.0;
    inputs->yStart = 0;
    inputs->yEnd = static_cast<uint16_t>(ny - 1);
    inputs->tempDir = dir.path();
  }

  std::string run(InitialReconstructionInitializer::Pointer filter, bool veryVerbose = false) {
    filter->setTomoInputs(inputs);
    filter->setSinogram(sinogram);
    filter->setGeometry(geometry);
    filter->setAdvancedParameters(params);
    // Geometry lines and checksums are printed only in very verbose mode.
    filter->setVeryVerbose(veryVerbose);
    initest::FilterRun result;
    const std::string out = initest::runCaptured(*filter, &observer, &result);
    condition = result.condition;
    errorMessage = result.errorMessage;
    return out;
  }

  // The doubles are written in native byte order with no header; readDoubles sizes its vector from
  // file size / 8, so a trailing partial value is dropped.
  static void writeDoubles(const std::string& path, const std::vector<double>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
  }
  static std::vector<double> readDoubles(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<double> values(std::filesystem::file_size(path) / sizeof(double));
    in.read(reinterpret_cast<char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
    return values;
  }

  TempDir dir;
  TomoInputs::Pointer inputs;
  Sinogram::Pointer sinogram;
  Geometry::Pointer geometry;
  AdvancedParameters::Pointer params;
  RecordingObserver observer;
  int condition = 1;
  std::string errorMessage;
};

// An nx of -1 means Nx is taken as LengthX / 4; in every row LengthZ 100 becomes 200 (Nz 50 of 4
// nm), LengthY is 12 slices x 1 nm (Ny 3), the origins are minus half of each length, and the
// object's dims are Nz, Nx, Ny.
TEST_F(VolumeInit, GeometryOfTheWorkedExample) {
  struct Row {
    double largestTilt;
    bool extend;
    double lengthX;
    int nx;
  } rows[] = {
      {60.0, false, 1000.0, 250},
      // 1000 / cos 60 * 0.6 + tan 60 * 200 = 1546.4, on the 4 nm grid 1548.
      {60.0, true, 1548.0, 387},
      // Tilts above 75 degrees count as 75.
      {75.0, true,
       std::floor((1000 / std::cos(75 * M_PI / 180) * 0.6 + std::tan(75 * M_PI / 180) * 200) / 4 +
                  0.5) *
           4,
       -1},
  };
  double lengthXAt75 = 0.0;
  for (const Row& row : rows) {
    workedExample(row.largestTilt, row.extend);
    const std::string out = run(InitialReconstructionInitializer::create());
    ASSERT_EQ(condition, 0);
    // The extended-object path prints this fixed line, and the check ties its presence to
    // row.extend.
    EXPECT_EQ(out.find("KNOWN BUG FIX NEEDED HERE IF MAX = 90 degrees\n") != std::string::npos,
              row.extend);
    EXPECT_EQ(inputs->delta_xz, 4.0);
    EXPECT_EQ(inputs->delta_xy, 4.0);
    EXPECT_EQ(inputs->LengthZ, 200.0);
    EXPECT_EQ(geometry->Nz, 50);
    EXPECT_NEAR(geometry->LengthX, row.lengthX, 1e-9) << "tilt " << row.largestTilt;
    // Unextended, LengthX is 1000 columns x 1 nm, so Nx is 1000 / 4 = 250.
    EXPECT_EQ(geometry->Nx, row.nx > 0 ? row.nx : static_cast<int>(geometry->LengthX / 4));
    EXPECT_EQ(geometry->LengthY, 12.0);
    EXPECT_EQ(geometry->Ny, 3);
    EXPECT_EQ(geometry->X0, -geometry->LengthX / 2);
    EXPECT_EQ(geometry->Z0, -100.0);
    EXPECT_EQ(geometry->Y0, -6.0);
    ASSERT_TRUE(geometry->Object);
    EXPECT_EQ(geometry->Object->name, "Geometry.Object");
    EXPECT_EQ(geometry->Object->dims[0], geometry->Nz);
    EXPECT_EQ(geometry->Object->dims[1], geometry->Nx);
    EXPECT_EQ(geometry->Object->dims[2], geometry->Ny);
    for (uint64_t k = 0; k < geometry->Object->size(); ++k) {
      ASSERT_EQ(geometry->Object->data[k], 0.25);
    }
    if (row.largestTilt == 75.0) lengthXAt75 = geometry->LengthX;
  }
  // A largest tilt of 80 degrees must give exactly the LengthX found at 75.
  workedExample(80.0, true);
  run(InitialReconstructionInitializer::create());
  EXPECT_EQ(geometry->LengthX, lengthXAt75);
  EXPECT_TRUE(observer.contains(1, "InitialReconstructionInitializer Complete"));
}

// A length of n voxels divided by the voxel size is n even where the
// division comes out a hair below it (3747 columns of 0.31357078045246567 nm
// give 3746.9999999999995); a ratio that is not whole still rounds down.
TEST_F(VolumeInit, WholeRatiosKeepTheirLastVoxel) {
  // The rows cover both axes: 1001 columns at a voxel of 2 give 500.5 and round down to 500, 1000
  // / 3 gives 333, and 7 slices / 3 give Ny 2; LengthZ of one voxel keeps Nz at 1.
  struct Row {
    int columns;
    double pixel;
    double voxel;  // in detector pixels
    int slices;
    int nx, ny;
  } rows[] = {
      {3747, 0.31357078045246567, 1.0, 1, 3747, 1},
      {5, 0.31357078045246567, 1.0, 3747, 5, 3747},
      {1001, 0.31357078045246567, 2.0, 5, 500, 2},
      {1000, 1.0, 3.0, 7, 333, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.columns << " x " << row.slices << " at "
                                      << row.pixel << ", voxel " << row.voxel);
    params->zStretchFactor = 1;
    sinogram->N_r = static_cast<uint16_t>(row.columns);
    sinogram->delta_r = row.pixel;
    sinogram->delta_t = row.pixel;
    sinogram->N_theta = 1;
    sinogram->angles = {0.0};
    inputs->interpolateFactor = row.voxel;
    inputs->LengthZ = row.voxel * row.pixel;
    inputs->delta_xz = row.voxel;
    inputs->yStart = 0;
    inputs->yEnd = static_cast<uint16_t>(row.slices - 1);
    run(InitialReconstructionInitializer::create());
    ASSERT_EQ(condition, 0);
    EXPECT_EQ(geometry->Nx, row.nx);
    EXPECT_EQ(geometry->Ny, row.ny);
    EXPECT_EQ(geometry->Nz, 1);
  }
  // Wherever columns of a pixel size make the detector, as many voxel columns
  // of one pixel make the volume.
  for (int k = 0; k < 400; ++k) {
    // 400 pixel sizes from 0.05 with column counts from 1500, each of whose ratio must come back
    // whole through floorOfWholeRatio.
    const double pixel = 0.05 + 0.0123456789 * k;
    const int columns = 1500 + 7 * k;
    const double ratio = (columns * pixel) / (pixel * 1.0);
    EXPECT_EQ(floorOfWholeRatio(ratio), columns) << pixel;
  }
}

TEST_F(VolumeInit, GeometryLinesAndCheckSumsOnlyWhenVeryVerbose) {
  // A run that is not very verbose prints nothing; LengthZ and delta_xz are set again before the
  // second run so it starts from the same values as the first.
  smallGeometry(2, 3, 2);
  inputs->defaultInitialRecon = 1.5;
  EXPECT_EQ(run(InitialReconstructionInitializer::create()), "");
  inputs->delta_xz = 1.0;
  inputs->LengthZ = 2.0;
  const std::string out = run(InitialReconstructionInitializer::create(), true);
  const std::string lines =
      "Geometry->LengthX=3 nm\nGeometry->LengthY=2 nm\nGeometry->LengthZ=2 nm\n"
      "Geometry->Nz=2\nGeometry->Nx=3\nGeometry->Ny=2\n"
      "Geometry->X0=-1.5\nGeometry->Y0=-1\nGeometry->Z0=-1\n";
  // The geometry block appears twice in one very verbose run; each y slice holds 2 x 3 voxels of
  // 1.5, a checksum of 9.
  EXPECT_EQ(out,
            lines + lines + "Geometry check sum Y:0 Value:9\nGeometry check sum Y:1 Value:9\n");
}

// Without interpolation the file is read y slowest, x, then z fastest, and the
// upsampled file is a plain copy of it.
TEST_F(VolumeInit, ReadsTheRawVolumeAndCopiesIt) {
  // The file index is (y x 3 + x) x 2 + z, so z 1, x 2, y 0 reads values[5] = -0.5; the line "0"
  // printed is InterpFlag.
  smallGeometry(2, 3, 4);
  std::vector<double> values(2 * 3 * 4);
  for (size_t k = 0; k < values.size(); ++k) values[k] = 0.5 * k - 3.0;
  inputs->initialReconFile = dir.file("ReconstructedObject.bin");
  writeDoubles(inputs->initialReconFile, values);
  inputs->InterpFlag = 0;
  const std::string out = run(InitialReconstructionBinReader::create());
  ASSERT_EQ(condition, 0) << errorMessage;
  EXPECT_EQ(out, "0\n");
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x)
      for (int z = 0; z < 2; ++z)
        EXPECT_EQ(geometry->Object->getValue(z, x, y), values[(y * 3 + x) * 2 + z]);
  EXPECT_EQ(readDoubles(dir.file("UpsampledObject.bin")), values);
  const std::vector<RecordingObserver::Report> expected = {
      {1, "Done Reading Initial Reconstruction. Writing Upsampled File....", 0},
      {1, "InitialReconstructionBinReader Complete", 0}};
  EXPECT_EQ(observer.reports, expected);
}

// With interpolation each value of the half-size file fills a 2 x 2 x 2 block;
// with an odd count the last plane of that direction stays 0.
TEST_F(VolumeInit, UpsamplesByTwo) {
  // Each half-size value fills voxels z, x, y whose halves land on it: in 4 x 6 x 2, z 3, x 5, y 1
  // reads half[(0 x 3 + 2) x 2 + 1] = half[5] = 6, and in 3 x 3 x 3 the single value fills the 2 x
  // 2 x 2 corner.
  struct Row {
    int nz, nx, ny;
  } rows[] = {{4, 6, 2}, {4, 5, 2}, {5, 4, 3}, {3, 3, 3}};
  for (const Row& row : rows) {
    smallGeometry(row.nz, row.nx, row.ny);
    const int hz = row.nz / 2, hx = row.nx / 2, hy = row.ny / 2;
    std::vector<double> half(hz * hx * hy);
    for (size_t k = 0; k < half.size(); ++k) half[k] = 1.0 + k;
    inputs->initialReconFile = dir.file("half.bin");
    writeDoubles(inputs->initialReconFile, half);
    inputs->InterpFlag = 1;
    const std::string out = run(InitialReconstructionBinReader::create());
    ASSERT_EQ(condition, 0) << errorMessage;
    EXPECT_EQ(out, "1\n");
    ASSERT_EQ(geometry->Nz, row.nz);
    ASSERT_EQ(geometry->Nx, row.nx);
    ASSERT_EQ(geometry->Ny, row.ny);
    std::vector<double> expectedFile;
    for (int y = 0; y < row.ny; ++y)
      for (int x = 0; x < row.nx; ++x)
        for (int z = 0; z < row.nz; ++z) {
          const bool inside = z < 2 * hz && x < 2 * hx && y < 2 * hy;
          const double expected = inside ? half[((y / 2) * hx + x / 2) * hz + z / 2] : 0.0;
          ASSERT_EQ(geometry->Object->getValue(z, x, y), expected)
              << row.nz << "x" << row.nx << "x" << row.ny << " at " << z << "," << x << "," << y;
          expectedFile.push_back(expected);
        }
    EXPECT_EQ(readDoubles(dir.file("UpsampledObject.bin")), expectedFile);
  }
}

// Three failures are tried in turn: the input is missing, the output folder is missing (the input
// exists so reading succeeds first), and the file holds 7 of the 2 x 2 x 2 = 8 values needed; each
// gives -1, its message as the only kind-3 report, and no "Complete" report.
TEST_F(VolumeInit, ReaderFailures) {
  smallGeometry(2, 2, 2);
  inputs->InterpFlag = 0;
  struct Row {
    std::string input;  // file to read
    std::string temp;   // temporary folder
    size_t values;      // values written into the input (when it is made)
    std::string message;
  } rows[] = {
      {dir.file("none.bin"), dir.path(), 0,
       "Error opening Input file '" + dir.file("none.bin") + "'"},
      {dir.file("in.bin"), dir.file("missing"), 8,
       "Error opening Output file '" + dir.file("missing/UpsampledObject.bin") + "'"},
      {dir.file("short.bin"), dir.path(), 7,
       "The initial reconstruction file '" + dir.file("short.bin") +
           "' holds 7 values where 8 are needed"},
  };
  for (const Row& row : rows) {
    observer.reports.clear();
    inputs->initialReconFile = row.input;
    inputs->tempDir = row.temp;
    if (row.values > 0) writeDoubles(row.input, std::vector<double>(row.values, 1.0));
    run(InitialReconstructionBinReader::create());
    EXPECT_EQ(condition, -1) << row.message;
    EXPECT_EQ(errorMessage, row.message);
    EXPECT_EQ(observer.messagesOfKind(3), std::vector<std::string>{row.message});
    EXPECT_FALSE(observer.contains(1, "Complete"));
  }
}

TEST(VolumeInitializers, Names) {
  InitialReconstructionInitializer::Pointer plain = InitialReconstructionInitializer::create();
  InitialReconstructionInitializer::Pointer reader = InitialReconstructionBinReader::create();
  EXPECT_STREQ(plain->className(), "InitialReconstructionInitializer");
  EXPECT_STREQ(reader->className(), "InitialReconstructionBinReader");
  EXPECT_TRUE(reader->isKindOf("InitialReconstructionInitializer"));
  EXPECT_FALSE(plain->isKindOf("InitialReconstructionBinReader"));
  for (const char* name : {"TomoFilter", "AbstractFilter", "Observable"}) {
    EXPECT_TRUE(plain->isKindOf(name));
    EXPECT_TRUE(reader->isKindOf(name));
  }
  // emptyPointer gives a null pointer.
  EXPECT_FALSE(InitialReconstructionInitializer::emptyPointer());
}

}  // namespace
