/*
 * Tests MRCReader against MRC files that MrcBytes assembles byte by byte. MrcBytes lays a
 * 1024-byte header, an optional extended header and a data block end to end, so each file can be
 * malformed in exactly one way. Each test writes the bytes into the TempDir through put and calls
 * readHeader, read or the sub-volume read. It then checks the return code, getLastError, the block
 * and the voxel count. mode1Volume gives a 32 x 40 x 4 signed 16-bit volume whose values follow
 * from their coordinates, so any block read back can be checked voxel by voxel. TiltSeriesCheck
 * runs on the same files to show which modes a tilt series may have.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MrcTestSupport.h"
#include "io/MRCReader.h"
#include "io/TiltSeriesCheck.h"
#include "support/TempDir.h"

namespace {

// An MRC file put together byte by byte, independently of MRCHeader.
class MrcBytes {
 public:
  // Every header byte starts at zero, and only the sizes, the mode and the map tag at byte 208 are
  // set, in the host's byte order. Example: MrcBytes(4, 3, 2, 2) describes 24 floats, so with its
  // data the file is 1024 + 96 = 1120 bytes.
  MrcBytes(int32_t nx, int32_t ny, int32_t nz, int32_t mode) : m_Header(1024, 0) {
    putI32(0, nx);
    putI32(4, ny);
    putI32(8, nz);
    putI32(12, mode);
    std::memcpy(&m_Header[208], "MAP ", 4);
  }
  void putI32(size_t offset, int32_t v) { std::memcpy(&m_Header[offset], &v, 4); }
  void setLabel(int index, const std::string& text) {
    // Label i starts at byte 224 + 80 * i. The text is copied without a terminating zero, so a
    // text of exactly 80 characters leaves no NUL inside the label.
    std::memcpy(&m_Header[224 + 80 * index], text.data(), text.size());
  }
  // Extended header of `next` bytes; `present` of them are in the file.
  void setExtended(const std::vector<uint8_t>& ext, int32_t next) {
    m_Ext = ext;
    // The size written at byte 92 need not equal ext.size(). This lets a test claim more or less
    // extended header than the file carries.
    putI32(92, next);
  }
  template <typename T>
  void setData(const std::vector<T>& values) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(values.data());
    // The values' bytes are taken in memory order, so the data has the host's byte order, like the
    // header fields.
    m_Data.assign(raw, raw + values.size() * sizeof(T));
  }
  // Cutting bytes off the data leaves the file shorter than the header's sizes require.
  void truncateData(size_t bytes) { m_Data.resize(bytes); }
  std::vector<uint8_t> bytes() const {
    // The parts are joined with no padding, so the data starts ext.size() bytes after the header,
    // whatever next claims.
    std::vector<uint8_t> out = m_Header;
    out.insert(out.end(), m_Ext.begin(), m_Ext.end());
    out.insert(out.end(), m_Data.begin(), m_Data.end());
    return out;
  }

 private:
  std::vector<uint8_t> m_Header, m_Ext, m_Data;
};

// FEI records of a tilt series, float by float: a_tilt, b_tilt, pixel size.
std::vector<uint8_t> feiRecords(int count) {
  // Each record is 128 bytes, and every byte outside the three floats is zero.
  std::vector<uint8_t> ext(size_t(count) * 128, 0);
  for (int i = 0; i < count; ++i) {
    // Record i gets a_tilt -60 + 3i and b_tilt 0.5i. So record 1 reads -57, and record 2 reads -54
    // and 1.0. The pixel size sits at byte 44, float 11 of the record.
    const float a = -60.0f + 3.0f * i, b = 0.5f * i, pixel = 1.25e-9f;
    std::memcpy(&ext[i * 128 + 0], &a, 4);
    std::memcpy(&ext[i * 128 + 4], &b, 4);
    std::memcpy(&ext[i * 128 + 44], &pixel, 4);
  }
  return ext;
}

// Every voxel differs because y * 32 + x stays below 1280, which is less than 2000. Values run
// from -3000 at (0, 0, 0) to 4279 at (31, 39, 3), inside int16.
int16_t mode1Value(int x, int y, int z) {
  return int16_t(z * 2000 + y * 32 + x - 3000);
}

class MrcReaderTest : public ::testing::Test {
 protected:
  // A repeated name overwrites the earlier file in the same TempDir.
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    iotest::writeFile(path, bytes);
    return path;
  }
  // A mode-1 volume of 32 x 40 x 4 holding mode1Value.
  std::string mode1Volume() {
    MrcBytes f(32, 40, 4, 1);
    std::vector<int16_t> v;
    // x varies fastest, then y, then z, the order a whole-volume read is expected to return.
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 32; ++x) v.push_back(mode1Value(x, y, z));
    f.setData(v);
    return put("mode1.mrc", f.bytes());
  }
  TempDir dir;
};

TEST_F(MrcReaderTest, ShortAndMissingFilesGiveTheirCodes) {
  MrcBytes shortExt(4, 3, 2, 2);
  // The file holds 1024 + 100 + 96 = 1220 bytes. A claimed 256-byte extended header would end at
  // byte 1280, past the end.
  shortExt.setExtended(std::vector<uint8_t>(100, 0), 256);
  shortExt.setData(std::vector<float>(24, 1.0f));
  MrcBytes negativeNext(4, 3, 2, 2);
  negativeNext.setExtended({}, -4);
  MrcBytes shortData(4, 3, 2, 2);
  shortData.setData(std::vector<float>(24, 1.0f));
  // The 96 data bytes are cut to 95, so the file is 1119 bytes where 1120 are needed.
  shortData.truncateData(95);
  const std::vector<uint8_t> full1024 = MrcBytes(4, 3, 2, 2).bytes();
  // 65535 x 65535 x 15 floats: 257 GB that the file does not hold. The sizes
  // are compared before any block is made (a sanitizer build would stop at
  // an allocation that large).
  MrcBytes huge(65535, 65535, 15, 2);
  // The header needs 65535 * 65535 * 15 * 4 + 1024 = 257690174524 bytes, but only 96 data bytes
  // follow it.
  huge.setData(std::vector<float>(24, 1.0f));

  // Each failure says what is wrong, with the numbers.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // header is the code expected from readHeader and read the code expected from read. When only
    // the data is short, the header is still valid, so the codes are 1 and then -4.
    int header, read;
    const char* detail;
  } cases[] = {
      {"empty", {}, -2, -2, "holds 0 bytes, fewer than the 1024 bytes of an MRC header"},
      {"1023 bytes", std::vector<uint8_t>(full1024.begin(), full1024.end() - 1), -2, -2,
       "holds 1023 bytes, fewer than the 1024"},
      {"next beyond the file", shortExt.bytes(), -3, -3,
       "(next = 256 bytes) does not lie inside the file of 1220 bytes"},
      {"negative next", negativeNext.bytes(), -3, -3, "(next = -4 bytes) does not lie inside"},
      {"short data", shortData.bytes(), 1, -4,
       "4 x 3 x 2 voxels of 4 bytes after 1024 header bytes need 1120 bytes, the file holds 1119"},
      {"257 GB claimed", huge.bytes(), 1, -4,
       "65535 x 65535 x 15 voxels of 4 bytes after 1024 header bytes need 257690174524 bytes"},
  };
  // Each failing read follows a good one: afterwards the reader holds no
  // block, neither the earlier file's nor a partly filled one.
  const std::string good = mode1Volume();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = put("f.mrc", c.bytes);
    MRCHeader header;
    // With create(true) the block is the reader's to release, unlike create(false) in the last
    // test.
    MRCReader::Pointer reader = MRCReader::create(true);
    EXPECT_EQ(reader->readHeader(path, &header), c.header);
    // Any FEI records that readHeader placed in header are released before the header goes out of
    // scope.
    header.freeFeiHeaders();
    // A good read first gives the reader a block to lose, so the checks after the failing read
    // show that the failure drops it.
    ASSERT_EQ(reader->read(good), 1);
    ASSERT_NE(reader->getDataPointer(), nullptr);
    EXPECT_EQ(reader->read(path), c.read);
    // The message must carry the case's numbers and also the file's path.
    EXPECT_NE(reader->getLastError().find(c.detail), std::string::npos) << reader->getLastError();
    EXPECT_NE(reader->getLastError().find(path), std::string::npos);
    EXPECT_EQ(reader->getDataPointer(), nullptr);
    EXPECT_EQ(reader->getVoxelCount(), 0u);
  }
  MRCHeader header;
  MRCReader::Pointer reader = MRCReader::create(true);
  // A missing file gives OpenFailed from both calls, again after a good read.
  EXPECT_EQ(reader->readHeader(dir.file("missing.mrc"), &header), MRCReader::OpenFailed);
  ASSERT_EQ(reader->read(good), 1);
  EXPECT_EQ(reader->read(dir.file("missing.mrc")), MRCReader::OpenFailed);
  EXPECT_EQ(reader->getDataPointer(), nullptr);
  EXPECT_NE(reader->getLastError().find("could not be opened for reading"), std::string::npos);
}

// A FIFO would block the open until a writer came; it, a folder and a device
// are refused at once, by name.
TEST_F(MrcReaderTest, OnlyRegularFilesAreRead) {
  // The FIFO is created with owner read and write. Opening it for reading would wait for a writer,
  // so the file's kind must be checked before the open.
  ASSERT_EQ(::mkfifo(dir.file("fifo.mrc").c_str(), 0600), 0);
  // The three paths are a FIFO, the temporary folder itself and a character device.
  for (const std::string& path : {dir.file("fifo.mrc"), dir.path(), std::string("/dev/null")}) {
    MRCReader::Pointer reader = MRCReader::create(true);
    MRCHeader header;
    EXPECT_EQ(reader->readHeader(path, &header), MRCReader::OpenFailed) << path;
    EXPECT_EQ(reader->read(path), MRCReader::OpenFailed) << path;
    // The message is compared whole, which pins its wording and the quotes around the path.
    EXPECT_EQ(reader->getLastError(),
              "'" + path + "' is not a regular file (it is a folder, a FIFO or a device)");
  }
}

TEST_F(MrcReaderTest, ModesGiveTypedBlocksAndOtherModesAreRefused) {
  // Each volume is 3 x 1 x 1. Mode 3 holds two floats per voxel, hence six floats.
  MrcBytes m0(3, 1, 1, 0), m1(3, 1, 1, 1), m2(3, 1, 1, 2), m6(3, 1, 1, 6), m3(3, 1, 1, 3);
  m0.setData(std::vector<uint8_t>{0, 200, 255});
  m1.setData(std::vector<int16_t>{-32768, -1, 32767});
  m2.setData(std::vector<float>{-1.5f, 0.0f, 3.25f});
  m6.setData(std::vector<uint16_t>{0, 40000, 65535});
  m3.setData(std::vector<float>(6, 1.0f));

  // One reader is reused. Each read replaces the previous block, and the voxel count and mode
  // follow the last file, which is mode 6.
  MRCReader::Pointer reader = MRCReader::create(true);
  ASSERT_EQ(reader->read(put("m0.mrc", m0.bytes())), 1);
  // The element type follows the mode: uint8 for 0, int16 for 1, float for 2, uint16 for 6. Values
  // at each type's extremes show the bytes are kept without conversion.
  EXPECT_EQ(static_cast<uint8_t*>(reader->getDataPointer())[1], 200);
  ASSERT_EQ(reader->read(put("m1.mrc", m1.bytes())), 1);
  EXPECT_EQ(static_cast<int16_t*>(reader->getDataPointer())[0], -32768);
  ASSERT_EQ(reader->read(put("m2.mrc", m2.bytes())), 1);
  EXPECT_EQ(static_cast<float*>(reader->getDataPointer())[2], 3.25f);
  ASSERT_EQ(reader->read(put("m6.mrc", m6.bytes())), 1);
  EXPECT_EQ(static_cast<uint16_t*>(reader->getDataPointer())[1], 40000);
  EXPECT_EQ(reader->getVoxelCount(), 3u);
  EXPECT_EQ(reader->getDataMode(), 6);

  // Complex data (mode 3): the header is fine, the volume is not read.
  const std::string p3 = put("m3.mrc", m3.bytes());
  // A new reader, so no block from an earlier read can stand in for the null pointer checked
  // below.
  MRCReader::Pointer fresh = MRCReader::create(true);
  MRCHeader header;
  EXPECT_EQ(fresh->readHeader(p3, &header), 1);
  EXPECT_EQ(header.mode, 3);
  EXPECT_EQ(fresh->read(p3), MRCReader::BadModeOrNoMemory);
  EXPECT_EQ(fresh->getDataPointer(), nullptr);
  // The bounds are inclusive, so this box asks for two voxels; the sub-volume read also refuses
  // mode 3.
  const int32_t lo[3] = {0, 0, 0}, hi[3] = {1, 0, 0};
  EXPECT_EQ(fresh->read(p3, lo, hi), MRCReader::BadModeOrNoMemory);

  EXPECT_STREQ(reader->className(), "MRCReader");
  EXPECT_TRUE(reader->isKindOf("MRCReader"));
  EXPECT_FALSE(reader->isKindOf("TomoFilter"));
}

// The reader reads 8-bit data (mode 0), but the reconstruction takes only
// modes 1, 2 and 6: the check every front end runs before a run (the
// console programs, EstimateSigmaX, Haloview's loading) refuses a mode-0 tilt
// series by name, as it does any other mode that is not one of the three.
TEST_F(MrcReaderTest, EightBitFilesAreReadButRefusedAsTiltSeries) {
  struct Case {
    int32_t mode;
    // bytesPerValue sizes the data for the mode so each file is complete. tiltSeries says whether
    // TiltSeriesCheck should accept the file.
    size_t bytesPerValue;
    bool tiltSeries;
  };
  for (const Case& c : {Case{0, 1, false}, Case{1, 2, true}, Case{2, 4, true},
                        Case{6, 2, true}, Case{3, 8, false}}) {
    MrcBytes f(4, 2, 3, c.mode);
    // Every byte is 7, so only the size matters: 4 * 2 * 3 voxels times the bytes per value.
    f.setData(std::vector<uint8_t>(4 * 2 * 3 * c.bytesPerValue, 7));
    const std::string path = put("mode" + std::to_string(c.mode) + ".mrc", f.bytes());
    MRCReader::Pointer reader = MRCReader::create(true);
    // Only mode 3 is refused by the reader; mode 0 reads but fails the tilt-series check.
    EXPECT_EQ(reader->read(path), c.mode == 3 ? MRCReader::BadModeOrNoMemory : 1) << c.mode;

    TiltSeriesInfo info;
    std::string why;
    EXPECT_EQ(TiltSeriesCheck::readTiltSeriesInfo(path, &info, &why), c.tiltSeries) << c.mode;
    if (c.tiltSeries) {
      EXPECT_EQ(info.mode, c.mode);
      EXPECT_EQ(why, "");
    } else {
      EXPECT_EQ(why, "The tilt series '" + path + "' has MRC mode " + std::to_string(c.mode) +
                         "; a tilt series must be of mode 1 (signed 16-bit), 2 (32-bit float) "
                         "or 6 (unsigned 16-bit)");
    }
  }
}

TEST_F(MrcReaderTest, Label0DecidesWhetherTheExtendedHeaderHoldsFeiRecords) {
  const int nz = 3;
  // 69 'x' plus the 11-character marker fill all 80 bytes of label 0. The marker therefore ends on
  // the label's last byte, with no NUL after it inside the label.
  const std::string filled80 = std::string(69, 'x') + "Fei Company";  // no NUL in the label
  struct Case {
    const char* name;
    std::string label0, label1;
    int32_t next;
    // afterHeader and afterRead are kept apart because readHeader and read decide differently for
    // the last case.
    bool afterHeader, afterRead;
  } cases[] = {
      {"maker notice", "Fei Company (C) Copyright 2003", "", nz * 128, true, true},
      {"Ulx inside the label", "scan of the Ulx project, day 2", "", nz * 128, true, true},
      {"Vorn project line", "(C) 2013 Vorn Project, Pyx Group.", "", nz * 128, true, true},
      {"text at the label's last byte", filled80, "", nz * 128, true, true},
      {"larger extended header", "Fei Company", "", nz * 128 + 64, true, true},
      {"no extended header", "Fei Company", "", 0, false, false},
      {"one byte too few", "Fei Company", "", nz * 128 - 1, false, false},
      {"other case", "FEI COMPANY", "", nz * 128, false, false},
      {"text only in label 1", "IMOD", "Fei Company", nz * 128, false, false},
      {"converted by tif2mrc", "Fei Company tif2mrc: Converted to MRC format", "", nz * 128, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MrcBytes f(2, 2, nz, 2);
    f.setLabel(0, c.label0);
    f.setLabel(1, c.label1);
    std::vector<uint8_t> ext = feiRecords(nz);
    // The three records are padded or cut to next bytes. A next of 448 leaves 64 spare bytes, 383
    // loses the last byte of record 2, and 0 drops them all.
    ext.resize(size_t(c.next), 0);
    f.setExtended(ext, c.next);
    f.setData(std::vector<float>(2 * 2 * nz, 0.5f));
    const std::string path = put("fei.mrc", f.bytes());

    MRCReader::Pointer reader = MRCReader::create(true);
    MRCHeader header;
    // readHeader succeeds in every case; only whether feiHeaders is filled changes.
    ASSERT_EQ(reader->readHeader(path, &header), 1);
    EXPECT_EQ(header.feiHeaders != nullptr, c.afterHeader);
    if (header.feiHeaders != nullptr) {
      // Record 2 and record 0 read back their values, showing the records are parsed at their
      // 128-byte spacing.
      EXPECT_EQ(header.feiHeaders[2].a_tilt, -54.0f);
      EXPECT_EQ(header.feiHeaders[2].b_tilt, 1.0f);
      EXPECT_EQ(header.feiHeaders[0].pixel_size, 1.25e-9f);
    }
    header.freeFeiHeaders();

    // The header that read keeps is checked separately, and the test does not free its records.
    ASSERT_EQ(reader->read(path), 1);
    const MRCHeader* own = reader->getHeader();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->feiHeaders != nullptr, c.afterRead);
    if (own->feiHeaders != nullptr) {
      EXPECT_EQ(own->feiHeaders[1].a_tilt, -57.0f);
    }
    // The extended header size reported is next as written, even when no records were taken.
    EXPECT_EQ(reader->getExtendedHeaderSize(), c.next);
  }
}

TEST_F(MrcReaderTest, SubVolumeIsOrderedByZThenYThenX) {
  const std::string path = mode1Volume();
  MRCReader::Pointer reader = MRCReader::create(true);
  // The bounds are inclusive: 10 x 10 x 3 = 300 voxels.
  const int32_t lo[3] = {10, 20, 0}, hi[3] = {19, 29, 2};
  ASSERT_EQ(reader->read(path, lo, hi), 1);
  ASSERT_EQ(reader->getVoxelCount(), 300u);
  // The block holds only the box, with z outermost and x innermost, so k counts through it in that
  // order.
  const int16_t* block = static_cast<int16_t*>(reader->getDataPointer());
  int k = 0;
  for (int z = 0; z <= 2; ++z)
    for (int y = 20; y <= 29; ++y)
      for (int x = 10; x <= 19; ++x) ASSERT_EQ(block[k++], mode1Value(x, y, z)) << x << y << z;

  // Whole rows of some sections, and the whole volume through its corners.
  const int32_t rowsLo[3] = {0, 5, 1}, rowsHi[3] = {31, 9, 3};
  // Full-width rows: 32 x 5 x 3 = 480 voxels.
  ASSERT_EQ(reader->read(path, rowsLo, rowsHi), 1);
  block = static_cast<int16_t*>(reader->getDataPointer());
  k = 0;
  for (int z = 1; z <= 3; ++z)
    for (int y = 5; y <= 9; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(block[k++], mode1Value(x, y, z));

  // A box from corner to corner, 32 x 40 x 4 = 5120 voxels, must equal the plain whole-volume read
  // byte for byte.
  const int32_t all0[3] = {0, 0, 0}, all1[3] = {31, 39, 3};
  ASSERT_EQ(reader->read(path, all0, all1), 1);
  // The box is copied out first because the next read replaces the block.
  const std::vector<int16_t> boxed(static_cast<int16_t*>(reader->getDataPointer()),
                                   static_cast<int16_t*>(reader->getDataPointer()) + 5120);
  ASSERT_EQ(reader->read(path), 1);
  ASSERT_EQ(reader->getVoxelCount(), 5120u);
  EXPECT_EQ(std::memcmp(boxed.data(), reader->getDataPointer(), 5120 * 2), 0);
}

TEST_F(MrcReaderTest, SubVolumeCornersOutsideTheVolumeReadNothing) {
  const std::string path = mode1Volume();  // 32 x 40 x 4
  struct Case {
    int32_t lo[3], hi[3];
  } cases[] = {
      {{-1, 0, 0}, {5, 5, 1}},  {{0, -1, 0}, {5, 5, 1}}, {{0, 0, -1}, {5, 5, 1}},
      {{0, 0, 0}, {32, 5, 1}},  {{0, 0, 0}, {5, 40, 1}}, {{0, 0, 0}, {5, 5, 4}},
      {{6, 0, 0}, {5, 5, 1}},   {{0, 6, 0}, {5, 5, 1}},  {{0, 0, 2}, {5, 5, 1}},
      {{20, 0, 0}, {40, 0, 0}},  // wider than the file: would run into the next row
  };
  // Each case puts one bound past an edge (-1, or 32, 40 or 4 for this volume) or a start above
  // its end. No case may leave a block.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lo[0] << "," << c.lo[1] << "," << c.lo[2] << " - "
                                      << c.hi[0] << "," << c.hi[1] << "," << c.hi[2]);
    MRCReader::Pointer reader = MRCReader::create(true);
    EXPECT_EQ(reader->read(path, c.lo, c.hi), MRCReader::SubVolumeOutside);
    EXPECT_EQ(reader->getDataPointer(), nullptr);
  }
  // A row cut short at the end of the file.
  std::vector<uint8_t> bytes = iotest::readFile(path);
  // Dropping 2 bytes removes the last int16 voxel, at (31, 39, 3).
  bytes.resize(bytes.size() - 2);
  const std::string cut = put("cut.mrc", bytes);
  // This box asks for that voxel and its neighbour, so the read runs past the end of the file.
  const int32_t lo[3] = {30, 39, 3}, hi[3] = {31, 39, 3};
  EXPECT_EQ(MRCReader::create(true)->read(cut, lo, hi), MRCReader::DataTooShort);
}

TEST_F(MrcReaderTest, WithoutDeleteMemoryTheCallerKeepsTheBlock) {
  const std::string path = mode1Volume();
  void* block = nullptr;
  {
    // create(false) leaves the block to the caller, so the reader going out of scope at the
    // closing brace must not free it.
    MRCReader::Pointer reader = MRCReader::create(false);
    ASSERT_EQ(reader->read(path), 1);
    block = reader->getDataPointer();
    // A failed read afterwards forgets the block but leaves it to the caller.
    EXPECT_EQ(reader->read(dir.file("missing.mrc")), MRCReader::OpenFailed);
    EXPECT_EQ(reader->getDataPointer(), nullptr);
  }
  ASSERT_NE(block, nullptr);
  // Offset 32 * 40 + 33 is section 1, row 1, column 1, whose value is 2000 + 32 + 1 - 3000 = -967.
  EXPECT_EQ(static_cast<int16_t*>(block)[32 * 40 + 33], mode1Value(1, 1, 1));
  // The caller releases the block with std::free.
  std::free(block);
}

}  // namespace
