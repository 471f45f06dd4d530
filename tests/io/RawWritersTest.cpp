/*
 * Checks two binary writers against the bytes they leave on disk. One writes a geometry's volume
 * as little-endian doubles, with y slowest, then x, then z. The other writes a sinogram with each
 * view scaled by its gain and shifted by its offset, into a fixed file name under `tempDir`. The
 * fixture builds each writer with its observer attached, and the failure tests spoil one input at
 * a time and compare the exact error message and report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MrcTestSupport.h"
#include "io/RawGeometryWriter.h"
#include "io/SinogramBinWriter.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

using Reports = std::vector<RecordingObserver::Report>;

// Any trailing bytes short of a full 8-byte double are dropped by the integer division.
std::vector<double> readDoubles(const std::string& path) {
  const std::vector<uint8_t> bytes = iotest::readFile(path);
  std::vector<double> v(bytes.size() / 8);
  for (size_t i = 0; i < v.size(); ++i) v[i] = iotest::loadLE<double>(bytes, 8 * i);
  return v;
}

class RawWritersTest : public ::testing::Test {
 public:
  RawGeometryWriter::Pointer geometryWriter(Geometry::Pointer g, const std::string& path) {
    RawGeometryWriter::Pointer w = RawGeometryWriter::create();
    w->setGeometry(g);
    w->setOutputFile(path);
    w->addObserver(&observer);
    return w;
  }
  // A sinogram of 3 views, 2 columns and 4 slices; data[i][r][t] = 100i + 10r + t.
  SinogramBinWriter::Pointer sinogramWriter() {
    // The sinogram goes to `tempDir`, not to `reconstructedOutputFile`; the test checks that
    // `elsewhere.bin` is never created.
    TomoInputs::Pointer inputs(new TomoInputs);
    inputs->tempDir = dir.path();
    inputs->reconstructedOutputFile = dir.file("elsewhere.bin");
    Sinogram::Pointer sinogram(new Sinogram);
    sinogram->N_theta = 3;
    sinogram->N_r = 2;
    sinogram->N_t = 4;
    // Dimensions are views, columns, rows, so the flat index is (i * 2 + r) * 4 + t. For example,
    // (1, 1, 2) is index 14 and holds 112.
    const uint64_t dims[3] = {3, 2, 4};
    data = RealVolumeType::create(dims, "data");
    for (int i = 0; i < 3; ++i)
      for (int r = 0; r < 2; ++r)
        for (int t = 0; t < 4; ++t) data->setValue(100.0 * i + 10.0 * r + t, i, r, t);
    // Gains of 1 and offsets of 0 make the written values equal the data, which the first check
    // relies on.
    const uint64_t views[1] = {3};
    gains = RealArray1Type::create(views, "gains");
    offsets = RealArray1Type::create(views, "offsets");
    for (int i = 0; i < 3; ++i) {
      gains->data[i] = 1.0;
      offsets->data[i] = 0.0;
    }
    SinogramBinWriter::Pointer w = SinogramBinWriter::create();
    w->setTomoInputs(inputs);
    w->setSinogram(sinogram);
    w->setData(data);
    w->setGains(gains);
    w->setOffsets(offsets);
    w->addObserver(&observer);
    return w;
  }
  TempDir dir;
  RecordingObserver observer;
  RealVolumeType::Pointer data;
  RealArray1Type::Pointer gains, offsets;
};

TEST_F(RawWritersTest, VolumeIsWrittenYSlowestThenXThenZ) {
  Geometry::Pointer g = iotest::makeGeometry(2, 3, 4);  // Nz 2, Nx 3, Ny 4
  const std::string path = dir.file("ReconstructedObject.bin");
  RawGeometryWriter::Pointer w = geometryWriter(g, path);
  w->execute();
  EXPECT_EQ(w->getErrorCondition(), 0);
  EXPECT_EQ(observer.reports, (Reports{{1, "Starting RawGeometryWriter", 0},
                                       {1, "Writing Raw Geometry to '" + path + "'", 0},
                                       {1, "  Geometry Y:4  Z:2  X:3", 0},
                                       {1, "Done with RawGeometryWriter", 0}}));
  const std::vector<double> v = readDoubles(path);
  // 2 x 3 x 4 voxels at 8 bytes each make 192 bytes.
  ASSERT_EQ(iotest::readFile(path).size(), 192u);
  // z varies fastest, so the second double is z = 1 and the third is x = 1, with z back at 0.
  EXPECT_EQ(v[1], g->Object->getValue(1, 0, 0));
  EXPECT_EQ(v[2], g->Object->getValue(0, 1, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x)
      for (int z = 0; z < 2; ++z) EXPECT_EQ(v[(y * 3 + x) * 2 + z], iotest::voxelValue(z, x, y));
  EXPECT_TRUE(w->isKindOf("TomoFilter"));
  EXPECT_STREQ(w->className(), "RawGeometryWriter");
}

TEST_F(RawWritersTest, VolumeWriterFailures) {
  Geometry::Pointer g = iotest::makeGeometry(2, 3, 4);
  RawGeometryWriter::Pointer w = geometryWriter(g, dir.file("no/such.bin"));
  ::testing::internal::CaptureStdout();
  w->execute();
  // The writer prints this line to stdout when the open fails; it is compared verbatim.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Fp: 0 errno: 2\n");
  EXPECT_EQ(w->getErrorCondition(), -1);
  EXPECT_EQ(w->getErrorMessage(), "RawGeometryWriter - Could not open output file for writing");
  EXPECT_EQ(observer.reports.back(),
            (RecordingObserver::Report{
                3, "RawGeometryWriter - Could not open output file for writing", 0}));

  // Sizes larger than the volume and a missing volume (a full disk:
  // FullDiskWritersTest).
  Geometry::Pointer wrongSizes = iotest::makeGeometry(2, 3, 4);
  // Ny of 5 claims one more y plane than the volume built for Ny 4 holds.
  wrongSizes->Ny = 5;
  // A null pointer, a default-constructed geometry and the oversized one all get the same message,
  // and none of them creates the file.
  for (Geometry::Pointer bad : {Geometry::Pointer(), Geometry::Pointer(new Geometry), wrongSizes}) {
    RawGeometryWriter::Pointer b = geometryWriter(bad, dir.file("bad.bin"));
    b->execute();
    EXPECT_EQ(b->getErrorMessage(), "RawGeometryWriter: Geometry not initialized Correctly");
    EXPECT_FALSE(iotest::fileExists(dir.file("bad.bin")));
  }
}

TEST_F(RawWritersTest, SinogramViewsAreScaledByGainAndShiftedByOffset) {
  SinogramBinWriter::Pointer w = sinogramWriter();
  const std::string path = dir.file("ReconstructedSinogram.bin");
  w->execute();
  ASSERT_EQ(w->getErrorCondition(), 0);
  EXPECT_EQ(observer.reports, (Reports{{1, "Writing Sinogram to '" + path + "'", 0},
                                       {1, "Done Writing the Sinogram to a Binary File", 0}}));
  EXPECT_FALSE(iotest::fileExists(dir.file("elsewhere.bin")));
  std::vector<double> v = readDoubles(path);
  ASSERT_EQ(v.size(), 24u);
  for (size_t k = 0; k < 24; ++k) EXPECT_EQ(v[k], data->data[k]);

  // With these values view 0 becomes 2d + 3 and view 2 becomes d - 1. For example, data 12 at (0,
  // 1, 2) is written as 27, and 200 at (2, 0, 0) as 199.
  gains->data[0] = 2.0;
  offsets->data[0] = 3.0;
  offsets->data[2] = -1.0;
  // Running the same writer again overwrites the file rather than appending to it.
  w->execute();
  v = readDoubles(path);
  for (int i = 0; i < 3; ++i)
    for (int r = 0; r < 2; ++r)
      for (int t = 0; t < 4; ++t) {
        const double d = data->getValue(i, r, t);
        const double expect = i == 0 ? 2 * d + 3 : (i == 2 ? d - 1 : d);
        EXPECT_EQ(v[(i * 2 + r) * 4 + t], expect) << i << r << t;
      }
}

TEST_F(RawWritersTest, SinogramWriterFailures) {
  struct Case {
    // Takes the fixture as well so that a case can replace the fixture's arrays or read its
    // temporary directory.
    void (*spoil)(SinogramBinWriter&, RawWritersTest&);
    std::string message;
  } cases[] = {
      {[](SinogramBinWriter& w, RawWritersTest&) { w.setTomoInputs(nullptr); },
       "SinogramBinWriter::TomoInputs not initialized Correctly"},
      {[](SinogramBinWriter& w, RawWritersTest&) { w.setSinogram(nullptr); },
       "SinogramBinWriter::Sinogram not initialized Correctly"},
      {[](SinogramBinWriter& w, RawWritersTest&) { w.setData(nullptr); },
       "SinogramBinWriter:: Data to write not initialized Correctly"},
      {[](SinogramBinWriter& w, RawWritersTest&) { w.setGains(nullptr); },
       "SinogramBinWriter:: Gains or Offsets not initialized Correctly"},
      {[](SinogramBinWriter& w, RawWritersTest&) { w.getSinogram()->N_t = 5; },
       "SinogramBinWriter:: Data to write does not match the Sinogram size"},
      {[](SinogramBinWriter& w, RawWritersTest& t) {
         // Offsets for 2 views against 3 views is reported with the same size message as a data
         // mismatch.
         const uint64_t two[1] = {2};
         t.offsets = RealArray1Type::create(two, "offsets");
         w.setOffsets(t.offsets);
       },
       "SinogramBinWriter:: Data to write does not match the Sinogram size"},
      {[](SinogramBinWriter& w, RawWritersTest& t) {
         // The folder does not exist, so the open fails, and the message names the full path that
         // was built from it.
         w.getTomoInputs()->tempDir = t.dir.file("missing");
       },
       "SinogramBinWriter: Error opening output file for writing: '" +
           dir.file("missing/ReconstructedSinogram.bin") + "'"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    observer.reports.clear();
    // A fresh writer per case, so each spoil is the only fault present.
    SinogramBinWriter::Pointer w = sinogramWriter();
    c.spoil(*w, *this);
    w->execute();
    EXPECT_EQ(w->getErrorCondition(), -1);
    EXPECT_EQ(w->getErrorMessage(), c.message);
    EXPECT_EQ(observer.reports, (Reports{{3, c.message, 0}}));
    // No failing case may leave the output file behind.
    EXPECT_FALSE(iotest::fileExists(dir.file("ReconstructedSinogram.bin")));
  }
}

}  // namespace
