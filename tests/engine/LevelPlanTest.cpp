// The level plan both pipelines share: the records of the levels of a run,
// their file names and removal list, and the two text forms of a record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/LevelPlan.h"
#include "support/LevelVolume.h"

namespace {

EngineCore::LevelParameters threeLevels() {
  EngineCore::LevelParameters run;
  run.inputFile = "/data/series.mrc";
  run.outputDirectory = "/out";
  run.initialReconstructionFile = "/data/start.bin";
  run.numResolutions = 3;
  run.outerIterations = 5;
  run.innerIterations = 7;
  run.sampleThickness = 40.0f;
  run.stopThreshold = 0.01f;
  run.sigmaX = 0.5f;
  run.diffuseness = 0.2f;
  run.subvolume = {1, 2, 3, 4, 5, 6};
  run.viewMask = {9};
  return run;
}

}  // namespace

// N = 3, F = 1: folders 4x, 2x, 1x; voxel sizes 4, 2, 1; NumIter 7, 1, 1;
// stop threshold s, s, 2s; sigma-x scaled by 2^((N-L-1)(1-3/p)); every level
// after the first starts from what the one before wrote.
TEST(LevelPlan, RecordsOfAThreeLevelRun) {
  const EngineCore::LevelParameters run = threeLevels();
  TomoInputs previous;
  std::vector<std::string> removal;
  const char* folders[] = {"/out/4x", "/out/2x", "/out/1x"};
  for (int level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    TomoInputs record;
    EngineCore::fillLevelRecord(record, previous, run, level);
    EngineCore::nameLevelFiles(record, level == 2, "/res/vol.rec", removal);
    EXPECT_EQ(record.tempDir, folders[level]);
    EXPECT_EQ(record.delta_xz, std::pow(2.0, 2 - level));
    EXPECT_EQ(record.delta_xy, record.delta_xz);
    EXPECT_EQ(record.interpolateFactor, 4.0);
    EXPECT_EQ(record.NumIter, level == 0 ? 7 : 1);
    EXPECT_EQ(record.NumOuterIter, 5);
    EXPECT_EQ(record.StopThreshold, (level < 2 ? 1.0 : 2.0) * static_cast<double>(0.01f));
    const double p = static_cast<double>(0.2f + 1.0f);
    EXPECT_DOUBLE_EQ(record.SigmaX, std::pow(2.0, (2 - level) * (1.0 - 3.0 / p)) * 0.5);
    EXPECT_EQ(record.gainsInputFile, previous.gainsOutputFile);
    EXPECT_EQ(record.initialReconFile,
              level == 0 ? std::string("/data/start.bin") : previous.reconstructedOutputFile);
    EXPECT_EQ(record.InterpFlag, level == 0 ? 0 : 1);
    EXPECT_TRUE(record.useSubvolume);
    EXPECT_EQ(record.xEnd, 4);
    EXPECT_EQ(record.yStart, 2);
    EXPECT_EQ(record.zEnd, 6);
    EXPECT_EQ(record.excludedViews, std::vector<uint8_t>{9});
    if (level == 2) {
      EXPECT_EQ(record.mrcOutputFile, "/res/vol.rec");
      EXPECT_EQ(record.vtkOutputFile, "/res/vol.vtk");
      EXPECT_EQ(record.avizoOutputFile, "/res/vol.am");
      EXPECT_EQ(record.reconstructedOutputFile, "");
    } else {
      EXPECT_EQ(record.reconstructedOutputFile,
                std::string(folders[level]) + "/ReconstructedObject.bin");
      EXPECT_EQ(record.mrcOutputFile, "");
    }
    previous = record;
  }
  // Per level the four nuisance and selector outputs, then eight more names.
  ASSERT_EQ(removal.size(), 36u);
  EXPECT_EQ(removal[0], "/out/4x/FinalGainParameters.bin");
  EXPECT_EQ(removal[3], "/out/4x/BraggSelector.mrc");
  EXPECT_EQ(removal[11], "/out/4x/MagnitudeMap.bin");
  EXPECT_EQ(removal[12], "/out/2x/FinalGainParameters.bin");
}

// The HAADF form has 38 lines; the bright-field form leaves out the four
// values the bright-field model holds.
TEST(LevelPlan, TextFormsOfARecord) {
  TomoInputs record;
  record.targetGain = 20.0;
  record.tempDir = "/out/1x";
  std::ostringstream haadf, brightField;
  EngineCore::printInputs(record, haadf, EngineCore::InputsForm::HAADF);
  EngineCore::printInputs(record, brightField, EngineCore::InputsForm::BrightField);
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::vector<std::string> a = lines(haadf.str()), b = lines(brightField.str());
  ASSERT_EQ(a.size(), 38u);
  ASSERT_EQ(b.size(), 34u);
  EXPECT_EQ(a[23], "targetGain: 20");
  for (const char* label : {"targetGain", "useDefaultOffset", "defaultOffset", "defaultVariance"})
    for (const std::string& line : b) EXPECT_NE(line.rfind(label, 0), 0u) << line;
  EXPECT_EQ(b.front(), a.front());
  EXPECT_EQ(b.back(), a.back());
  EXPECT_EQ(a[32], "tempDir: /out/1x");
  EXPECT_EQ(b[28], a[32]);
}

// The projector's entries as the level's system matrix counts them: every
// voxel line and view, the detector columns within the voxel's response.
// Figures of the bright-field engine's own count ("Number of non zero
// entries of the forward projector") on a 128 x 32 series of 61 tilts.
TEST(LevelPlan, ColumnEntriesFollowTheProjector) {
  std::vector<double> angles;
  for (int a = -60; a <= 60; a += 2) angles.push_back(a);
  const struct {
    double nx, nz, voxel;
    double counted;
  } cases[] = {{264, 64, 1, 1356584}, {132, 32, 2, 514672}, {726, 64, 1, 5176664}};
  for (const auto& c : cases) {
    VolumeGeometryPlan volume;
    volume.Nx = c.nx;
    volume.Nz = c.nz;
    volume.delta_xz = c.voxel;
    const double detector = c.nx == 726 ? 512 : 128;
    const double estimate = EngineCore::columnEntries(volume, detector, 1.0, angles);
    EXPECT_NEAR(estimate / c.counted, 1.0, 0.03) << c.nx << " x " << c.nz;
  }
}

namespace {

std::vector<double> tiltRange(double from, double to, double step) {
  std::vector<double> angles;
  for (double a = from; a <= to + step / 2; a += step) angles.push_back(a);
  return angles;
}

}  // namespace

// The count visits only the lines that may reach the detector: it equals a
// walk over every line and view of the columns within each line's
// response, on levels wider than the detector, tilts past 90 degrees and
// a detector narrower than a voxel's response. The lines that reach the
// detector in some view (whose columns take room of their own) are those of
// the walk with an entry.
TEST(LevelPlan, ColumnEntriesSkipOnlyLinesWithoutColumns) {
  const struct {
    double columns, pixel, thickness, voxel;
    double from, to, step;
  } cases[] = {{64, 1.0, 24, 1, -70, 70, 7},
               {48, 0.7, 10, 2, 97, 267, 17},
               {8, 1.0, 16, 8, -60, 60, 15}};
  for (const auto& c : cases) {
    LevelVolumeSpec spec;
    spec.columns = c.columns;
    spec.pixel = c.pixel;
    spec.thickness = c.thickness;
    spec.voxel = c.voxel;
    spec.interpolateFactor = c.voxel;
    spec.maxTilt = 70.0;
    const VolumeGeometryPlan volume = levelVolume(spec);
    const std::vector<double> angles = tiltRange(c.from, c.to, c.step);
    const double d = volume.delta_xz;
    const double r0 = -c.columns * c.pixel / 2.0;
    double walked = 0.0;
    std::vector<bool> reached(static_cast<size_t>(volume.Nz * volume.Nx), false);
    for (double angle : angles) {
      const double a = angle * 0.017453292519943295;
      const double support =
          std::min(d * (std::fabs(std::cos(a)) + std::fabs(std::sin(a))) / 2.0 + c.pixel / 2.0,
                   d / std::sqrt(3.0) + c.pixel / 2.0);
      for (double z = 0; z < volume.Nz; ++z) {
        for (double x = 0; x < volume.Nx; ++x) {
          const double w = (-volume.Nx * d / 2.0 + (x + 0.5) * d) * std::cos(a) -
                           (-volume.Nz * d / 2.0 + (z + 0.5) * d) * std::sin(a);
          for (int r = 0; r < c.columns; ++r) {
            if (std::fabs(w - (r0 + (r + 0.5) * c.pixel)) < support) {
              walked += 1.0;
              reached[static_cast<size_t>(z * volume.Nx + x)] = true;
            }
          }
        }
      }
    }
    EXPECT_EQ(EngineCore::columnEntries(volume, c.columns, c.pixel, angles), walked)
        << volume.Nx << " x " << volume.Nz << ", tilts from " << c.from;
    EXPECT_EQ(EngineCore::linesReachingTheDetector(volume, c.columns, c.pixel, angles),
              static_cast<double>(std::count(reached.begin(), reached.end(), true)))
        << volume.Nx << " x " << volume.Nz << ", tilts from " << c.from;
  }
}

// The bounds hold the count between them over a table of levels as the
// programs plan them: thin and thick specimens, narrow and wide detectors,
// tilt ranges and steps, pixel sizes, the object extended or not, coarse
// and fine levels; and they stay close to it.
TEST(LevelPlan, EntryBoundsHoldTheCount) {
  const struct {
    double columns, pixel, thickness, voxel, levelFactor;
    bool extend;
    double from, to, step;
    double upperAtMost, lowerAtLeast;  // as fractions of the count
  } cases[] = {
      {128, 1.0, 32, 1, 1, true, -60, 60, 2, 1.05, 0.96},
      {128, 1.0, 32, 4, 4, true, -60, 60, 2, 1.06, 0.95},
      {128, 1.0, 32, 2, 4, false, -60, 60, 2, 1.06, 0.95},
      {512, 0.37, 100, 1, 2, true, -70, 70, 1, 1.03, 0.98},
      {64, 2.5, 400, 1, 1, true, -75, 75, 3, 1.05, 0.95},
      {300, 0.8, 60, 8, 8, true, -65, 65, 1.5, 1.03, 0.98},
      // Tilts past 90 degrees, where the projection falls along x.
      {128, 1.0, 32, 1, 1, false, 95, 175, 8, 1.05, 0.95},
      // A detector narrower than a coarse voxel's response: every line is
      // clipped on one side or both, and the bounds only hold the count.
      {8, 1.0, 16, 8, 8, true, -60, 60, 5, 1.7, 0.75},
      // Rows of a thousand lines, which alone bound every view closely.
      {1024, 0.5, 4, 1, 1, false, 3, 45, 6, 1.01, 0.99},
      // 0 degrees at voxels of one pixel: every line's projection falls on
      // a column's centre, where the count turns on its rounding, and the
      // upper bound takes three columns for the one it gets; 90 degrees the
      // same.
      {256, 1.0, 8, 1, 1, false, -40, 40, 5, 1.10, 0.97},
      {32, 1.0, 16, 1, 1, true, -90, 90, 10, 1.25, 0.85},
      {100, 1.0, 20, 1, 1, false, 0, 0, 1, 3.0, 0.97},
      {100, 1.0, 20, 1, 1, false, -30, 30, 30, 1.45, 0.97},
  };
  for (const auto& c : cases) {
    LevelVolumeSpec spec;
    spec.columns = c.columns;
    spec.pixel = c.pixel;
    const std::vector<double> angles = tiltRange(c.from, c.to, c.step);
    spec.maxTilt = 0.0;
    for (double a : angles) spec.maxTilt = std::max(spec.maxTilt, std::fabs(a));
    spec.voxel = c.voxel;
    spec.thickness = c.thickness;
    spec.interpolateFactor = c.levelFactor;
    spec.extendObject = c.extend;
    const VolumeGeometryPlan volume = levelVolume(spec);
    const double count = EngineCore::columnEntries(volume, c.columns, c.pixel, angles);
    const EngineCore::EntryBounds b =
        EngineCore::columnEntryBounds(volume, c.columns, c.pixel, angles);
    SCOPED_TRACE(testing::Message() << volume.Nx << " x " << volume.Nz << " voxels of "
                                    << volume.delta_xz << " nm, " << c.columns << " columns, "
                                    << angles.size() << " views: " << b.lower << " <= " << count
                                    << " <= " << b.upper);
    EXPECT_LE(b.lower, count);
    EXPECT_GE(b.upper, count);
    EXPECT_LE(b.upper, c.upperAtMost * count);
    EXPECT_GE(b.lower, c.lowerAtLeast * count);
  }
}

// The memory of a level is settled from the bounds where they decide, and
// from the count where the limit lies between them (or the count is quick):
// a level far beyond the limit is refused and one far below it accepted
// without the count, with the bound that decided; near the limit the count
// decides and is announced when it takes long.
TEST(LevelPlan, MemoryIsSettledByTheBoundsWhereTheyDecide) {
  LevelVolumeSpec spec;
  spec.thickness = 100.0;
  LevelPlan level;
  level.name = "1x";
  level.N_r = 128;
  level.N_t = 32;
  level.volume = levelVolume(spec);
  const std::vector<double> angles = tiltRange(-60, 60, 2);
  level.N_theta = angles.size();
  const EngineCore::EntryBounds bounds =
      EngineCore::columnEntryBounds(level.volume, level.N_r, 1.0, angles);
  const double count = EngineCore::columnEntries(level.volume, level.N_r, 1.0, angles);
  level.linesWithEntries =
      EngineCore::linesReachingTheDetector(level.volume, level.N_r, 1.0, angles);
  auto bytesWith = [&](double entries) {
    LevelPlan copy = level;
    copy.columnEntries = entries;
    return EngineCore::levelMemoryBytes(copy);
  };
  const double atLeast = bytesWith(bounds.lower), atMost = bytesWith(bounds.upper);
  const double exactly = bytesWith(count);
  ASSERT_LT(atLeast, exactly);
  ASSERT_LT(exactly, atMost);

  EngineCore::EntryCountCosts bounded;
  bounded.quick = 0.0;  // the bounds decide wherever they can
  bounded.announced = 1.0;
  const struct {
    const char* what;
    double limit;
    EngineCore::EntryCountCosts costs;
    bool fits, counted, announced;
    double entries;
  } cases[] = {
      {"far beyond the limit", atLeast / 2, bounded, false, false, false, bounds.lower},
      {"far below the limit", atMost * 2, bounded, true, false, false, bounds.upper},
      {"no limit", 0.0, bounded, true, false, false, bounds.upper},
      {"between the bounds, fits", (exactly + atMost) / 2, bounded, true, true, true, count},
      {"between the bounds, does not fit", (atLeast + exactly) / 2, bounded, false, true, true,
       count},
      {"quick count", atMost * 2, EngineCore::EntryCountCosts(), true, true, false, count},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LevelPlan settled = level;
    double needed = 0.0;
    std::vector<std::string> lines;
    const uint64_t before = EngineCore::columnEntriesCounts();
    const bool fits = EngineCore::settleLevelMemory(
        settled, 1.0, angles, c.limit, &needed,
        [&](const std::string& line) { lines.push_back(line); }, c.costs);
    EXPECT_EQ(fits, c.fits);
    EXPECT_EQ(EngineCore::columnEntriesCounts() - before, c.counted ? 1u : 0u);
    EXPECT_EQ(settled.columnEntries, c.entries);
    EXPECT_EQ(settled.linesWithEntries, level.linesWithEntries);
    EXPECT_EQ(needed, bytesWith(c.entries));
    ASSERT_EQ(lines.size(), c.announced ? 1u : 0u);
    if (c.announced) {
      EXPECT_EQ(lines[0].rfind("At resolution 1x the memory needed lies close to the ", 0), 0u)
          << lines[0];
      EXPECT_NE(lines[0].find("counting the projector entries of"), std::string::npos);
    }
  }
}
