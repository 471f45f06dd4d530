/*
 * Tests MRCWriter, which writes a box of a Geometry's volume as a mode-2 MRC file. The file holds
 * a header, one 128-byte FEI record per section, and the sections from the highest z down.
 * makeWriter sets the geometry, the test voxel size, the path and the box. Each test then calls
 * write and checks the return value, the error state, the report sent to a RecordingObserver and
 * the file's bytes. A written file is read back both by MRCReader and by the mrcfile library
 * through runPython. Failures, including write errors injected through AtomicFile's write hook,
 * must leave no file under the target name.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "MrcTestSupport.h"
#include "io/MRCReader.h"
#include "common/AtomicFile.h"
#include "io/MRCWriter.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

using iotest::loadLE;

// A voxel of 0.5 nm across, 0.75 nm along y and 1.25 nm along z.
VoxelSize testVoxel() {
  // Sizes are in nm, while the header holds them in angstrom, ten times larger, so 0.5 nm becomes
  // 5 Å.
  VoxelSize v;
  v.x = 0.5;
  v.y = 0.75;
  v.z = 1.25;
  return v;
}

// Starts are inclusive and ends exclusive, so x from 10 to 90 writes 80 columns.
MRCWriter::Pointer makeWriter(Geometry::Pointer g, const std::string& path, uint16_t x0,
                              uint16_t x1, uint16_t y0, uint16_t y1, uint16_t z0, uint16_t z1) {
  MRCWriter::Pointer w = MRCWriter::create();
  w->setGeometry(g);
  w->setVoxelSize(testVoxel());
  w->setOutputFile(path);
  w->setXStart(x0);
  w->setXEnd(x1);
  w->setYStart(y0);
  w->setYEnd(y1);
  w->setZStart(z0);
  w->setZEnd(z1);
  return w;
}

class MrcWriterTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Collects each report the writer sends to its observers, in order.
  RecordingObserver observer;
};

// Volume 100 x 50 x 30 (Nx, Ny, Nz), box x 10..90, y 0..50, z 0..30. The
// cell is the voxel counts times the voxel size in angstrom and float 11 of
// every FEI record the voxel size across in metres.
TEST_F(MrcWriterTest, WritesTheBoxTopSectionFirstWithHeaderAndFeiRecords) {
  // makeGeometry takes (nz, nx, ny): 30 sections of 100 x 50.
  Geometry::Pointer g = iotest::makeGeometry(30, 100, 50);
  const std::string path = dir.file("vol.rec");
  MRCWriter::Pointer w = makeWriter(g, path, 10, 90, 0, 50, 0, 30);
  w->addObserver(&observer);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(w->write(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "MRC Output File:\n  " + path + "\n");
  EXPECT_EQ(w->getErrorCondition(), 0);
  EXPECT_EQ(observer.reports,
            (std::vector<RecordingObserver::Report>{{1, "Done Writing the MRC Output File", 0}}));

  const std::vector<uint8_t> b = iotest::readFile(path);
  // 1024 header bytes, 30 records of 128 bytes and 30 x 50 x 80 floats: 1024 + 3840 + 480000 =
  // 484864 bytes.
  ASSERT_EQ(b.size(), 1024u + 30 * 128 + 30 * 50 * 80 * 4);
  // Offset and value pairs: the box size 80 x 50 x 30, mode 2, zero start indices, sampling equal
  // to the box size, axes 1, 2, 3, space group 0 at byte 88, 3840 extended bytes and 3 labels.
  const int32_t ints[][2] = {{0, 80}, {4, 50},  {8, 30},    {12, 2},  {16, 0}, {20, 0},
                             {24, 0}, {28, 80}, {32, 50},   {36, 30}, {64, 1}, {68, 2},
                             {72, 3}, {88, 0},  {92, 3840}, {220, 3}};
  for (const auto& f : ints) EXPECT_EQ(loadLE<int32_t>(b, f[0]), f[1]) << "byte " << f[0];
  EXPECT_EQ(loadLE<float>(b, 40), 400.0f);  // 80 voxels of 5 A
  EXPECT_EQ(loadLE<float>(b, 44), 375.0f);  // 50 of 7.5 A
  EXPECT_EQ(loadLE<float>(b, 48), 375.0f);  // 30 of 12.5 A
  // The cell angles at bytes 52, 56 and 60 are all 90 degrees.
  for (int off : {52, 56, 60}) EXPECT_EQ(loadLE<float>(b, off), 90.0f);
  EXPECT_EQ(std::string(b.begin() + 208, b.begin() + 212), "MAP ");
  // The four bytes after the map tag must match a fixed stamp, and the float at byte 216 is 0.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 212, b.begin() + 216),
            (std::vector<uint8_t>{0x44, 0x41, 0x00, 0x00}));
  EXPECT_EQ(loadLE<float>(b, 216), 0.0f);
  // Bytes 96 to 207 stay zero.
  for (int i = 96; i < 208; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
  // label0 is read up to its first NUL. It has 30 characters and starts with the marker the reader
  // looks for.
  const std::string label0(reinterpret_cast<const char*>(&b[224]));
  EXPECT_EQ(label0.size(), 30u);
  EXPECT_EQ(label0.rfind("Fei Company", 0), 0u);
  EXPECT_NE(label0.find("2003"), std::string::npos);
  // Labels 3 to 9, from byte 464 to the end of the header, are zero.
  for (int i = 224 + 3 * 80; i < 1024; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
  // FEI records: all zero but float 11, the pixel size in metres.
  for (int r = 0; r < 30; ++r) {
    for (int i = 0; i < 128; i += 4) {
      const float v = loadLE<float>(b, 1024 + r * 128 + i);
      // A voxel 0.5 nm across is stored as 0.5e-9 m at byte 44 of each record.
      ASSERT_EQ(v, i == 44 ? 0.5e-9f : 0.0f) << "record " << r << " byte " << i;
    }
  }
  // Sections from z = 29 down to z = 0, rows y, values x = 10..89.
  const size_t data = 1024 + 30 * 128;
  double sum = 0;
  // hi starts at 0, matching the writer, whose maximum stays at 0 or above, as the all-negative
  // case below shows.
  float lo = INFINITY, hi = 0;
  for (int s = 0; s < 30; ++s) {
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 80; ++x) {
        // File section s holds z = 29 - s, and column x holds volume column 10 + x.
        const float expect = float(iotest::voxelValue(29 - s, 10 + x, y));
        ASSERT_EQ(loadLE<float>(b, data + ((s * 50 + y) * 80 + x) * 4), expect);
        sum += expect;
        lo = std::min(lo, expect);
        hi = std::max(hi, expect);
      }
    }
  }
  EXPECT_EQ(loadLE<float>(b, 76), lo);
  EXPECT_EQ(loadLE<float>(b, 80), hi);
  // The mean is the double sum over 120000 voxels, rounded to float.
  EXPECT_EQ(loadLE<float>(b, 84), float(sum / 120000.0));

  // Our own reader takes the file back with its FEI records; the pixel size
  // reads back as the voxel size across, as a tilt series' does.
  MRCReader::Pointer reader = MRCReader::create(true);
  ASSERT_EQ(reader->read(path), 1);
  EXPECT_EQ(reader->getHeader()->mode, 2);
  ASSERT_NE(reader->getHeader()->feiHeaders, nullptr);
  // The pixel size in metres times 1e9 gives back the 0.5 nm voxel size.
  EXPECT_NEAR(double(reader->getHeader()->feiHeaders[29].pixel_size) * 1e9, 0.5, 1e-7);
  EXPECT_EQ(std::memcmp(reader->getDataPointer(), &b[data], 30 * 50 * 80 * 4), 0);
  MRCHeader header;
  // readHeader on its own must also find the records.
  ASSERT_EQ(reader->readHeader(path, &header), 1);
  EXPECT_NE(header.feiHeaders, nullptr);
  header.freeFeiHeaders();

  // An independent reader: mrcfile opens the file strictly and agrees.
  std::ostringstream py;
  // The program prints, line by line, the header sizes, the data type and shape, three voxels, the
  // statistics, the double sum, label 0 and the voxel size.
  py << "import mrcfile, numpy\n"
     << "m = mrcfile.open(\"" << path << "\", mode=\"r\")\n"
     << "h = m.header\n"
     << "d = m.data\n"
     << "print(int(h.nx), int(h.ny), int(h.nz), int(h.mode), int(h.nsymbt), int(h.nlabl))\n"
     << "print(d.dtype, d.shape, len(m.extended_header.tobytes()))\n"
     << "print(repr(float(d[0, 0, 0])), repr(float(d[29, 49, 79])), repr(float(d[3, 7, 11])))\n"
     << "print(repr(float(h.dmin)), repr(float(h.dmax)), repr(float(h.dmean)))\n"
     << "print(repr(float(d.astype(numpy.float64).sum())))\n"
     << "print(h.label[0].decode().rstrip(chr(0)))\n"
     << "v = m.voxel_size\n"
     << "print(float(v.x), float(v.y), float(v.z))\n";
  int status = 0;
  const std::string out = iotest::runPython(py.str(), &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "80 50 30 2 3840 3");
  std::getline(in, line);
  // mrcfile shapes the data as (sections, rows, columns).
  EXPECT_EQ(line, "float32 (30, 50, 80) 3840");
  double v0, v1, v2, dmin, dmax, dmean, total;
  in >> v0 >> v1 >> v2 >> dmin >> dmax >> dmean >> total;
  // d[0, 0, 0] is the first value in the file, z = 29. d[3, 7, 11] is z = 26, x = 21, y = 7.
  EXPECT_EQ(float(v0), float(iotest::voxelValue(29, 10, 0)));
  EXPECT_EQ(float(v1), float(iotest::voxelValue(0, 89, 49)));
  EXPECT_EQ(float(v2), float(iotest::voxelValue(26, 21, 7)));
  EXPECT_EQ(float(dmin), lo);
  EXPECT_EQ(float(dmax), hi);
  EXPECT_EQ(float(dmean), float(sum / 120000.0));
  EXPECT_DOUBLE_EQ(total, sum);
  // The first getline finishes the line where the >> reads stopped; the second reads label 0.
  std::getline(in, line);
  std::getline(in, line);
  EXPECT_EQ(line, label0);
  std::getline(in, line);
  EXPECT_EQ(line, "5.0 7.5 12.5") << "mrcfile's voxel size in angstrom";
}

TEST_F(MrcWriterTest, StatisticsOfTheWrittenValues) {
  struct Case {
    const char* name;
    std::vector<double> values;  // Object[0][x][0], one section of one row
    float amin, amax, amean;
  } cases[] = {
      {"zeros", {0, 0, 0, 0}, 0, 0, 0},
      {"all negative keeps amax 0", {-4, -2, -3, -1}, -4, 0, -2.5f},
      // A float running sum would stay at 1e8 after the first value.
      {"sum in double precision",
       [] {
         std::vector<double> v(1001, 1.0);
         // In float, 1e8 + 1 rounds back to 1e8 because floats are 8 apart there, so the 1000 ones
         // would vanish. The expected mean is (1e8 + 1000) / 1001.
         v[0] = 1e8;
         return v;
       }(),
       1, 1e8f, float((1e8 + 1000.0) / 1001.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // makeGeometry(1, n, 1) lays the values along x in one section of one row.
    const uint16_t n = uint16_t(c.values.size());
    Geometry::Pointer g = iotest::makeGeometry(1, n, 1);
    for (uint16_t x = 0; x < n; ++x) g->Object->setValue(c.values[x], 0, x, 0);
    const std::string path = dir.file("stats.rec");
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(makeWriter(g, path, 0, n, 0, 1, 0, 1)->write(), 1);
    ::testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> b = iotest::readFile(path);
    EXPECT_EQ(loadLE<float>(b, 76), c.amin);
    EXPECT_EQ(loadLE<float>(b, 80), c.amax);
    EXPECT_EQ(loadLE<float>(b, 84), c.amean);
  }
}

TEST_F(MrcWriterTest, FailuresWriteNothingAndReportAnError) {
  Geometry::Pointer g = iotest::makeGeometry(2, 3, 4);
  // A Geometry with no Object, which must be refused with the same message as a missing geometry.
  Geometry::Pointer noObject(new Geometry);
  const std::string path = dir.file("out.rec");
  // Writers that differ only in voxel size. The box 0..3, 0..4, 0..2 covers the 2 x 3 x 4 volume
  // exactly.
  const auto withVoxel = [&](const VoxelSize& size) {
    MRCWriter::Pointer w = makeWriter(g, path, 0, 3, 0, 4, 0, 2);
    w->setVoxelSize(size);
    return w;
  };
  struct Case {
    const char* name;
    MRCWriter::Pointer writer;
    std::string message;
  } cases[] = {
      {"empty path", makeWriter(g, "", 0, 3, 0, 4, 0, 2), "MRCWriter: Output File was Not Set"},
      {"no geometry", makeWriter(nullptr, path, 0, 3, 0, 4, 0, 2),
       "MRCWriter: Geometry was Not Set"},
      {"no volume", makeWriter(noObject, path, 0, 3, 0, 4, 0, 2),
       "MRCWriter: Geometry was Not Set"},
      {"x beyond the volume", makeWriter(g, path, 0, 4, 0, 4, 0, 2),
       "MRCWriter: The box to write does not lie inside the volume"},
      {"z end below start", makeWriter(g, path, 0, 3, 0, 4, 2, 1),
       "MRCWriter: The box to write does not lie inside the volume"},
      {"folder missing", makeWriter(g, dir.file("no/such.rec"), 0, 3, 0, 4, 0, 2),
       "MRCWriter: Error opening output file for writing. '" + dir.file("no/such.rec") +
           "' (No such file or directory)"},
      {"voxel size not set", withVoxel(VoxelSize()),
       "MRCWriter: The voxel size is not a finite size above 0 nm"},
      {"voxel size negative along y", withVoxel(VoxelSize{0.5, -0.5, 0.5}),
       "MRCWriter: The voxel size is not a finite size above 0 nm"},
      {"voxel size not finite along z", withVoxel(VoxelSize{0.5, 0.5, std::nan("")}),
       "MRCWriter: The voxel size is not a finite size above 0 nm"},
  };
  // Every failure returns -1, sets error condition -1, sends one report with code 3 and the
  // message, and leaves nothing at path.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingObserver obs;
    c.writer->addObserver(&obs);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(c.writer->write(), -1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.writer->getErrorCondition(), -1);
    EXPECT_EQ(c.writer->getErrorMessage(), c.message);
    EXPECT_EQ(obs.reports, (std::vector<RecordingObserver::Report>{{3, c.message, 0}}));
    EXPECT_FALSE(iotest::fileExists(path));
  }
  MRCWriter::Pointer named = makeWriter(g, path, 0, 3, 0, 4, 0, 2);
  // isKindOf answers false for TomoFilter and AbstractFilter and true only for MRCWriter among
  // these names.
  EXPECT_TRUE(named->isKindOf("MRCWriter"));
  EXPECT_FALSE(named->isKindOf("TomoFilter"));
  EXPECT_FALSE(named->isKindOf("AbstractFilter"));
  EXPECT_STREQ(named->className(), "MRCWriter");
}

// A write the system refuses (a full disk, an exhausted quota, a failing
// device) names the system's cause after the file, so that the user learns
// what to mend; nothing is left under the name.
TEST_F(MrcWriterTest, AFailedWriteNamesTheSystemsCause) {
  // Hook::fail must be a plain function with no captures, so the error it returns is passed
  // through a static.
  static int s_Error = 0;
  struct Hook {
    static int fail(const std::string&) { return s_Error; }
  };
  Geometry::Pointer g = iotest::makeGeometry(2, 3, 4);
  const std::string path = dir.file("vol.rec");
  for (const int error : {ENOSPC, EDQUOT, EIO}) {
    SCOPED_TRACE(error);
    s_Error = error;
    MRCWriter::Pointer w = makeWriter(g, path, 0, 3, 0, 4, 0, 2);
    RecordingObserver obs;
    w->addObserver(&obs);
    // The hook makes AtomicFile report the chosen error number for the write.
    AtomicFile::setWriteHook(Hook::fail);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(w->write(), -1);
    ::testing::internal::GetCapturedStdout();
    // The hook is cleared right after the write so later writes in this process reach the disk.
    AtomicFile::setWriteHook(nullptr);
    // The message ends with the system's text for the error number.
    const std::string message =
        "MRCWriter: Error writing to output file '" + path + "': " + std::strerror(error);
    EXPECT_EQ(w->getErrorMessage(), message);
    EXPECT_EQ(obs.reports, (std::vector<RecordingObserver::Report>{{3, message, 0}}));
    EXPECT_FALSE(iotest::fileExists(path));
  }
}

}  // namespace
