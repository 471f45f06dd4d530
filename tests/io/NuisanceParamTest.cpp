/*
 * Checks that a nuisance-parameter writer and reader pass a one-dimensional real array through a
 * file, in binary and in text form, and fail with exact messages. Each helper builds a configured
 * filter and attaches the fixture's observer, so every report lands in `observer.reports` as
 * (kind, message, 0) triples: kind 1 for progress and kind 3 for errors in these tests. Reports
 * are cleared between runs so that each comparison sees one filter's reports only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MrcTestSupport.h"
#include "io/NuisanceParamReader.h"
#include "io/NuisanceParamWriter.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

using Reports = std::vector<RecordingObserver::Report>;

// Fills element i with base + 0.5 i. For example, base 1.25 gives 31.25 at i = 60, which is the
// value checked after reading.
RealArray1Type::Pointer makeArray(uint64_t n, double base) {
  const uint64_t dims[1] = {n};
  RealArray1Type::Pointer a = RealArray1Type::create(dims, "values");
  for (uint64_t i = 0; i < n; ++i) a->data[i] = base + 0.5 * double(i);
  return a;
}

class NuisanceParamTest : public ::testing::Test {
 protected:
  // `count` is how many values get written. It may be smaller than the array, as the zero-count
  // case shows, or larger, which the writer refuses.
  NuisanceParamWriter::Pointer writer(const std::string& path, int type,
                                      RealArray1Type::Pointer data, uint16_t count) {
    NuisanceParamWriter::Pointer w = NuisanceParamWriter::create();
    w->setOutputFile(path);
    w->setDataType(type);
    w->setData(data);
    w->setCount(count);
    w->addObserver(&observer);
    return w;
  }
  // Only `N_theta` is set on the sinogram, because the reader uses it as the number of values to
  // expect and to check the array's length against.
  NuisanceParamReader::Pointer reader(const std::string& path, RealArray1Type::Pointer data,
                                      uint16_t views) {
    NuisanceParamReader::Pointer r = NuisanceParamReader::create();
    Sinogram::Pointer sinogram(new Sinogram);
    sinogram->N_theta = views;
    r->setSinogram(sinogram);
    r->setInputFile(path);
    r->setData(data);
    r->addObserver(&observer);
    return r;
  }
  TempDir dir;
  RecordingObserver observer;
};

// 61 values at 8 bytes each make the 488 bytes checked below.
TEST_F(NuisanceParamTest, SixtyOneViewsRoundTripThrough488Bytes) {
  const std::string path = dir.file("FinalGainParameters.bin");
  NuisanceParamWriter::Pointer w =
      writer(path, NuisanceParamWriter::Gains, makeArray(61, 1.25), 61);
  w->execute();
  ASSERT_EQ(w->getErrorCondition(), 0);
  EXPECT_EQ(observer.reports,
            (Reports{{1, "Writing Nuisance Parameter 'Gains' to File: '" + path + "'", 0},
                     {1, "Done Writing the NuisanceParameters to File", 0}}));
  ASSERT_EQ(iotest::readFile(path).size(), 488u);

  observer.reports.clear();
  RealArray1Type::Pointer back = makeArray(61, 0.0);
  NuisanceParamReader::Pointer r = reader(path, back, 61);
  r->execute();
  EXPECT_EQ(r->getErrorCondition(), 0);
  EXPECT_EQ(observer.reports, (Reports{{1, "Done Reading the NuisanceParameters", 0}}));
  // Exact comparison holds because every value is a multiple of 0.25, which a double holds without
  // rounding.
  for (int i = 0; i < 61; ++i) EXPECT_EQ(back->data[i], 1.25 + 0.5 * i);

  // Extra bytes after the values are ignored; eight missing bytes are not.
  std::vector<uint8_t> bytes = iotest::readFile(path);
  // Adds 8 zero bytes, one extra value, past the 61 values.
  bytes.resize(496, 0);
  iotest::writeFile(dir.file("496.bin"), bytes);
  // 480 bytes hold only 60 values, one short of `N_theta`.
  bytes.resize(480);
  iotest::writeFile(dir.file("480.bin"), bytes);
  RealArray1Type::Pointer longer = makeArray(61, 0.0);
  reader(dir.file("496.bin"), longer, 61)->execute();
  EXPECT_EQ(longer->data[60], 1.25 + 30.0);
  NuisanceParamReader::Pointer shortRead = reader(dir.file("480.bin"), makeArray(61, 0.0), 61);
  shortRead->execute();
  EXPECT_EQ(shortRead->getErrorCondition(), -1);
  EXPECT_EQ(shortRead->getErrorMessage(), "NuisanceParamReader: Error Reading Values from file");
  // Index 59 is the last value the short file holds (1.25 + 29.5), and it remains in the array
  // after the failure.
  EXPECT_EQ(shortRead->getData()->data[59], 1.25 + 29.5);  // what could be read stays

  EXPECT_TRUE(r->isKindOf("TomoFilter"));
  EXPECT_TRUE(w->isKindOf("Observable"));
  EXPECT_STREQ(w->className(), "NuisanceParamWriter");
  EXPECT_STREQ(r->className(), "NuisanceParamReader");
}

TEST_F(NuisanceParamTest, TextFormAndEmptyFiles) {
  const std::string path = dir.file("offsets.txt");
  NuisanceParamWriter::Pointer w =
      writer(path, NuisanceParamWriter::Offsets, makeArray(3, -1.0), 3);
  // In text form each value is printed with six decimals and a line feed: -1.0, -0.5 and 0.0 for
  // base -1.
  w->setWriteBinary(false);
  w->execute();
  ASSERT_EQ(w->getErrorCondition(), 0);
  const std::vector<uint8_t> text = iotest::readFile(path);
  EXPECT_EQ(std::string(text.begin(), text.end()), "-1.000000\n-0.500000\n0.000000\n");

  // A count of 0 is not an error: the file is created but left empty, even though the array holds
  // 5 values.
  NuisanceParamWriter::Pointer none =
      writer(dir.file("none.bin"), NuisanceParamWriter::Variances, makeArray(5, 0.0), 0);
  none->execute();
  EXPECT_EQ(none->getErrorCondition(), 0);
  EXPECT_TRUE(iotest::fileExists(dir.file("none.bin")));
  EXPECT_TRUE(iotest::readFile(dir.file("none.bin")).empty());
}

// Types 0, 1 and 2 appear in the messages as Gains, Offsets and Variances, and 7 appears as
// UNKNOWN DATA. An empty file name is reported before the array is looked at, and a zero-length
// array gets the same message as a null one.
TEST_F(NuisanceParamTest, WriterFailuresNameTheKindOfData) {
  const std::string path = dir.file("w.bin");
  struct Case {
    int type;
    std::string file;
    RealArray1Type::Pointer data;
    uint16_t count;
    std::string message;
  } cases[] = {
      {7, "", makeArray(3, 0), 3,
       "NuisanceBinWriter: Writing UNKNOWN DATA Data. Filename was empty. No output file being "
       "written."},
      {0, "", makeArray(3, 0), 3,
       "NuisanceBinWriter: Writing Gains Data. Filename was empty. No output file being written."},
      {2, path, nullptr, 3,
       "NuisanceBinWriter: Writing Variances Data. The array to write was NULL"},
      {7, path, makeArray(0, 0), 0,
       "NuisanceBinWriter: Writing UNKNOWN DATA Data. The array to write was NULL"},
      {1, path, makeArray(3, 0), 4,
       "NuisanceBinWriter: Writing Offsets Data. The array holds fewer values than the count to "
       "write."},
      {1, dir.file("no/w.bin"), makeArray(3, 0), 3,
       "NuisanceBinWriter: Writing Offsets Data. Error opening output file for writing. '" +
           dir.file("no/w.bin") + "'"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    observer.reports.clear();
    NuisanceParamWriter::Pointer w = writer(c.file, c.type, c.data, c.count);
    w->execute();
    EXPECT_EQ(w->getErrorCondition(), -1);
    EXPECT_EQ(w->getErrorMessage(), c.message);
    EXPECT_EQ(observer.reports, (Reports{{3, c.message, 0}}));
    // None of the failing cases may create the file, so no partial output is left behind.
    EXPECT_FALSE(iotest::fileExists(path));
  }
}

// The reader checks the sinogram, then the array, then its length against `N_theta`. Only the last
// case, with all three in order, reaches the open, which fails because the file does not exist.
TEST_F(NuisanceParamTest, ReaderRefusesBeforeOpeningTheFile) {
  const std::string missing = dir.file("missing.bin");
  NuisanceParamReader::Pointer noSinogram = reader(missing, makeArray(61, 0), 61);
  // Clears the sinogram the helper set, so that this case fails at the first check.
  noSinogram->setSinogram(nullptr);
  struct Case {
    NuisanceParamReader::Pointer r;
    std::string message;
  } cases[] = {
      {noSinogram, "NuisanceParamReader::Sinogram not initialized Correctly"},
      {reader(missing, nullptr, 61),
       "NuisanceParamReader: DataArray should only have 1 dimension."},
      {reader(missing, makeArray(60, 0), 61),
       "NuisanceParamReader: DataArray does not have the correct size. It should be "
       "SingoGram->N_theta length."},
      {reader(missing, makeArray(61, 0), 61),
       "NuisanceParamReader:  Error opening output file for writing"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    observer.reports.clear();
    c.r->execute();
    EXPECT_EQ(c.r->getErrorCondition(), -1);
    EXPECT_EQ(c.r->getErrorMessage(), c.message);
    EXPECT_EQ(observer.reports, (Reports{{3, c.message, 0}}));
  }
}

}  // namespace
