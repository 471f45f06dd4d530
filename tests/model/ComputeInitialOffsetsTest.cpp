#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/ComputeInitialOffsets.h"
#include "support/RecordingObserver.h"

namespace {

// A sinogram of 2 x 3 cells per view whose cells average to the given means
// (the cells differ from each other, only their mean matters).
Sinogram::Pointer makeSinogram(const std::vector<double>& angles,
                               const std::vector<double>& means) {
  Sinogram::Pointer s(new Sinogram);
  s->N_theta = static_cast<uint16_t>(angles.size());
  s->N_r = 2;
  s->N_t = 3;
  s->angles = angles;
  const uint64_t dims[3] = {s->N_theta, 2, 3};
  s->counts = RealVolumeType::create(dims, "Sinogram.counts");
  for (uint64_t i = 0; i < dims[0]; ++i) {
    for (uint64_t k = 0; k < 6; ++k) s->counts->data[i * 6 + k] = means[i] + (k - 2.5) * 0.1;
  }
  return s;
}

// A sinogram of the given size whose counts the caller fills (angles empty).
Sinogram::Pointer emptySinogram(uint16_t views, uint16_t columns, uint16_t rows) {
  Sinogram::Pointer s(new Sinogram);
  s->N_theta = views;
  s->N_r = columns;
  s->N_t = rows;
  const uint64_t dims[3] = {views, columns, rows};
  s->counts = RealVolumeType::create(dims, "Sinogram.counts");
  return s;
}

struct OffsetsRun {
  int condition;
  std::vector<double> offsets;
  RecordingObserver observer;
};

void run(Sinogram::Pointer s, OffsetsRun& out) {
  ComputeInitialOffsets::Pointer filter = ComputeInitialOffsets::create();
  filter->setSinogram(s);
  filter->setTomoInputs(TomoInputs::Pointer(new TomoInputs));
  const uint64_t dims[1] = {s->N_theta};
  RealArray1Type::Pointer offsets = RealArray1Type::create(dims, "InitialOffset");
  filter->setInitialOffset(offsets);
  filter->addObserver(&out.observer);
  filter->execute();
  out.condition = filter->getErrorCondition();
  out.offsets.assign(offsets->data, offsets->data + dims[0]);
}

// Views at 0, 60 and -60 degrees have c = (1, 2, 2); means 10, 20, 20 are fitted
// exactly by a = 10, b = 0, and a constant added to every count moves b by it.
TEST(ComputeInitialOffsets, InterceptOfTheExactFit) {
  struct Row {
    double shift;
    double expected;
  } rows[] = {{0.0, 0.0}, {5.0, 5.0}, {-2.5, -2.5}};
  for (const Row& row : rows) {
    OffsetsRun out;
    run(makeSinogram({0.0, 60.0, -60.0}, {10 + row.shift, 20 + row.shift, 20 + row.shift}), out);
    ASSERT_EQ(out.condition, 0) << "shift " << row.shift;
    for (double b : out.offsets) EXPECT_NEAR(b, row.expected, 1e-9) << "shift " << row.shift;
    const std::vector<RecordingObserver::Report> expected = {
        {1, "GainsOffsetsCalculation Starting", 0}, {1, "Done ComputeInitialOffsets", 0}};
    EXPECT_EQ(out.observer.reports, expected);
  }
}

// Every one of 300 views enters the fit: the means follow a / cos + b except
// the last view, which alone moves the intercept away from b.
TEST(ComputeInitialOffsets, FitsOverEveryView) {
  const int n = 300;
  std::vector<double> angles(n), means(n);
  const double pi = 3.141592653589793;
  for (int i = 0; i < n; ++i) {
    angles[i] = -70.0 + 140.0 * i / (n - 1);
    means[i] = 3.0 / std::cos(angles[i] * pi / 180.0) + 7.0;
  }
  OffsetsRun exact;
  run(makeSinogram(angles, means), exact);
  ASSERT_EQ(exact.condition, 0);
  ASSERT_EQ(exact.offsets.size(), 300u);
  for (double b : exact.offsets) EXPECT_NEAR(b, 7.0, 1e-9);

  means[n - 1] += 100.0;
  OffsetsRun moved;
  run(makeSinogram(angles, means), moved);
  ASSERT_EQ(moved.condition, 0);
  EXPECT_GT(std::fabs(moved.offsets[0] - 7.0), 1e-3);
  for (double b : moved.offsets) EXPECT_EQ(b, moved.offsets[0]);
}

// A specimen inside the field: every view holds the same total above a
// background of 5 (spread wider at higher tilts), so the view means are
// alike and the fit gives b = the mean count, 6.5. Every expected count is at
// least the background, so b is kept at the darkest level of the counts.
// Gaussian noise of 0.5 puts the first percentile of the counts near 3.8;
// two fill columns of 0 in every view, or 1 % of the cells dead at 0, put it
// at 0. None of them moves the darkest level from the background by more
// than 0.2; without noise it is the background itself.
TEST(ComputeInitialOffsets, FittedOffsetKeptAtTheDarkestLevelOfTheCounts) {
  struct Case {
    const char* name;
    double sigma;
    int fillColumns;
    double deadShare;
    double tolerance;
  } cases[] = {{"noise-free", 0.0, 0, 0.0, 1e-12},
               {"noise", 0.5, 0, 0.0, 0.2},
               {"noise and a fill band", 0.5, 2, 0.0, 0.2},
               {"noise and dead pixels", 0.5, 0, 0.01, 0.2}};
  const int views = 21, columns = 40, rows = 16;
  for (const Case& c : cases) {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Sinogram::Pointer s = emptySinogram(views, columns, rows);
    for (int v = 0; v < views; ++v) {
      const double angle = -60.0 + 6.0 * v;
      s->angles.push_back(angle);
      const int width =
          10 + static_cast<int>(std::lround(10.0 * std::fabs(std::sin(angle * M_PI / 180.0))));
      for (int r = 0; r < columns; ++r)
        for (int t = 0; t < rows; ++t) {
          const bool inside = r >= (columns - width) / 2 && r < (columns - width) / 2 + width;
          double count = 5.0 + (inside ? 60.0 / width : 0.0) + c.sigma * noise(random);
          if (r < c.fillColumns || uniform(random) < c.deadShare) count = 0.0;
          s->counts->data[(v * columns + r) * rows + t] = count;
        }
    }
    OffsetsRun out;
    run(s, out);
    ASSERT_EQ(out.condition, 0) << c.name;
    EXPECT_NEAR(out.offsets[0], 5.0, c.tolerance) << c.name;
    for (double b : out.offsets) EXPECT_EQ(b, out.offsets[0]) << c.name;
    EXPECT_TRUE(out.observer.contains(1, "lies above the darkest level of the counts")) << c.name;
  }
}

// Offsets that differ between the views by up to +-20 % (5 +- 1), under
// Gaussian noise of 0.5, on a specimen inside the field: the fitted b holds
// most of the mean count. One level for all views put every view near the
// darkest view's offset (4.25); each view now starts near its own.
TEST(ComputeInitialOffsets, OffsetsThatDifferBetweenViewsAreFollowed) {
  const int views = 21, columns = 64, rows = 16;
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 0.5);
  Sinogram::Pointer s = emptySinogram(views, columns, rows);
  std::vector<double> truth(views);
  for (int v = 0; v < views; ++v) {
    const double angle = -60.0 + 6.0 * v;
    s->angles.push_back(angle);
    truth[v] = 5.0 + std::sin(2.3 * v + 0.4);
    const int width =
        16 + static_cast<int>(std::lround(16.0 * std::fabs(std::sin(angle * M_PI / 180.0))));
    for (int r = 0; r < columns; ++r) {
      const bool inside = r >= (columns - width) / 2 && r < (columns - width) / 2 + width;
      for (int t = 0; t < rows; ++t)
        s->counts->data[(v * columns + r) * rows + t] =
            truth[v] + (inside ? 320.0 / width : 0.0) + noise(random);
    }
  }
  OffsetsRun out;
  run(s, out);
  ASSERT_EQ(out.condition, 0);
  for (int v = 0; v < views; ++v) EXPECT_NEAR(out.offsets[v], truth[v], 0.3) << "view " << v;
}

// Eleven tilts `step` degrees apart from `first`, signs alternating when
// mirrored.
std::vector<double> closeTilts(double first, double step, bool mirrored = false) {
  std::vector<double> angles;
  for (int i = 0; i < 11; ++i) angles.push_back((mirrored && i % 2 ? -1 : 1) * (first + step * i));
  return angles;
}

// Tilts that differ by no more than the angles' own precision count as one
// wherever they lie. Before the mend those away from 0 (whose 1/cos still
// differ by more than the rounding of the sums) passed as a regular fit.
TEST(ComputeInitialOffsets, TiltsThatAreNumericallyOneAngleMakeTheFitSingular) {
  const struct {
    std::vector<double> angles;
    bool singular;
  } cases[] = {
      {closeTilts(0.0, 1e-6), true},
      {closeTilts(10.0, 1e-6), true},
      {closeTilts(30.0, 1e-6), true},
      {closeTilts(60.0, 1e-6), true},
      {closeTilts(-60.0, -1e-6), true},
      {closeTilts(60.0, 1e-6, true), true},
      {closeTilts(89.0, 5e-6), true},
      {{30.0, -30.0, 30.0}, true},
      {{90.0, -90.0}, true},
      // A spread that any goniometer makes is a regular fit.
      {closeTilts(60.0, 1e-3), false},
      {closeTilts(-60.0, 12.0), false},
      {{10.0, 20.0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offsetFitIsSingular(c.angles), c.singular) << c.angles.front() << " .. "
                                                         << c.angles.back();
  }
}

// Offsets that drift linearly over the series, rising and falling, on a
// specimen inside the field (the fitted b holds most of the mean count) under
// Gaussian noise of 0.5: one level for all views held every view near the
// low end of the drift; each view now starts near its own offset and the run
// says that the offsets drift (under a film the views start above their
// offsets by the film's least share, but still follow the drift). Equal offsets under a film whose darkest
// levels grow as 1/cos(theta), the same at +theta and -theta, or with one view
// whose offset spikes, are no drift: every view keeps one offset.
TEST(ComputeInitialOffsets, OffsetsThatDriftOverTheSeriesAreFollowed) {
  struct Case {
    const char* name;
    double drift;  // offset 5 (1 - drift) at the first view to 5 (1 + drift) at the last
    double film;   // the film's share of every count: film / cos(theta)
    int spikeView;
    bool drifts;
  } cases[] = {{"rising 20 %", 0.2, 0.0, -1, true},
               {"falling 40 %", -0.4, 0.0, -1, true},
               {"rising 10 % under a film", 0.1, 3.0, -1, true},
               {"no drift, a film", 0.0, 3.0, -1, false},
               {"no drift, one view spikes", 0.0, 0.0, 18, false}};
  const int views = 21, columns = 64, rows = 16;
  for (const Case& c : cases) {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 0.5);
    Sinogram::Pointer s = emptySinogram(views, columns, rows);
    std::vector<double> truth(views);
    for (int v = 0; v < views; ++v) {
      const double angle = -60.0 + 6.0 * v;
      s->angles.push_back(angle);
      truth[v] = 5.0 * (1.0 + c.drift * (v / 10.0 - 1.0)) + (v == c.spikeView ? 3.0 : 0.0);
      const double film = c.film / std::cos(angle * M_PI / 180.0);
      const int width =
          16 + static_cast<int>(std::lround(16.0 * std::fabs(std::sin(angle * M_PI / 180.0))));
      for (int r = 0; r < columns; ++r) {
        const bool inside = r >= (columns - width) / 2 && r < (columns - width) / 2 + width;
        for (int t = 0; t < rows; ++t)
          s->counts->data[(v * columns + r) * rows + t] =
              truth[v] + film + (inside ? 320.0 / width : 0.0) + noise(random);
      }
    }
    OffsetsRun out;
    run(s, out);
    ASSERT_EQ(out.condition, 0) << c.name;
    EXPECT_EQ(out.observer.contains(1, "The offsets drift over the tilts"), c.drifts) << c.name;
    EXPECT_FALSE(out.observer.contains(1, "The offsets differ")) << c.name;
    if (c.drifts) {
      // Under the film the level of the whole series lies above the offset
      // (the film cannot be told from it); the drift is followed all the same.
      for (int v = 0; v < views; ++v) {
        EXPECT_NEAR(out.offsets[v] - out.offsets[10], truth[v] - truth[10], 0.3)
            << c.name << ", view " << v;
        if (c.film == 0.0) {
          EXPECT_NEAR(out.offsets[v], truth[v], 0.3) << c.name << ", view " << v;
        }
      }
    } else {
      for (double b : out.offsets) EXPECT_EQ(b, out.offsets[0]) << c.name;
    }
  }
}

// Equal offsets in counts that come in steps: Poisson counts of a fraction
// of a quantum to a few quanta per cell, 200 counts per quantum (a high gain
// at a low dose). The darkest levels of the views then flicker by a whole
// step; taken from the normal rule, the noise of a column median was half a
// step or less and the run said that the offsets differ (up to three times
// that noise). Measured from the counts as they are, it never does.
TEST(ComputeInitialOffsets, EqualOffsetsInCountsOfFewQuantaDoNotDiffer) {
  struct Case {
    int views, columns, rows;
    double quanta;
  } cases[] = {{61, 32, 16, 2.5}, {15, 32, 4, 2.5}, {15, 128, 8, 0.7}, {15, 32, 16, 1.24},
               {61, 128, 16, 2.5}, {15, 128, 4, 3.6}};
  int seed = 0;
  for (const Case& c : cases) {
    for (int repeat = 0; repeat < 6; ++repeat) {
      std::mt19937 random(++seed);
      std::poisson_distribution<int> counts(c.quanta);
      Sinogram::Pointer s = emptySinogram(c.views, c.columns, c.rows);
      for (int v = 0; v < c.views; ++v) s->angles.push_back(-60.0 + 120.0 * v / (c.views - 1));
      for (uint64_t k = 0; k < s->counts->size(); ++k)
        s->counts->data[k] = 200.0 * counts(random);
      OffsetsRun out;
      run(s, out);
      ASSERT_EQ(out.condition, 0);
      EXPECT_FALSE(out.observer.contains(1, "The offsets differ"))
          << c.views << " x " << c.columns << " x " << c.rows << ", " << c.quanta
          << " quanta, seed " << seed;
    }
  }
}

// Equal offsets under a film as wide as the field, seen at tilts far apart
// (15 views over +-60 degrees): its darkest level, 5 + film / cos(theta),
// bends between neighbouring tilts by far more than the noise of a level.
// Taken about the neighbours alone, that bend read as offsets that differ;
// about the fitted trend it does not, and every view keeps one offset.
TEST(ComputeInitialOffsets, EqualOffsetsUnderAFilmAtTiltsFarApartDoNotDiffer) {
  const double films[] = {10.0, 30.0, 100.0};
  for (double film : films) {
    const int views = 15, columns = 64, rows = 16;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.5);
    Sinogram::Pointer s = emptySinogram(views, columns, rows);
    for (int v = 0; v < views; ++v) {
      const double angle = -60.0 + 120.0 * v / (views - 1);
      s->angles.push_back(angle);
      for (int k = 0; k < columns * rows; ++k)
        s->counts->data[v * columns * rows + k] =
            5.0 + film / std::cos(angle * M_PI / 180.0) + noise(random);
    }
    OffsetsRun out;
    run(s, out);
    ASSERT_EQ(out.condition, 0) << "film " << film;
    EXPECT_FALSE(out.observer.contains(1, "The offsets differ")) << "film " << film;
    EXPECT_FALSE(out.observer.contains(1, "The offsets drift")) << "film " << film;
    for (double b : out.offsets) EXPECT_EQ(b, out.offsets[0]) << "film " << film;
  }
}

// Equal offsets (500) in counts of 50 per quantum, seen at 15 tilts over
// +-60 degrees, under a specimen whose darkest columns it brightens by up to
// 3000 near 0 degrees and hardly at the high tilts (a slab as wide as the
// field, whose edges the tilted views see past). The views near 0 degrees
// have many quanta and a noisy level, next to views whose level is far
// darker and steadier; taken in units of one noise for the whole series, the
// bend of their levels between neighbours read as offsets that differ (at 2.1
// to 2.5 times that noise, six seeds of eight).
TEST(ComputeInitialOffsets, EqualOffsetsUnderASpecimenBrighteningTheMiddleTiltsDoNotDiffer) {
  const int views = 15, columns = 128, rows = 8;
  for (int seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    Sinogram::Pointer s = emptySinogram(views, columns, rows);
    for (int v = 0; v < views; ++v) {
      const double angle = -60.0 + 120.0 * v / (views - 1);
      s->angles.push_back(angle);
      const double share = 3000.0 * std::pow(std::cos(angle * M_PI / 180.0), 8);
      for (int r = 0; r < columns; ++r) {
        std::poisson_distribution<int> quanta(0.02 * (500.0 + share * (1.0 + r / 64.0)));
        for (int t = 0; t < rows; ++t)
          s->counts->data[(v * columns + r) * rows + t] = 50.0 * quanta(random);
      }
    }
    OffsetsRun out;
    run(s, out);
    ASSERT_EQ(out.condition, 0) << "seed " << seed;
    EXPECT_FALSE(out.observer.contains(1, "The offsets differ")) << "seed " << seed;
    for (double b : out.offsets) EXPECT_EQ(b, out.offsets[0]) << "seed " << seed;
  }
}

TEST(ComputeInitialOffsets, SingularFitFailsInsteadOfGivingNonFiniteOffsets) {
  for (const std::vector<double>& angles :
       {std::vector<double>{30.0, 30.0, 30.0}, std::vector<double>{0.0}, std::vector<double>{},
        closeTilts(60.0, 1e-6)}) {
    OffsetsRun out;
    run(makeSinogram(angles, std::vector<double>(angles.size(), 4.0)), out);
    EXPECT_EQ(out.condition, -1) << angles.size() << " views";
    EXPECT_EQ(out.observer.messagesOfKind(3).size(), 1u);
    EXPECT_FALSE(out.observer.contains(1, "Done ComputeInitialOffsets"));
  }
}

TEST(ComputeInitialOffsets, WithoutTheArrayItOnlyPrints) {
  ComputeInitialOffsets::Pointer filter = ComputeInitialOffsets::create();
  filter->setErrorCondition(7);
  RecordingObserver observer;
  filter->addObserver(&observer);
  testing::internal::CaptureStdout();
  filter->execute();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ComputeInitialOffsets::execute() InitialOffset was NOT set.\n");
  EXPECT_EQ(filter->getErrorCondition(), 7);
  EXPECT_TRUE(observer.reports.empty());
  EXPECT_STREQ(filter->className(), "ComputeInitialOffsets");
  EXPECT_TRUE(filter->isKindOf("TomoFilter"));
}

}  // namespace
