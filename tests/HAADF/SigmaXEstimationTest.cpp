// The sigma-x estimate from the mean absolute deviation of every image's
// region, read from MRC files written byte by byte.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HAADF/SigmaXEstimation.h"
#include "apps/TestMrcFile.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

namespace {

const int kNx = 5;
const int kNy = 4;

// Images of kNx by kNy pixels. Inside the region x 1..3 (end 4 excluded), y
// 1..2 (both included) image i alternates 10 - d_i and 10 + d_i, so its mean
// absolute deviation is d_i; outside the region the pixels are large and
// uneven, so any of them entering the statistics changes the result.
template <typename T>
std::vector<T> regionSeries(const std::vector<double>& deviations) {
  std::vector<T> v;
  for (size_t i = 0; i < deviations.size(); ++i) {
    int k = 0;
    for (int y = 0; y < kNy; ++y) {
      for (int x = 0; x < kNx; ++x) {
        const bool inside = x >= 1 && x < 4 && y >= 1 && y <= 2;
        const double value = inside ? 10.0 + ((k++ % 2) ? deviations[i] : -deviations[i])
                                    : 100.0 + 13.0 * x + 7.0 * y + 3.0 * i;
        v.push_back(static_cast<T>(value));
      }
    }
  }
  return v;
}

SigmaXEstimation::Pointer regionFilter(const std::string& file, std::vector<float> tilts) {
  SigmaXEstimation::Pointer f = SigmaXEstimation::create();
  f->setInputFile(file);
  f->setTilts(tilts);
  f->setTargetGain(2.0);
  f->setSampleThickness(1.0);
  f->setXStart(1);
  f->setXEnd(4);
  f->setYStart(1);
  f->setYEnd(2);
  return f;
}

}  // namespace

TEST(SigmaXEstimation, Names) {
  SigmaXEstimation::Pointer f = SigmaXEstimation::create();
  EXPECT_STREQ(f->className(), "SigmaXEstimation");
  for (const char* name : {"SigmaXEstimation", "TomoFilter", "AbstractFilter", "Observable"})
    EXPECT_TRUE(f->isKindOf(name)) << name;
  EXPECT_FALSE(f->isKindOf("sigmaxestimation"));
  EXPECT_EQ(f->getTargetGain(), 1.0);
  EXPECT_EQ(f->getSampleThickness(), 100.0);
  EXPECT_EQ(f->getXStart(), -1);
  EXPECT_EQ(f->getSigmaXEstimate(), 0.0);
}

// Deviations 2, 4, 6, gain 2, thickness 1: (1 + 2 + 3) / 3 = 2 at 0 degrees
// and half of it at 60 degrees, in every pixel mode the filter reads.
TEST(SigmaXEstimation, RegionDeviationsInEveryMode) {
  TempDir dir;
  const std::vector<double> d = {2, 4, 6};
  ASSERT_TRUE(writeTestMrc(dir.file("m0.mrc"), kNx, kNy, 3, 0, regionSeries<uint8_t>(d)));
  ASSERT_TRUE(writeTestMrc(dir.file("m1.mrc"), kNx, kNy, 3, 1, regionSeries<int16_t>(d)));
  ASSERT_TRUE(writeTestMrc(dir.file("m2.mrc"), kNx, kNy, 3, 2, regionSeries<float>(d)));
  ASSERT_TRUE(writeTestMrc(dir.file("m6.mrc"), kNx, kNy, 3, 6, regionSeries<uint16_t>(d)));
  for (const char* name : {"m0.mrc", "m1.mrc", "m2.mrc", "m6.mrc"}) {
    SigmaXEstimation::Pointer f = regionFilter(dir.file(name), {0, 0, 0});
    f->execute();
    EXPECT_EQ(f->getErrorCondition(), 0) << name;
    EXPECT_DOUBLE_EQ(f->getSigmaXEstimate(), 2.0) << name;

    SigmaXEstimation::Pointer g = regionFilter(dir.file(name), {60, 60, 60});
    g->execute();
    EXPECT_NEAR(g->getSigmaXEstimate(), 1.0, 1e-6) << name;
  }
}

TEST(SigmaXEstimation, ConstantRegionAndWholeImageDefaults) {
  TempDir dir;
  std::vector<float> constant(kNx * kNy * 2, 7.5f);
  ASSERT_TRUE(writeTestMrc(dir.file("c.mrc"), kNx, kNy, 2, 2, constant));
  SigmaXEstimation::Pointer f = SigmaXEstimation::create();
  f->setInputFile(dir.file("c.mrc"));
  f->setTilts({-30, 30});
  f->execute();
  EXPECT_EQ(f->getErrorCondition(), 0);
  EXPECT_EQ(f->getSigmaXEstimate(), 0.0);
  // Unset bounds become the whole image and keep the filled-in values.
  EXPECT_EQ(f->getXStart(), 0);
  EXPECT_EQ(f->getXEnd(), kNx);
  EXPECT_EQ(f->getYStart(), 0);
  EXPECT_EQ(f->getYEnd(), kNy - 1);

  // Whole image of one 2 x 2 image {1, 3, 5, 7}: mean 4, deviation 2.
  ASSERT_TRUE(writeTestMrc(dir.file("w.mrc"), 2, 2, 1, 2, std::vector<float>{1, 3, 5, 7}));
  SigmaXEstimation::Pointer w = SigmaXEstimation::create();
  w->setInputFile(dir.file("w.mrc"));
  w->setTilts({0});
  w->setSampleThickness(4.0);
  w->execute();
  EXPECT_DOUBLE_EQ(w->getSigmaXEstimate(), 0.5);
}

// ln(v + L) of the values with v + L > 0 only, both sums divided by the count
// of all values: {e - 1, e^3 - 1, -1, -6} with L = 1 gives logs 1 and 3 over
// n = 4: mean 1, deviation (0 + 2) / 4 = 0.5.
TEST(SigmaXEstimation, LogModeLeavesOutValuesWithoutLogarithm) {
  TempDir dir;
  const float e = static_cast<float>(std::exp(1.0));
  const float e3 = static_cast<float>(std::exp(3.0));
  ASSERT_TRUE(writeTestMrc(dir.file("l.mrc"), 2, 2, 1, 2,
                           std::vector<float>{e - 1.0f, e3 - 1.0f, -1.0f, -6.0f}));
  SigmaXEstimation::Pointer f = SigmaXEstimation::create();
  f->setInputFile(dir.file("l.mrc"));
  f->setTilts({0});
  f->setSampleThickness(1.0);
  f->setUseLogTransform(true);
  f->setLogOffset(1.0);
  testing::internal::CaptureStdout();
  f->execute();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(f->getSigmaXEstimate(), 0.5, 1e-6);
  EXPECT_NE(out.find("Mean value = 1"), std::string::npos) << out;
  EXPECT_NE(out.find("Mean absolute deviation = 0.5"), std::string::npos) << out;
}

// The third of five images cannot be read: images 3 to 5 keep a deviation of
// 0 and the sum is still divided by 5. Progress runs 0, 20, then 100.
TEST(SigmaXEstimation, UnreadableImageEndsTheLoop) {
  TempDir dir;
  std::vector<float> v = regionSeries<float>({2, 2, 2, 2, 2});
  v.resize(kNx * kNy * 2 + 3);  // the file ends early in the third image
  ASSERT_TRUE(writeTestMrc(dir.file("t.mrc"), kNx, kNy, 5, 2, v));
  SigmaXEstimation::Pointer f = regionFilter(dir.file("t.mrc"), {0, 0, 0, 0, 0});
  RecordingObserver obs;
  f->addObserver(&obs);
  f->execute();
  EXPECT_EQ(f->getErrorCondition(), 0);
  EXPECT_DOUBLE_EQ(f->getSigmaXEstimate(), (1.0 + 1.0) / 5.0);
  const std::vector<RecordingObserver::Report> expected = {
      {4, "Estimating Target Gain and Sigma X from Data. ", 0},
      {4, "Estimating Target Gain and Sigma X from Data. ", 20},
      {4, "Estimating Target Gain and Sigma X Complete ", 100}};
  EXPECT_EQ(obs.reports, expected);
}

// Each failure is an error notification and the condition -1; the estimate
// keeps its value and nothing outside the image is read.
TEST(SigmaXEstimation, Failures) {
  TempDir dir;
  ASSERT_TRUE(writeTestMrc(dir.file("s.mrc"), kNx, kNy, 3, 2, regionSeries<float>({1, 1, 1})));
  std::ofstream(dir.file("short.mrc")) << "too short for a header";
  struct Case {
    const char* what;
    std::string file;
    std::vector<float> tilts;
    int xStart, xEnd, yStart, yEnd;
    double gain, thickness;
    const char* message;
  };
  const Case cases[] = {
      {"missing file",
       dir.file("none.mrc"),
       {0, 0, 0},
       1,
       4,
       1,
       2,
       2,
       1,
       "Error reading the MRC input file"},
      {"short header",
       dir.file("short.mrc"),
       {0, 0, 0},
       1,
       4,
       1,
       2,
       2,
       1,
       "Error reading the MRC input file"},
      {"too few tilts", dir.file("s.mrc"), {0, 0}, 1, 4, 1, 2, 2, 1, "The tilt list holds 2"},
      {"too many tilts",
       dir.file("s.mrc"),
       {0, 0, 0, 0},
       1,
       4,
       1,
       2,
       2,
       1,
       "The tilt list holds 4"},
      {"x end past the image",
       dir.file("s.mrc"),
       {0, 0, 0},
       1,
       kNx + 1,
       1,
       2,
       2,
       1,
       "does not lie inside"},
      {"y end past the image",
       dir.file("s.mrc"),
       {0, 0, 0},
       1,
       4,
       1,
       kNy,
       2,
       1,
       "does not lie inside"},
      {"empty x range", dir.file("s.mrc"), {0, 0, 0}, 3, 3, 1, 2, 2, 1, "holds no pixel"},
      {"y range reversed", dir.file("s.mrc"), {0, 0, 0}, 1, 4, 2, 1, 2, 1, "holds no pixel"},
      {"zero gain", dir.file("s.mrc"), {0, 0, 0}, 1, 4, 1, 2, 0, 1, "must be finite numbers"},
      {"negative thickness",
       dir.file("s.mrc"),
       {0, 0, 0},
       1,
       4,
       1,
       2,
       2,
       -1,
       "must be finite numbers"},
  };
  for (const Case& c : cases) {
    SigmaXEstimation::Pointer f = SigmaXEstimation::create();
    f->setInputFile(c.file);
    f->setTilts(c.tilts);
    f->setXStart(c.xStart);
    f->setXEnd(c.xEnd);
    f->setYStart(c.yStart);
    f->setYEnd(c.yEnd);
    f->setTargetGain(c.gain);
    f->setSampleThickness(c.thickness);
    RecordingObserver obs;
    f->addObserver(&obs);
    testing::internal::CaptureStdout();  // the file reader's open message
    f->execute();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f->getErrorCondition(), -1) << c.what;
    EXPECT_EQ(f->getSigmaXEstimate(), 0.0) << c.what;
    ASSERT_EQ(obs.reports.size(), 1u) << c.what;
    EXPECT_EQ(obs.reports[0].kind, 3) << c.what;
    EXPECT_NE(obs.reports[0].message.find(c.message), std::string::npos)
        << c.what << ": " << obs.reports[0].message;
  }
}

// A cancel request ends the estimate before the first image is read.
TEST(SigmaXEstimation, ACancelledEstimateGivesNone) {
  TempDir dir;
  ASSERT_TRUE(writeTestMrc(dir.file("m.mrc"), kNx, kNy, 3, 2, regionSeries<float>({2, 4, 6})));
  SigmaXEstimation::Pointer cancelled = regionFilter(dir.file("m.mrc"), {0, 0, 0});
  RecordingObserver obs;
  cancelled->addObserver(&obs);
  cancelled->setCancel(true);
  cancelled->execute();
  EXPECT_EQ(cancelled->getErrorCondition(), SigmaXEstimation::kCancelled);
  EXPECT_EQ(cancelled->getSigmaXEstimate(), 0.0);
  const std::vector<RecordingObserver::Report> expected = {{4, "The sigma-x estimate was cancelled", 0}};
  EXPECT_EQ(obs.reports, expected);
}
