/*
 * Tests the writer of uniform-coordinate AmiraMesh files. A binary file and a text file are
 * written from small test geometries and compared line by line and value by value. Each way the
 * writer refuses to write is checked for its message, error condition, printed notice and observer
 * report. A fixture builds every writer the same way, with 2 nm voxels, a box of six bounds and
 * the fixture's observer attached.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "MrcTestSupport.h"
#include "io/AvizoUniformCoordinateWriter.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

class AvizoWriterTest : public ::testing::Test {
 protected:
  // box holds half-open ranges in the order x start, x end, y start, y end, z start, z end; both
  // voxel sizes start at 2 nm and tests change them through getTomoInputs afterwards.
  AvizoUniformCoordinateWriter::Pointer makeWriter(Geometry::Pointer g, const std::string& path,
                                                   bool binary, const uint16_t box[6]) {
    AvizoUniformCoordinateWriter::Pointer w = AvizoUniformCoordinateWriter::create();
    TomoInputs::Pointer inputs(new TomoInputs);
    inputs->delta_xy = 2.0;
    inputs->delta_xz = 2.0;
    w->setTomoInputs(inputs);
    w->setGeometry(g);
    w->setOutputFile(path);
    w->setWriteBinary(binary);
    w->setXStart(box[0]);
    w->setXEnd(box[1]);
    w->setYStart(box[2]);
    w->setYEnd(box[3]);
    w->setZStart(box[4]);
    w->setZEnd(box[5]);
    w->addObserver(&observer);
    return w;
  }
  // Splits a written file into its header lines and the bytes after "@1\n".
  static void split(const std::vector<uint8_t>& bytes, std::vector<std::string>* lines,
                    std::string* data) {
    const std::string all(bytes.begin(), bytes.end());
    // The marker is searched with its leading newline so the header keeps its own last line "@1";
    // the data begins four characters after the match. Without a marker the ASSERT returns from
    // split early, leaving lines and data untouched.
    const size_t at = all.find("\n@1\n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream head(all.substr(0, at + 4));
    for (std::string line; std::getline(head, line);) lines->push_back(line);
    *data = all.substr(at + 4);
  }
  TempDir dir;
  RecordingObserver observer;
};

// Voxels of 2 nm: the bounding box runs from the first voxel's centre to the
// last one's in micrometres, 79, 49 and 29 voxel sizes.
TEST_F(AvizoWriterTest, BinaryFileHasTheLatticeBoundingBoxAndLittleEndianData) {
  Geometry::Pointer g = iotest::makeGeometry(32, 84, 50);
  const uint16_t box[6] = {2, 82, 0, 50, 1, 31};  // 80 x 50 x 30
  const std::string path = dir.file("v.am");
  AvizoUniformCoordinateWriter::Pointer w = makeWriter(g, path, true, box);
  w->setErrorCondition(5);  // left as it was
  // A successful write returns 1 without resetting the error condition and sends no report.
  ASSERT_EQ(w->write(), 1);
  EXPECT_EQ(w->getErrorCondition(), 5);
  EXPECT_TRUE(observer.reports.empty());

  std::vector<std::string> lines;
  std::string data;
  split(iotest::readFile(path), &lines, &data);
  // The bounding box traces as (80-1)·2 nm = 0.158 µm across, (50-1)·2 nm = 0.098 µm and (30-1)·2
  // nm = 0.058 µm.
  const std::vector<std::string> expect = {"# AmiraMesh BINARY-LITTLE-ENDIAN 2.1",
                                           "",
                                           "# Dimensions in x-, y-, and z-direction",
                                           "define Lattice 80 50 30",
                                           "",
                                           "Parameters {",
                                           "     QuorvaneParams {",
                                           "         Author \"Quorvane\",",
                                           "         DateTime \"\"",
                                           "     }",
                                           "     Units {",
                                           "         Coordinates \"microns\"",
                                           "     }",
                                           "     Content \"80x50x30 float, uniform coordinates\",",
                                           "     # Bounding Box is xmin xmax ymin ymax zmin zmax",
                                           "     BoundingBox 0 0.158 0 0.098 0 0.058,",
                                           "     CoordType \"uniform\"",
                                           "}",
                                           "",
                                           "Lattice { float TomoVoxels } = @1",
                                           "",
                                           "# Data section follows",
                                           "@1"};
  EXPECT_EQ(lines, expect);

  // Four bytes per float voxel, with nothing after the data.
  ASSERT_EQ(data.size(), 80u * 50 * 30 * 4);
  const std::vector<uint8_t> raw(data.begin(), data.end());
  size_t k = 0;
  // Slices come out from the last z of the box down to the first, each as y rows of x values, read
  // here as little-endian floats at byte 4·k.
  for (int z = 30; z >= 1; --z)
    for (int y = 0; y < 50; ++y)
      for (int x = 2; x < 82; ++x, ++k)
        ASSERT_EQ(iotest::loadLE<float>(raw, 4 * k), float(iotest::voxelValue(z, x, y)))
            << x << " " << y << " " << z;
}

// delta_xz is the voxel size across (x) and along the thickness (z),
// delta_xy the one along the tilt axis (y).
TEST_F(AvizoWriterTest, TextFileAndTheBoundingBoxOfEachAxis) {
  Geometry::Pointer g = iotest::makeGeometry(3, 4, 2);
  // z 2, x 1, y 0 is the first voxel the writer emits, since it starts at the highest z of the box
  // and the lowest x and y.
  g->Object->setValue(0.1, 2, 1, 0);  // the first value written
  const uint16_t box[6] = {1, 4, 0, 2, 0, 3};
  const std::string path = dir.file("t.am");
  AvizoUniformCoordinateWriter::Pointer w = makeWriter(g, path, false, box);
  w->getTomoInputs()->delta_xy = 0.7;
  w->getTomoInputs()->delta_xz = 1.5;
  ASSERT_EQ(w->write(), 1);
  std::vector<std::string> lines;
  std::string data;
  split(iotest::readFile(path), &lines, &data);
  EXPECT_EQ(lines[0], "# AmiraMesh 3D ASCII 2.0");
  EXPECT_EQ(lines[13], "     Content \"3x2x3 float, uniform coordinates\",");
  // The 3 x voxels at 1.5 nm span 3 nm = 0.003 µm, the 2 y voxels at 0.7 nm span 0.0007 µm, and
  // the 3 z voxels at 1.5 nm span 0.003 µm.
  EXPECT_EQ(lines[15], "     BoundingBox 0 0.003 0 0.0007 0 0.003,");
  // Six rows of three values in the default stream form, each followed by a blank.
  std::ostringstream expect;
  // The text data keeps the binary file's order: z descending, then y rows of x values.
  for (int z = 2; z >= 0; --z) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 1; x < 4; ++x) expect << g->Object->getValue(z, x, y) << " ";
      expect << "\n";
    }
  }
  EXPECT_EQ(data, expect.str());
  EXPECT_EQ(data.substr(0, 4), "0.1 ");
}

TEST_F(AvizoWriterTest, FailuresReportAndPrint) {
  Geometry::Pointer g = iotest::makeGeometry(2, 2, 2);
  const uint16_t box[6] = {0, 2, 0, 2, 0, 2};
  // wide reaches x 3 in a volume only two voxels across, so its box lies outside.
  const uint16_t wide[6] = {0, 3, 0, 2, 0, 2};
  AvizoUniformCoordinateWriter::Pointer noInputs = makeWriter(g, dir.file("a.am"), true, box);
  noInputs->setTomoInputs(nullptr);
  AvizoUniformCoordinateWriter::Pointer noVoxel = makeWriter(g, dir.file("a.am"), true, box);
  noVoxel->getTomoInputs()->delta_xy = 0.0;
  struct Case {
    AvizoUniformCoordinateWriter::Pointer writer;
    std::string message;
  } cases[] = {
      {makeWriter(g, "", true, box), "AvizoUniformCoordinateWriter: Output File was Not Set"},
      {noInputs, "AvizoUniformCoordinateWriter: TomoInputs was Not Set"},
      {noVoxel, "AvizoUniformCoordinateWriter: The voxel size is not a finite size above 0 nm"},
      {makeWriter(nullptr, dir.file("a.am"), true, box),
       "AvizoUniformCoordinateWriter: Geometry was Not Set"},
      {makeWriter(g, dir.file("a.am"), true, wide),
       "AvizoUniformCoordinateWriter: The box to write does not lie inside the volume"},
      {makeWriter(g, dir.file("no/a.am"), true, box),
       "AvizoUniformCoordinateWriter: Error opening output file for writing. '" +
           dir.file("no/a.am") + "'"},
  };
  // The same observer serves every case, so it is cleared first. Each failing execute must print
  // the general notice to standard output, set the error condition to -1, keep the specific
  // message and send exactly one report carrying it.
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    observer.reports.clear();
    ::testing::internal::CaptureStdout();
    c.writer->execute();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(
        printed.find("AvizoUniformCoordinateWriter::execute() - There was an error while trying to "
                     "write.\n"),
        std::string::npos);
    EXPECT_EQ(c.writer->getErrorCondition(), -1);
    EXPECT_EQ(c.writer->getErrorMessage(), c.message);
    EXPECT_EQ(observer.reports, (std::vector<RecordingObserver::Report>{{3, c.message, 0}}));
  }
  // None of the failing cases may leave a.am behind, even those given a valid path to it.
  EXPECT_FALSE(iotest::fileExists(dir.file("a.am")));

  // isKindOf answers by class name up the writer's base chain; TomoFilter is not on that chain.
  AvizoUniformCoordinateWriter::Pointer w = cases[0].writer;
  EXPECT_TRUE(w->isKindOf("AvizoUniformCoordinateWriter"));
  EXPECT_TRUE(w->isKindOf("AbstractFilter"));
  EXPECT_TRUE(w->isKindOf("Observable"));
  EXPECT_FALSE(w->isKindOf("TomoFilter"));
}

}  // namespace
