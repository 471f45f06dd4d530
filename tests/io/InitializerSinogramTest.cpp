/*
 * Tests the MRC sinogram initialiser by writing a small MRC tilt series with initest::writeMrc,
 * pointing TomoInputs at it with one tilt per image from -60 degrees in steps of 7.5 and an
 * optional inclusive subvolume box, then running the filter with stdout captured. The checks cover
 * how it moves the box (x symmetric about nx / 2, y end fitted to the interpolation factor), the
 * Sinogram it fills (sizes, angles of the kept views, counts converted from modes 1, 2 and 6,
 * pixel size and origins), its printed lines and its observer reports. settleSubvolumeBox is also
 * checked on its own for factors too wide to use, followed by the raw initialiser and the class
 * names of both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "InitializerTestSupport.h"
#include "io/MRCSinogramInitializer.h"
#include "io/RawSinogramInitializer.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

// Each test gets its own TempDir with sinoFile set to series.mrc inside it, interpolation factor 1
// and a caller pixel size of 2.5 on both axes.
class SinogramInit : public testing::Test {
 protected:
  SinogramInit() : inputs(new TomoInputs), sinogram(new Sinogram) {
    path = dir.file("series.mrc");
    inputs->sinoFile = path;
    inputs->interpolateFactor = 1.0;
    sinogram->delta_r = 2.5;  // the caller's pixel size
    sinogram->delta_t = 2.5;
  }

  // Resets the tilts to one per image so their count matches nz; a test that wants too few tilts
  // must shrink them after calling this.
  void write(const initest::MrcSpec& spec) {
    initest::writeMrc(path, spec);
    inputs->tilts.clear();
    for (int z = 0; z < spec.nz; ++z) inputs->tilts.push_back(-60.0f + 7.5f * z);
  }

  // Turns the subvolume on; the bounds are inclusive, so setBox(0, 3, ...) on a file with nx 4
  // keeps all four columns and N_r comes out as xEnd - xStart + 1.
  void setBox(int xs, int xe, int ys, int ye, int zs, int ze) {
    inputs->useSubvolume = true;
    inputs->xStart = xs;
    inputs->xEnd = xe;
    inputs->yStart = ys;
    inputs->yEnd = ye;
    inputs->zStart = zs;
    inputs->zEnd = ze;
  }

  // Runs the initialiser; returns what it printed.
  std::string run(bool verbose = true) {
    // A new filter and new AdvancedParameters are made on every run, but inputs and sinogram are
    // shared; the filter writes its adjusted box and sizes back into them, so a later run in the
    // same test starts from those values unless the test sets them again.
    TomoFilter::Pointer filter = MRCSinogramInitializer::create();
    filter->setTomoInputs(inputs);
    filter->setSinogram(sinogram);
    filter->setAdvancedParameters(AdvancedParameters::Pointer(new AdvancedParameters));
    filter->setVerbose(verbose);
    initest::FilterRun result;
    const std::string out = initest::runCaptured(*filter, &observer, &result);
    condition = result.condition;
    errorMessage = result.errorMessage;
    return out;
  }

  TempDir dir;
  std::string path;
  TomoInputs::Pointer inputs;
  Sinogram::Pointer sinogram;
  RecordingObserver observer;
  // Starts at 1, neither the 0 of success nor a negative failure, so a check made without a run
  // does not pass by accident.
  int condition = 1;
  std::string errorMessage;
};

// The x region is made symmetric about the centre nx / 2.
TEST_F(SinogramInit, SymmetricRegionAboutTheCentre) {
  // Each row gives nx, the requested x box, the box expected after adjustment and the diagnostic
  // line expected; the file has 3 rows and 1 image, so only x varies.
  struct Row {
    int nx, xStart, xEnd;
    int expectedStart, expectedEnd;
    const char* line;  // diagnostic line expected, or "" for none
  } rows[] = {
      {1001, 0, 1000, 0, 999, "New xEnd : 999"},       // odd nx: centre 500
      {1000, 600, 800, 400, 599, "New xEnd : 599"},    // starts right of the centre
      {1000, 100, 300, 301, 698, "New xStart : 301"},  // ends left of the centre
      {32, 2, 10, 11, 20, "New xStart : 11"},          // 5 columns each side of 16
      {32, 20, 25, 12, 19, "New xEnd : 19"},           // 4 columns each side of 16
      {1000, 400, 599, 400, 599, ""},                  // already symmetric
      {1000, 300, 599, 400, 599, "New xStart : 400"},  // longer on the left
  };
  // Each row rewrites the file and resets the box, so rows do not see each other's adjustments;
  // the last check compares the first kept column of row 1 with the file's value at x =
  // expectedStart in the float mode.
  for (const Row& row : rows) {
    initest::MrcSpec spec;
    spec.nx = row.nx;
    spec.ny = 3;
    spec.nz = 1;
    write(spec);
    setBox(row.xStart, row.xEnd, 0, 2, 0, 0);
    const std::string out = run();
    ASSERT_EQ(condition, 0) << "row " << row.xStart << ".." << row.xEnd;
    EXPECT_EQ(inputs->xStart, row.expectedStart) << "row " << row.xStart << ".." << row.xEnd;
    EXPECT_EQ(inputs->xEnd, row.expectedEnd) << "row " << row.xStart << ".." << row.xEnd;
    EXPECT_EQ(sinogram->N_r, row.expectedEnd - row.expectedStart + 1);
    // As many columns left of the centre as right of it.
    EXPECT_EQ(row.nx / 2 - inputs->xStart, inputs->xEnd + 1 - row.nx / 2);
    // An empty expected line marks a row that needs no adjustment, and then the "Adjusting.." line
    // must not be printed at all.
    const bool adjusted = std::string(row.line).size() > 0;
    EXPECT_EQ(out.find("The subvolume is not symmetric about the center. Adjusting..") !=
                  std::string::npos,
              adjusted);
    if (adjusted) {
      EXPECT_NE(out.find(std::string(row.line) + "\n"), std::string::npos) << out;
    }
    // The centre is printed as nx / 2 in integer division, so nx 1001 prints 500.
    EXPECT_NE(out.find("Center of rotation in this data set is " + std::to_string(row.nx / 2)),
              std::string::npos);
    // The kept columns are those of the file.
    EXPECT_EQ(sinogram->counts->getValue(0, 0, 1),
              initest::storedValue(2, row.expectedStart, 1, 0));
  }
}

// The slice count is raised to a multiple of 3 x the interpolation factor
// when the file has the rows, else it ends at the file's last row.
TEST_F(SinogramInit, SliceCountFittedToTheResolutionLevels) {
  // The slice count is raised to a multiple of 3 x factor: with factor 4 that is 12, so 100 slices
  // leave 100 mod 12 = 4 and 8 more give 108 slices ending at row 107; with factor 2 the step is
  // 6, so rows 5..14 (10 slices) grow to 12 and end at 16.
  struct Row {
    double factor;
    int ny, yStart, yEnd, expectedEnd;
  } rows[] = {
      {4.0, 120, 0, 99, 107},  // 100 slices, remainder 4, 8 more
      {4.0, 105, 0, 99, 104},  // not enough rows: the file's last row
      {2.0, 40, 5, 14, 16},    // 10 slices, remainder 4, 2 more
      {1.0, 20, 0, 8, 8},      // 9 slices: a multiple of 3 already
  };
  for (const Row& row : rows) {
    initest::MrcSpec spec;
    spec.nx = 4;
    spec.ny = row.ny;
    spec.nz = 1;
    write(spec);
    inputs->interpolateFactor = row.factor;
    setBox(0, 3, row.yStart, row.yEnd, 0, 0);
    const std::string out = run();
    ASSERT_EQ(condition, 0);
    EXPECT_EQ(inputs->yEnd, row.expectedEnd) << "factor " << row.factor << " ny " << row.ny;
    EXPECT_EQ(sinogram->N_t, row.expectedEnd - row.yStart + 1);
    // "New yEnd" is printed whenever the end moved, including the case where it is held to the
    // file's last row (104 when ny is 105).
    const bool adjusted = row.expectedEnd != row.yEnd;
    EXPECT_EQ(out.find("New yEnd " + std::to_string(row.expectedEnd)) != std::string::npos,
              adjusted);
  }
}

// A factor wider than any series (2^(levels-1) x final resolution of a run
// of thousands of levels) gives no box; 3 x its integer part would overflow
// 64 bits (undefined behaviour, which the sanitizer build reports).
TEST(SettleSubvolumeBox, FactorsWiderThanAnySeriesAreRefusedBeforeUse) {
  // 2^63, 2^70, infinity and NaN are each refused with a reason naming the 65535 limit, while
  // 65535 itself is accepted, so the limit is inclusive; the accepting call also works with a null
  // reason pointer.
  for (const double factor : {std::ldexp(1.0, 63), std::ldexp(1.0, 70),
                              std::numeric_limits<double>::infinity(), std::nan("")}) {
    SubvolumeBox box{0, 7, 0, 3};
    std::string why;
    EXPECT_FALSE(settleSubvolumeBox(8, 4, factor, box, nullptr, &why)) << factor;
    EXPECT_NE(why.find("pixels are wider than any series (at most 65535"), std::string::npos)
        << factor << ": " << why;
  }
  SubvolumeBox box{0, 7, 0, 3};
  EXPECT_TRUE(settleSubvolumeBox(8, 4, 65535.0, box, nullptr, nullptr));
}

// Modes 1, 2 and 6 store int16 values shifted by -1000, floats, and uint16 values shifted by
// +40000; with views 3 and 7 of 10 excluded, the 8 remaining views keep their order and their
// tilts, counts is views x columns x rows (8 x 4 x 3), and without a subvolume the box becomes the
// whole file.
TEST_F(SinogramInit, ExcludedViewsAreDroppedAndTheRestConverted) {
  for (int mode : {1, 2, 6}) {
    initest::MrcSpec spec(4, 3, 10, mode);
    write(spec);
    inputs->useSubvolume = false;
    inputs->excludedViews = {3, 7};
    run(false);
    ASSERT_EQ(condition, 0) << "mode " << mode;
    EXPECT_EQ(inputs->goodViews, (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 8, 9}));
    ASSERT_EQ(sinogram->N_theta, 8);
    EXPECT_EQ(inputs->xEnd, 3);
    EXPECT_EQ(inputs->yEnd, 2);
    EXPECT_EQ(inputs->zEnd, 9);
    EXPECT_EQ(inputs->fileXSize, 4);
    EXPECT_EQ(inputs->fileYSize, 3);
    EXPECT_EQ(inputs->fileZSize, 10);
    ASSERT_EQ(sinogram->counts->dims[0], 8u);
    EXPECT_EQ(sinogram->counts->dims[1], 4u);
    EXPECT_EQ(sinogram->counts->dims[2], 3u);
    EXPECT_EQ(sinogram->counts->name, "Sinogram.counts");
    for (int i = 0; i < 8; ++i) {
      const int z = inputs->goodViews[i];
      EXPECT_EQ(sinogram->angles[i], static_cast<double>(inputs->tilts[z]));
      for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 3; ++t)
          ASSERT_EQ(sinogram->counts->getValue(i, r, t), initest::storedValue(mode, r, t, z))
              << "mode " << mode << " view " << i << " r " << r << " t " << t;
    }
  }
}

// The box start is added on every axis: counts (0, 0, 0) is file voxel x 1, y 1, z 2, and the last
// entry (2, 3, 2) is x 4, y 3, z 5, since view 4 is excluded and z runs 2, 3, 5.
TEST_F(SinogramInit, SubVolumeStartsAtZStart) {
  initest::MrcSpec spec(6, 4, 6);
  write(spec);
  setBox(1, 4, 1, 3, 2, 5);
  inputs->excludedViews = {4};
  run(false);
  ASSERT_EQ(condition, 0);
  EXPECT_EQ(inputs->goodViews, (std::vector<int32_t>{2, 3, 5}));
  EXPECT_EQ(sinogram->angles[0], static_cast<double>(inputs->tilts[2]));
  EXPECT_EQ(sinogram->angles[2], static_cast<double>(inputs->tilts[5]));
  EXPECT_EQ(sinogram->counts->getValue(0, 0, 0), initest::storedValue(2, 1, 1, 2));
  EXPECT_EQ(sinogram->counts->getValue(2, 3, 2), initest::storedValue(2, 4, 3, 5));
}

// Without FEI records the caller's 2.5 stays, so R0 = -4 x 2.5 / 2 = -5 and TMax = 2 x 2.5 / 2 =
// 2.5; with FEI records the pixel size in metres is scaled by 1e9 to nm, keeping the float
// rounding of 1.5e-9.
TEST_F(SinogramInit, PixelSizeFromFeiRecordsElseTheCallersValue) {
  initest::MrcSpec spec(4, 2, 2);
  write(spec);
  inputs->useSubvolume = false;
  run(false);
  ASSERT_EQ(condition, 0);
  EXPECT_EQ(sinogram->delta_r, 2.5);
  EXPECT_EQ(sinogram->delta_t, 2.5);
  EXPECT_EQ(sinogram->R0, -4 * 2.5 * 0.5);
  EXPECT_EQ(sinogram->TMax, 2 * 2.5 * 0.5);

  spec.fei = true;
  spec.pixelSizeMetres = 1.5e-9f;
  write(spec);
  run(false);
  ASSERT_EQ(condition, 0);
  const double nm = static_cast<double>(1.5e-9f) * 1e9;
  EXPECT_EQ(sinogram->delta_r, nm);
  EXPECT_EQ(sinogram->delta_t, nm);
  EXPECT_EQ(sinogram->RMax, 4 * nm * 0.5);
  EXPECT_EQ(sinogram->T0, -2 * nm * 0.5);
}

// Mode 0 fails in the next test, yet with all three views excluded the run ends with condition 0,
// no angles and the done report, so the mode is tested only when there are views to convert.
TEST_F(SinogramInit, EveryViewExcludedEndsWithoutTestingTheMode) {
  initest::MrcSpec spec;
  spec.nz = 3;
  spec.mode = 0;
  write(spec);
  inputs->useSubvolume = false;
  inputs->excludedViews = {0, 1, 2};
  run(false);
  EXPECT_EQ(condition, 0);
  EXPECT_EQ(sinogram->N_theta, 0);
  EXPECT_TRUE(sinogram->angles.empty());
  EXPECT_TRUE(observer.contains(1, "Done Reading the MRC Input file"));
}

// The 8-bit error text is both the filter's error message and its only kind-3 report.
TEST_F(SinogramInit, EightBitDataFailAfterTheBoxWasRead) {
  initest::MrcSpec spec;
  spec.mode = 0;
  write(spec);
  inputs->useSubvolume = false;
  run(false);
  EXPECT_EQ(condition, -1);
  const std::string expected =
      "The data type of the MRC file was not either 1 (signed 16 Bit Ints), 2 (32 bit floats) or "
      "6 (unsigned 16 Bit Ints)";
  EXPECT_EQ(errorMessage, expected);
  EXPECT_EQ(observer.messagesOfKind(3), std::vector<std::string>{expected});
}

// For a missing file the error message stays empty and the reader's two kind-3 reports pass
// through; reports are cleared before the second case so only its own are counted.
TEST_F(SinogramInit, FailuresOfTheReader) {
  // Missing file: the reader's code, the message left as it was.
  inputs->sinoFile = dir.file("missing.mrc");
  run(false);
  EXPECT_EQ(condition, -1);
  EXPECT_EQ(errorMessage, "");
  EXPECT_EQ(observer.messagesOfKind(3),
            (std::vector<std::string>{"Error opening MRC File for reading",
                                      "'" + inputs->sinoFile +
                                          "' could not be opened for reading (No such file or "
                                          "directory)"}));

  // A box outside the file: the reader's line, then what is wrong.
  observer.reports.clear();
  inputs->sinoFile = path;
  initest::MrcSpec spec;
  spec.nz = 2;
  write(spec);
  // The z range 0..5 exceeds the 2 images in the file, so the reader fails after its generic line
  // and then gives the box and the path.
  setBox(0, 3, 0, 2, 0, 5);
  run(false);
  EXPECT_LT(condition, 0);
  EXPECT_EQ(errorMessage, "Error Code from Reading MRC File");
  const std::vector<std::string> errors = observer.messagesOfKind(3);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Error Code from Reading MRC File");
  EXPECT_NE(errors[1].find("the box x 0..3, y 0..2, z 0..5 does not lie inside '" + path + "'"),
            std::string::npos)
      << errors[1];
}

// Four tilts for five images fail before any counts are made, so counts stays null.
TEST_F(SinogramInit, TooFewTiltAnglesFail) {
  initest::MrcSpec spec;
  spec.nz = 5;
  write(spec);
  inputs->tilts.resize(4);
  inputs->useSubvolume = false;
  run(false);
  EXPECT_EQ(condition, -1);
  EXPECT_EQ(errorMessage,
            "The number of tilt angles (4) is less than the number of images in the MRC file (5)");
  EXPECT_EQ(observer.messagesOfKind(3).size(), 1u);
  EXPECT_FALSE(sinogram->counts);
}

// A quiet run prints nothing. The verbose checksum of view z sums 100z + 10y + x + 0.5 over 4 x 3
// voxels, 12 x (100z + 0.5) + 3 x 6 + 4 x 30, which gives 144 for z 0 and 1344 for z 1.
TEST_F(SinogramInit, VerboseOutputOnlyWhenAsked) {
  initest::MrcSpec spec(4, 3, 2);
  write(spec);
  setBox(0, 3, 0, 2, 0, 1);
  EXPECT_EQ(run(false), "");

  const std::string out = run(true);
  const std::string expected =
      "The tilt angles are\n-60\n-52.5\n"
      "Center of rotation in this data set is 2\n"
      "Current y ROI: yStart=0 yEnd=2\n"
      "Interpolate Factor=1\n"
      "xStart=0 xEnd=3\n"
      "yStart=0 yEnd=2\n"
      "Size of the Masked Sinogram N_r =4 N_t = 3 N_theta=2\n"
      "Sinogram Checksum 0:" +
      std::to_string(static_cast<int>(4 * 3 * 0.5 + 3 * (0 + 1 + 2 + 3) + 4 * (0 + 10 + 20))) +
      "\nSinogram Checksum 1:" +
      std::to_string(static_cast<int>(4 * 3 * 100.5 + 3 * (0 + 1 + 2 + 3) + 4 * (0 + 10 + 20))) +
      "\n";
  EXPECT_EQ(out, expected);
}

// The raw initialiser resets a preset error condition of -4 to 0, leaves the sinogram alone and
// sends one kind-1 report with value 0.
TEST(RawSinogramInitializer, ReadsNothingAndReportsDone) {
  TomoFilter::Pointer filter = RawSinogramInitializer::create();
  Sinogram::Pointer sinogram(new Sinogram);
  sinogram->N_r = 7;
  filter->setSinogram(sinogram);
  filter->setErrorCondition(-4);
  RecordingObserver observer;
  filter->addObserver(&observer);
  filter->execute();
  EXPECT_EQ(filter->getErrorCondition(), 0);
  EXPECT_EQ(sinogram->N_r, 7);
  EXPECT_EQ(observer.reports,
            (std::vector<RecordingObserver::Report>{{1, "Done Reading the Raw Input file", 0}}));
}

// isKindOf is case-sensitive ("observable" is refused) and does not match a sibling class.
TEST(SinogramInitializers, Names) {
  TomoFilter::Pointer mrc = MRCSinogramInitializer::create();
  TomoFilter::Pointer raw = RawSinogramInitializer::create();
  EXPECT_STREQ(mrc->className(), "MRCSinogramInitializer");
  EXPECT_STREQ(raw->className(), "RawSinogramInitializer");
  for (const char* name : {"TomoFilter", "AbstractFilter", "Observable"}) {
    EXPECT_TRUE(mrc->isKindOf(name));
    EXPECT_TRUE(raw->isKindOf(name));
  }
  EXPECT_FALSE(mrc->isKindOf("RawSinogramInitializer"));
  EXPECT_FALSE(mrc->isKindOf("observable"));
}

}  // namespace
