#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MrcTestSupport.h"
#include "io/VTKFileWriters.h"
#include "support/TempDir.h"

namespace {

// A legacy VTK structured-points file as this test reads it: the header lines
// and each scalar field with its values.
struct VtkFile {
  std::vector<std::string> header;  // the eight header lines, the empty one included
  struct Field {
    std::string scalarsLine, lookupLine;
    std::vector<double> values;
    std::string rawText;  // the text form of the values as written
  };
  std::vector<Field> fields;
  size_t trailingBytes = 0;
};

// Reads the header, then fields of `points` values each until the file ends.
VtkFile parseVtk(const std::vector<uint8_t>& bytes, size_t points, bool binary) {
  VtkFile f;
  size_t pos = 0;
  auto line = [&]() {
    std::string s;
    while (pos < bytes.size() && bytes[pos] != '\n') s.push_back(char(bytes[pos++]));
    ++pos;  // the line feed
    return s;
  };
  for (int i = 0; i < 9 && pos < bytes.size(); ++i) f.header.push_back(line());
  while (pos < bytes.size()) {
    VtkFile::Field field;
    field.scalarsLine = line();
    field.lookupLine = line();
    if (binary) {
      for (size_t k = 0; k < points && pos + 4 <= bytes.size(); ++k, pos += 4) {
        field.values.push_back(iotest::loadBEFloat(bytes, pos));
      }
    } else {
      const size_t start = pos;
      size_t count = 0;
      while (count < points && pos < bytes.size()) {
        std::string token;
        while (pos < bytes.size() && bytes[pos] != ' ' && bytes[pos] != '\n')
          token.push_back(char(bytes[pos++]));
        while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\n')) ++pos;
        if (!token.empty()) {
          field.values.push_back(std::stod(token));
          ++count;
        }
      }
      field.rawText.assign(bytes.begin() + start, bytes.begin() + pos);
    }
    f.fields.push_back(field);
    if (field.values.size() < points) break;
  }
  f.trailingBytes = bytes.size() - std::min(pos, bytes.size());
  return f;
}

class VtkWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Object [Nz 5][Nx 4][Ny 6]; the box is x 1..3, y 2..5, z 1..5: 2 x 3 x 4 points.
    geometry = iotest::makeGeometry(5, 4, 6);
    info.xStart = 1;
    info.xEnd = 3;
    info.yStart = 2;
    info.yEnd = 5;
    info.zStart = 1;
    info.zEnd = 5;
  }
  std::unique_ptr<TomoOutputScalarWriter> scalarWriter(int binary) {
    std::unique_ptr<TomoOutputScalarWriter> s(new TomoOutputScalarWriter(geometry.get()));
    s->setXStart(1);
    s->setXEnd(3);
    s->setYStart(2);
    s->setYEnd(5);
    s->setZStart(1);
    s->setZEnd(5);
    s->setWriteBinary(binary);
    return s;
  }
  // The box's values in file order: z from the top down, then y, then x.
  std::vector<double> expectedValues() const {
    std::vector<double> v;
    for (int z = 4; z >= 1; --z)
      for (int y = 2; y < 5; ++y)
        for (int x = 1; x < 3; ++x) v.push_back(iotest::voxelValue(z, x, y));
    return v;
  }
  TempDir dir;
  Geometry::Pointer geometry;
  StructuredPointsInfo info;
};

TEST_F(VtkWriterTest, BinaryFileHasTheHeaderAndBigEndianFloatsTopSectionFirst) {
  info.xSpacing = 1.0f;
  info.ySpacing = 0.5f;
  info.zSpacing = 2.25f;
  std::unique_ptr<TomoOutputScalarWriter> s = scalarWriter(1);
  VTKStructuredPointsFileWriter writer;
  const std::string path = dir.file("v.vtk");
  ASSERT_EQ(writer.write(path, &info, {s.get()}), 0);

  const std::vector<uint8_t> bytes = iotest::readFile(path);
  const VtkFile f = parseVtk(bytes, 24, true);
  EXPECT_EQ(f.header, (std::vector<std::string>{
                          "# vtk DataFile Version 2.0", "data set from Quorvane", "BINARY",
                          "DATASET STRUCTURED_POINTS", "DIMENSIONS 2 3 4", "ORIGIN 0.0 0.0 0.0",
                          "SPACING 1.000000 0.500000 2.250000", "POINT_DATA 24", ""}));
  ASSERT_EQ(f.fields.size(), 1u);
  EXPECT_EQ(f.fields[0].scalarsLine, "SCALARS TomoVoxel float 1");
  EXPECT_EQ(f.fields[0].lookupLine, "LOOKUP_TABLE default");
  std::vector<double> expect;
  for (double v : expectedValues()) expect.push_back(float(v));
  EXPECT_EQ(f.fields[0].values, expect);
  EXPECT_EQ(f.trailingBytes, 0u);  // 96 bytes of data and nothing after them
  EXPECT_EQ(std::string(bytes.end() - 96 - 21, bytes.end() - 96), "LOOKUP_TABLE default\n");

  // The value 1.0 as the bytes 3F 80 00 00.
  geometry->Object->setValue(1.0, 4, 1, 2);  // the first point: top of the box
  ASSERT_EQ(writer.write(path, &info, {s.get()}), 0);
  const std::vector<uint8_t> again = iotest::readFile(path);
  EXPECT_EQ(std::vector<uint8_t>(again.end() - 96, again.end() - 92),
            (std::vector<uint8_t>{0x3F, 0x80, 0x00, 0x00}));

  EXPECT_STREQ(writer.className(), "VTKStructuredPointsFileWriter");
  EXPECT_TRUE(writer.isKindOf("VTKStructuredPointsFileWriter"));
  EXPECT_FALSE(writer.isKindOf("AbstractFilter"));
}

TEST_F(VtkWriterTest, TextFileHasSixDecimalsAndOneLinePerRow) {
  geometry->Object->setValue(0.25, 4, 1, 2);
  std::unique_ptr<TomoOutputScalarWriter> s = scalarWriter(0);
  VTKStructuredPointsFileWriter writer;
  writer.setWriteBinary(0);
  const std::string path = dir.file("t.vtk");
  ASSERT_EQ(writer.write(path, &info, {s.get()}), 0);
  const VtkFile f = parseVtk(iotest::readFile(path), 24, false);
  EXPECT_EQ(f.header[2], "ASCII");
  ASSERT_EQ(f.fields.size(), 1u);
  std::vector<double> expect = expectedValues();
  expect[0] = 0.25;
  ASSERT_EQ(f.fields[0].values.size(), 24u);
  for (size_t i = 0; i < 24; ++i) EXPECT_NEAR(f.fields[0].values[i], expect[i], 5e-7) << i;
  // 12 rows of 2 values, each value "%0.6f " and each row closed by a line feed.
  const std::string& text = f.fields[0].rawText;
  EXPECT_EQ(text.substr(0, 9), "0.250000 ");
  std::istringstream rows(text);
  std::string row;
  int count = 0;
  while (std::getline(rows, row)) {
    ++count;
    EXPECT_EQ(row.back(), ' ');
    EXPECT_EQ(std::count(row.begin(), row.end(), ' '), 2);
  }
  EXPECT_EQ(count, 12);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(VtkWriterTest, ScalarWritersRunInOrderUntilOneFails) {
  VTKStructuredPointsFileWriter writer;
  const std::string path = dir.file("s.vtk");
  std::unique_ptr<TomoOutputScalarWriter> a = scalarWriter(1), b = scalarWriter(1);
  VtkScalarWriter base;

  EXPECT_EQ(writer.write(path, &info, {a.get(), b.get()}), 0);
  EXPECT_EQ(parseVtk(iotest::readFile(path), 24, true).fields.size(), 2u);

  // The base writer fails after the header and stops the writers after it;
  // the failed file does not replace the complete one written before.
  const std::vector<uint8_t> complete = iotest::readFile(path);
  EXPECT_EQ(writer.write(path, &info, {&base, a.get()}), -1);
  EXPECT_EQ(iotest::readFile(path), complete);

  EXPECT_EQ(writer.write(path, &info, {}), 0);
  EXPECT_EQ(iotest::readFile(path).back(), '\n');

  // A box outside the volume is refused rather than read past the volume.
  std::unique_ptr<TomoOutputScalarWriter> outside = scalarWriter(1);
  outside->setYEnd(7);
  EXPECT_EQ(writer.write(path, &info, {outside.get()}), -1);
  EXPECT_EQ(parseVtk(iotest::readFile(path), 24, true).fields.size(), 0u);
  EXPECT_EQ(iotest::readFile(path).back(), '\n');
}

TEST_F(VtkWriterTest, UnwritableFilesGiveMinusOne) {
  std::unique_ptr<TomoOutputScalarWriter> s = scalarWriter(1);
  VTKStructuredPointsFileWriter writer;
  const std::string missing = dir.file("no/such/folder.vtk");
  EXPECT_EQ(writer.write(missing, &info, {s.get()}), -1);
  EXPECT_FALSE(iotest::fileExists(missing));
  // A device of that name is not replaced (a full disk: FullDiskWritersTest).
  EXPECT_EQ(writer.write("/dev/full", &info, {s.get()}), -1);
}

}  // namespace
