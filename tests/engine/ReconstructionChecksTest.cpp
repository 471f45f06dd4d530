// The checks every front end runs before a reconstruction: malformed tilt
// series, option values and combinations whose levels have no voxels or do
// not fit their records, and the files named by the options. Each case is a
// small fault made from one good series.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "apps/TestMrcFile.h"
#include "engine/ReconstructionChecks.h"
#include "io/TiltSeriesCheck.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const int kNx = 32;
const int kNy = 12;
const int kNz = 7;

// Overwrites the bytes at the offset with the value's bytes.
template <typename T>
void patch(const std::string& path, int64_t offset, T value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// Offsets in the file: header fields and the fields of FEI record i.
const int64_t kNxAt = 0, kNyAt = 4, kNzAt = 8, kModeAt = 12, kNextAt = 92;
int64_t tiltAt(int image) { return 1024 + 128 * image; }
int64_t pixelAt(int image) { return 1024 + 128 * image + 44; }

std::vector<float> angles() {
  std::vector<float> a;
  for (int i = 0; i < kNz; ++i) a.push_back(-60.0f + 20.0f * i);
  return a;
}

class ReconstructionChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writeTestMrc(series(), kNx, kNy, kNz, 2, nearlyFlat(kNx * kNy * kNz, 1.0f),
                             angles()));
  }
  std::string series() const { return dir.file("series.mrc"); }

  // Options a run accepts: three levels over the whole series.
  ReconstructionOptions good() const {
    ReconstructionOptions o;
    o.inputFile = series();
    o.outputFile = dir.file("out/vol.rec");
    o.numResolutions = 3;
    o.finalResolution = 1;
    o.outerIterations = 30;
    o.innerIterations = 10;
    o.thickness = 8.0;
    o.targetGain = 1.0;
    o.sigmaX = 0.1;
    o.diffuseness = 0.2;
    o.stopThreshold = 0.005;
    o.tilts = angles();
    return o;
  }

  // The refusal text, or "" when the options are accepted.
  std::string refusal(const ReconstructionOptions& o, ReconstructionPlan* plan = nullptr) const {
    std::string why;
    return checkReconstructionOptions(o, plan, &why) ? std::string() : why;
  }

  TempDir dir;
};

}  // namespace

TEST_F(ReconstructionChecks, GoodOptionsGiveEveryLevel) {
  ReconstructionPlan plan;
  ASSERT_EQ(refusal(good(), &plan), "");
  ASSERT_EQ(plan.levels.size(), 3u);
  EXPECT_TRUE(plan.warnings.empty());
  // Level 4x: 32 / 4 columns, 12 / 4 slices; the 8 nm slab stretched to 16 nm.
  const LevelPlan& coarse = plan.levels[0];
  EXPECT_EQ(coarse.name, "4x");
  EXPECT_EQ(coarse.voxelSize, 4.0);
  EXPECT_EQ(coarse.volume.Nx, 8.0);
  EXPECT_EQ(coarse.volume.Ny, 3.0);
  EXPECT_EQ(coarse.volume.Nz, 4.0);
  EXPECT_EQ(coarse.N_theta, 7u);
  const LevelPlan& fine = plan.levels[2];
  EXPECT_EQ(fine.name, "1x");
  EXPECT_EQ(fine.volume.Nx, 32.0);
  EXPECT_EQ(fine.volume.Nz, 16.0);
  EXPECT_DOUBLE_EQ(fine.sigmaX, double(0.1f));
  EXPECT_DOUBLE_EQ(coarse.sigmaX, std::pow(2.0, 2.0 * (1.0 - 3.0 / double(1.2f))) * double(0.1f));
}

// Malformed series: every one refused with a reason that names the file and
// the value.
TEST_F(ReconstructionChecks, MalformedSeriesAreRefusedByName) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"header cut short", [](const std::string& p) { fs::resize_file(p, 100); },
       "holds 100 bytes, fewer than the 1024 bytes of an MRC header"},
      {"extended header past the end", [](const std::string& p) { patch(p, kNextAt, 1 << 24); },
       "(next = 16777216 bytes) does not lie inside the file"},
      {"negative extended header", [](const std::string& p) { patch(p, kNextAt, -128); },
       "(next = -128 bytes) does not lie inside the file"},
      {"mode not read", [](const std::string& p) { patch(p, kModeAt, 3); }, "has MRC mode 3"},
      {"8-bit mode", [](const std::string& p) { patch(p, kModeAt, 0); },
       "has MRC mode 0; a tilt series must be of mode 1"},
      {"data cut short", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 4); },
       "are shorter than its header says: 32 x 12 x 7 voxels of 4 bytes"},
      {"a header claiming 257 GB",
       [](const std::string& p) {
         patch(p, kNxAt, 65535);
         patch(p, kNyAt, 65535);
         patch(p, kNzAt, 15000);
       },
       "are shorter than its header says"},
      {"more columns than 16 bits hold",
       [](const std::string& p) {
         patch(p, kNxAt, 70000);
         patch(p, kNyAt, 1);
         fs::resize_file(p, fs::file_size(p) + 70000 * 7 * 4);
       },
       "has nx (columns) = 70000; a reconstruction reads from 1 to 65535"},
      {"tilt 1e30", [](const std::string& p) { patch(p, tiltAt(3), 1e30f); },
       "The tilt angle of image 3 of"},
      {"tilt -1.6e37", [](const std::string& p) { patch(p, tiltAt(0), -1.6e37f); },
       "The tilt angle of image 0 of"},
      {"tilt 180", [](const std::string& p) { patch(p, tiltAt(6), 180.0f); },
       "is 180 degrees; a tilt angle must be a finite number from -90 to 90"},
      {"tilt NaN", [nan](const std::string& p) { patch(p, tiltAt(2), nan); },
       "The tilt angle of image 2 of"},
      {"negative pixel size", [](const std::string& p) { patch(p, pixelAt(0), -1e-9f); },
       "The pixel size of"},
      {"zero pixel size", [](const std::string& p) { patch(p, pixelAt(0), 0.0f); },
       "nm; it must be a finite number above 0"},
      {"NaN pixel size", [nan](const std::string& p) { patch(p, pixelAt(0), nan); },
       "The pixel size of"},
      {"pixel size of 1 m", [](const std::string& p) { patch(p, pixelAt(0), 1.0f); },
       "At resolution 4x (level 1 of 3) the volume would be"},
      {"pixel size of 1e-30 m", [](const std::string& p) { patch(p, pixelAt(0), 1e-30f); },
       "Nz must be a whole number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.spoil(series());
    ReconstructionOptions o = good();
    // The angles come from the spoiled file, as the console program reads them.
    TiltSeriesInfo info;
    if (TiltSeriesCheck::readTiltSeriesInfo(series(), &info, nullptr)) o.tilts = info.aTilts;
    const std::string why = refusal(o);
    EXPECT_NE(why.find(c.expected), std::string::npos) << c.what << ": " << why;
    EXPECT_NE(why.find(series()), std::string::npos) << c.what << ": " << why;
  }
}

// A FIFO, a folder or a device is refused by name at once: opening a FIFO
// for reading would otherwise wait for a writer for ever.
TEST_F(ReconstructionChecks, InputsThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(dir.file("fifo.mrc").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo.bin").c_str(), 0600), 0);
  fs::create_directory(dir.file("folder.mrc"));
  fs::create_directory(dir.file("folder.bin"));
  for (const std::string& input : {dir.file("fifo.mrc"), dir.file("folder.mrc"),
                                   std::string("/dev/zero")}) {
    ReconstructionOptions o = good();
    o.inputFile = input;
    EXPECT_NE(refusal(o).find("'" + input + "' is not a regular file"), std::string::npos)
        << input;
  }
  for (const std::string& initial : {dir.file("fifo.bin"), dir.file("folder.bin")}) {
    ReconstructionOptions o = good();
    o.initialReconFile = initial;
    EXPECT_NE(refusal(o).find("'" + initial + "' is not a regular file"), std::string::npos)
        << initial;
  }
  ReconstructionOptions o = good();
  o.brightFieldFile = dir.file("fifo.mrc");
  EXPECT_NE(refusal(o).find("The bright-field tilt series cannot be read: '" +
                            dir.file("fifo.mrc") + "' is not a regular file"),
            std::string::npos);
}

// A file larger than its header needs is read as before, with a warning that
// names both sizes.
TEST_F(ReconstructionChecks, LargerFileGivesAWarningWithBothSizes) {
  const uint64_t size = fs::file_size(series());
  fs::resize_file(series(), size + 1000);
  ReconstructionPlan plan;
  ASSERT_EQ(refusal(good(), &plan), "");
  ASSERT_EQ(plan.warnings.size(), 1u);
  EXPECT_NE(plan.warnings[0].find("holds " + std::to_string(size + 1000) + " bytes, more than the " +
                                  std::to_string(size) + " bytes its header describes"),
            std::string::npos)
      << plan.warnings[0];
}

// Option values and combinations that give no meaningful run.
TEST_F(ReconstructionChecks, OptionsWithoutMeaningAreRefusedByName) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::function<void(ReconstructionOptions&)> change;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {[](ReconstructionOptions& o) { o.numResolutions = 0; }, "--num_resolutions must be at least 1"},
      {[](ReconstructionOptions& o) { o.finalResolution = 0; }, "--final_resolution must be"},
      {[](ReconstructionOptions& o) { o.thickness = 0.0; }, "--thickness must be"},
      {[](ReconstructionOptions& o) { o.thickness = 1e300; }, "--thickness must be"},
      {[inf](ReconstructionOptions& o) { o.targetGain = inf; }, "--target_gain must be"},
      {[](ReconstructionOptions& o) { o.sigmaX = -1.0; }, "--sigma_x must be"},
      {[](ReconstructionOptions& o) { o.outerIterations = 32768; },
       "--outer_iterations must be a whole number from 1 to 32767 (it is 32768)"},
      {[](ReconstructionOptions& o) { o.innerIterations = 65535; }, "--inner_iterations must be"},
      {[](ReconstructionOptions& o) { o.innerIterations = 0; }, "--inner_iterations must be"},
      {[](ReconstructionOptions& o) { o.diffuseness = -1.0; },
       "--diffuseness must be a number from 0 to 1 (it is -1)"},
      {[](ReconstructionOptions& o) { o.diffuseness = 1e38; }, "--diffuseness must be"},
      {[](ReconstructionOptions& o) { o.diffuseness = 2147483648.0; }, "--diffuseness must be"},
      {[](ReconstructionOptions& o) { o.diffuseness = 1.5; }, "--diffuseness must be"},
      {[](ReconstructionOptions& o) { o.defaultInitialRecon = 3.5e38; },
       "--default_recon_value must be a finite number within single precision (it is 3.5e+38)"},
      {[](ReconstructionOptions& o) { o.defaultOffset = 3.5e38; }, "--default_offset must be"},
      {[](ReconstructionOptions& o) { o.defaultVariance = -1.0; }, "--default_variance must be"},
      {[](ReconstructionOptions& o) { o.defaultVariance = 0.0; }, "--default_variance must be"},
      {[inf](ReconstructionOptions& o) { o.stopThreshold = inf; }, "--stop_threshold must be"},
      // Levels whose voxel counts are 0 or do not fit 16 bits.
      {[](ReconstructionOptions& o) { o.thickness = 1e38; }, "At resolution 4x (level 1 of 3)"},
      {[](ReconstructionOptions& o) { o.thickness = 2147483648.0; }, "Nz must be a whole number"},
      {[](ReconstructionOptions& o) { o.thickness = 1e-45; }, "At resolution 4x"},
      {[](ReconstructionOptions& o) { o.thickness = 40000.0; },
       "At resolution 1x (level 3 of 3) the volume would be 32 x 12 x 80000 voxels"},
      {[](ReconstructionOptions& o) { o.numResolutions = 8; },
       "give the coarsest level voxels of 128 pixels, wider than the 32 columns or 12 slices"},
      {[](ReconstructionOptions& o) { o.finalResolution = 5; }, "coarsest level voxels of 20"},
      {[](ReconstructionOptions& o) { o.finalResolution = 2000000000; }, "--final_resolution"},
      {[](ReconstructionOptions& o) { o.numResolutions = 2000000000; }, "--num_resolutions"},
      // The region, the views and the files.
      {[](ReconstructionOptions& o) { o.subvolume = {20, 0, 0, 10, 11, 6}; },
       "each minimum not above its maximum (along x (columns) it is 20 to 10)"},
      {[](ReconstructionOptions& o) { o.subvolume = {0, 9, 0, 31, 2, 6}; },
       "along y (slices) it is 9 to 2"},
      {[](ReconstructionOptions& o) { o.subvolume = {40, 0, 0, 45, 11, 6}; },
       "along x (columns) it is 40 to 45, the series holds 0 to 31"},
      {[](ReconstructionOptions& o) { o.excludedViews = {1, 200}; },
       "--exclude_views must name images of the tilt series"},
      {[](ReconstructionOptions& o) { o.excludedViews = {0, 1, 2, 3, 4, 5, 6}; },
       "leaves no image"},
      {[](ReconstructionOptions& o) { o.tilts.resize(3); }, "has no tilt angle for image 3"},
      {[](ReconstructionOptions& o) { o.outputFile = "."; }, "names a folder"},
      {[this](ReconstructionOptions& o) { o.outputFile = dir.path(); }, "names a folder"},
      {[this](ReconstructionOptions& o) { o.outputFile = dir.file("x/../y/vol.rec"); },
       "climbs out of the folder"},
      {[this](ReconstructionOptions& o) { o.brightFieldFile = dir.file("bf.tif"); },
       "must be an MRC tilt series (.mrc or .ali)"},
      {[this](ReconstructionOptions& o) { o.initialReconFile = dir.file("init.mrc"); },
       "must be a raw volume of doubles"},
      {[this](ReconstructionOptions& o) { o.initialReconFile = dir.file("missing.bin"); },
       "could not be opened for reading"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ReconstructionOptions o = good();
    cases[i].change(o);
    const std::string why = refusal(o);
    EXPECT_NE(why.find(cases[i].expected), std::string::npos) << "case " << i << ": " << why;
  }
  // Usable edges pass.
  ReconstructionOptions edge = good();
  edge.outerIterations = 32767;
  edge.diffuseness = 1.0;
  edge.subvolume = {0, 0, 0, 31, 11, 6};
  edge.excludedViews = {0, 6};
  EXPECT_EQ(refusal(edge), "");
  edge.diffuseness = 0.0;
  EXPECT_EQ(refusal(edge), "");
  fs::create_directory(dir.file("x"));
  edge.outputFile = dir.file("x/../y/vol.rec");
  EXPECT_EQ(refusal(edge), "");
}

// Every refusal is reported, not just the first.
TEST_F(ReconstructionChecks, EveryRefusalIsOneLine) {
  ReconstructionOptions o = good();
  o.numResolutions = 0;
  o.sigmaX = 0.0;
  o.diffuseness = std::nan("");
  const std::string why = refusal(o);
  EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 2) << why;
}

// An initial volume holding a value that is not finite, or a part of one.
TEST_F(ReconstructionChecks, InitialVolumeMustHoldWholeFiniteDoubles) {
  std::vector<double> values(100, 0.5);
  values[42] = std::numeric_limits<double>::quiet_NaN();
  std::ofstream(dir.file("nan.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  std::ofstream(dir.file("odd.bin"), std::ios::binary) << "12345";
  ReconstructionOptions o = good();
  o.initialReconFile = dir.file("nan.bin");
  EXPECT_NE(refusal(o).find("holds the value nan at value 42"), std::string::npos) << refusal(o);
  o.initialReconFile = dir.file("odd.bin");
  EXPECT_NE(refusal(o).find("holds 5 bytes, which is not a whole number of doubles"),
            std::string::npos);
}

// Where the run would put its files, checked before anything is made: an
// output that is no regular file (/dev/null made /dev/2x and /dev/1x full of
// level files before the mend), a file where a folder must be, a folder that
// takes no files, and names or paths past the system's limits (refused only
// after the whole run, or never, before). Nothing is made by the checks.
TEST_F(ReconstructionChecks, OutputPlacesThatCannotHoldTheRunAreRefused) {
  fs::create_directories(dir.file("out"));
  fs::create_directory(dir.file("out/vol.vtk"));
  fs::create_directories(dir.file("plain"));
  std::ofstream(dir.file("plain/1x")) << "a file named like a level folder";
  const std::string name256(256, 'n');
  const std::string name250(250, 'n');
  std::string deep = dir.path();
  while (deep.size() < 5000) deep += "/" + std::string(200, 'd');
  struct Case {
    std::string outputFile;
    std::string expected;  // "" when accepted
  } cases[] = {
      {"/dev/null", "The output '/dev/null' is a character device"},
      {dir.file("out/vol.rec"), "The output '" + dir.file("out/vol.vtk") + "' is a folder"},
      {dir.file("plain/vol.rec"),
       "The level folder '" + dir.file("plain/1x") + "' is taken by a regular file: Not a directory"},
      {series() + "/vol.rec", "The output folder '" + series() + "' cannot take the run's files: "
                              "Not a directory"},
      {series() + "/x/y/vol.rec", "The output folder '" + series() + "/x/y' cannot be made in '" +
                                      series() + "': Not a directory"},
      {"/proc/self/vol.rec", "The output folder '/proc/self' cannot take the run's files: "},
      {dir.file(name256 + ".rec"), "holds a name of 260 characters; the file system takes names "
                                   "of at most 255 characters"},
      {dir.file(name256 + "/vol.rec"), "holds a name of 256 characters"},
      {deep + "/vol.rec", "characters (with the level folders' files and the temporary names); "
                          "the system takes paths of at most 4095 characters"},
      {dir.file(name250 + ".rec"), ""},  // 254 characters: the temporary names are shortened
      {dir.file("new/a/b/vol.rec"), ""},
  };
  for (const Case& c : cases) {
    ReconstructionOptions o = good();
    o.outputFile = c.outputFile;
    const std::string why = refusal(o);
    if (c.expected.empty()) {
      EXPECT_EQ(why, "") << c.outputFile.substr(0, 200);
    } else {
      EXPECT_NE(why.find(c.expected), std::string::npos) << c.outputFile.substr(0, 200) << ": "
                                                         << why.substr(0, 400);
    }
  }
  EXPECT_FALSE(fs::exists(dir.file("new")));
  EXPECT_FALSE(fs::exists("/dev/2x"));
  // The desktop program keeps the level folders in a folder of their own.
  ReconstructionOptions apart = good();
  apart.outputDirectory = dir.file("plain");
  apart.outputFile = dir.file("results/vol.rec");
  EXPECT_NE(refusal(apart).find("The level folder '" + dir.file("plain/1x") + "' is taken by"),
            std::string::npos);
  apart.outputDirectory = dir.file("out/vol.vtk/inner");
  EXPECT_EQ(refusal(apart), "");
  // A folder without write permission refuses a user other than root.
  if (::geteuid() != 0) {
    fs::create_directories(dir.file("locked"));
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    ReconstructionOptions o = good();
    o.outputFile = dir.file("locked/out/vol.rec");
    EXPECT_NE(refusal(o).find("cannot be made in '" + dir.file("locked") + "': Permission denied"),
              std::string::npos);
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
  }
}

// An input that is a file the run writes in a level folder (by name, link or
// hard link) is refused: before the mend only the three final files were
// compared, and a series at out/2x/0_0_ReconstructedVolume.rec was replaced
// by the 2x volume.
TEST_F(ReconstructionChecks, AnInputThatTheRunWritesInALevelFolderIsRefused) {
  for (const char* level : {"out/4x", "out/2x", "out/1x"}) fs::create_directories(dir.file(level));
  std::vector<double> volume(64, 0.5);
  std::ofstream(dir.file("start.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(volume.data()), volume.size() * sizeof(double));
  fs::copy_file(series(), dir.file("out/2x/0_0_ReconstructedVolume.rec"));
  fs::copy_file(series(), dir.file("out/1x/BraggSelector.mrc"));
  fs::create_hard_link(dir.file("start.bin"), dir.file("out/4x/UpsampledObject.bin"));
  fs::create_symlink(dir.file("out/2x/0_0_ReconstructedVolume.rec"), dir.file("link.mrc"));
  fs::copy_file(series(), dir.file("out/2x/mine.mrc"));
  struct Case {
    std::function<void(ReconstructionOptions&)> change;
    std::string expected;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {[this](ReconstructionOptions& o) { o.inputFile = dir.file("out/2x/0_0_ReconstructedVolume.rec"); },
       "The input series '" + dir.file("out/2x/0_0_ReconstructedVolume.rec") +
           "' is the same file as '" + dir.file("out/2x/0_0_ReconstructedVolume.rec") +
           "', which the run writes in its level folder"},
      {[this](ReconstructionOptions& o) { o.inputFile = dir.file("link.mrc"); },
       "The input series '" + dir.file("link.mrc") + "' is the same file as"},
      {[this](ReconstructionOptions& o) { o.brightFieldFile = dir.file("out/1x/BraggSelector.mrc"); },
       "The bright-field series '" + dir.file("out/1x/BraggSelector.mrc") + "' is the same file"},
      {[this](ReconstructionOptions& o) { o.initialReconFile = dir.file("start.bin"); },
       "The initial volume '" + dir.file("start.bin") + "' is the same file as '" +
           dir.file("out/4x/UpsampledObject.bin") + "'"},
      {[this](ReconstructionOptions& o) { o.inputFile = dir.file("out/2x/mine.mrc"); }, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ReconstructionOptions o = good();
    cases[i].change(o);
    const std::string why = refusal(o);
    if (cases[i].expected.empty()) {
      EXPECT_EQ(why, "") << "case " << i;
    } else {
      EXPECT_NE(why.find(cases[i].expected), std::string::npos) << "case " << i << ": " << why;
    }
  }
}

// The region the run will use: a sub-volume is made symmetric about the
// centre of rotation (column 16 of 32) before the levels are planned, and the
// change is a note of the plan.
TEST_F(ReconstructionChecks, LevelsArePlannedFromTheSymmetricRegion) {
  ReconstructionOptions o = good();
  o.numResolutions = 1;
  o.subvolume = {0, 0, 0, 7, 11, 6};  // left of the centre: mirrored to 0..23, then 8..23
  ReconstructionPlan plan;
  ASSERT_EQ(refusal(o, &plan), "");
  ASSERT_EQ(plan.notes.size(), 1u);
  EXPECT_EQ(plan.notes[0],
            "the region x 0..7 is widened to 8..23 to keep it symmetric about the centre of "
            "rotation");
  EXPECT_EQ(plan.levels[0].N_r, 16u);
  EXPECT_EQ(plan.levels[0].volume.Nx, 16.0);

  o.subvolume = {8, 0, 0, 23, 11, 6};  // symmetric already: no note
  plan = ReconstructionPlan();
  ASSERT_EQ(refusal(o, &plan), "");
  EXPECT_TRUE(plan.notes.empty());
  EXPECT_EQ(plan.levels[0].N_r, 16u);
}

// Each case is refused before anything is made, naming the option or file,
// the value and what was expected.
TEST_F(ReconstructionChecks, InputsThatCannotGiveAReconstructionAreRefused) {
  const std::string other = dir.file("other.mrc");
  ASSERT_TRUE(writeTestMrc(other, kNx, kNy, kNz - 1, 2,
                           std::vector<float>(kNx * kNy * (kNz - 1), 1.0f), angles()));
  const std::string flat = dir.file("flat.mrc");
  ASSERT_TRUE(writeTestMrc(flat, kNx, kNy, 1, 2, std::vector<float>(kNx * kNy, 1.0f), {0.0f}));
  const std::string zeros = dir.file("zeros.mrc");
  ASSERT_TRUE(writeTestMrc(zeros, kNx, kNy, kNz, 2, std::vector<float>(kNx * kNy * kNz, 0.0f),
                           angles()));
  const std::string ones = dir.file("ones.mrc");
  ASSERT_TRUE(writeTestMrc(ones, kNx, kNy, kNz, 2, std::vector<float>(kNx * kNy * kNz, 1.0f),
                           angles()));
  struct Case {
    const char* what;
    std::function<void(ReconstructionOptions&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"region ending at the centre column",
       [](ReconstructionOptions& o) { o.subvolume = {0, 0, 0, 15, 11, 6}; },
       "--subvolume cannot be used with"},
      {"region starting at the centre column",
       [](ReconstructionOptions& o) { o.subvolume = {16, 0, 0, 31, 11, 6}; },
       "starts at the centre of rotation, column 16"},
      {"identical tilt angles",
       [](ReconstructionOptions& o) {
         o.tilts.assign(kNz, 30.0f);
         o.tiltSelection = 1;
       },
       "--tilt_selection (1) takes the B tilt angles of"},
      {"identical angles from a table",
       [](ReconstructionOptions& o) { o.tilts.assign(kNz, 0.0f); },
       "that the run uses are all 0 degrees; a reconstruction needs at least two different"},
      {"one-image sub-volume",
       [](ReconstructionOptions& o) { o.subvolume = {0, 0, 3, 31, 11, 3}; },
       "--subvolume keeps one image (z 3..3)"},
      {"one image left by the exclusions",
       [](ReconstructionOptions& o) { o.excludedViews = {0, 1, 2, 3, 4, 5}; },
       "--exclude_views leaves one image (6)"},
      {"one-image series",
       [&](ReconstructionOptions& o) {
         o.inputFile = flat;
         o.tilts = {0.0f};
       },
       "holds one image; a reconstruction needs at least two images"},
      {"bright-field co-series of another size",
       [&](ReconstructionOptions& o) { o.brightFieldFile = other; },
       "holds 32 x 12 x 6 (columns x rows x images), the tilt series"},
      {"a level beyond the memory",
       [](ReconstructionOptions& o) { o.memoryLimitBytes = 1e5; },
       "At resolution 4x (level 1 of 3) the run needs an estimated"},
      {"dosage beyond single precision",
       [](ReconstructionOptions& o) {
         o.brightFieldData = true;
         o.offsetFromDosage = true;
         o.defaultDosage = 1e300;
       },
       "--default_dosage must be a finite number within single precision (at most 3.40282e+38)"},
      {"no usable bright-field count",
       [&](ReconstructionOptions& o) {
         o.brightFieldData = true;
         o.bfOffset = -1.0;
         o.inputFile = ones;
       },
       "holds no usable count: with --bf_offset -1 every count"},
      // Before the mend the next four were refused only after the first level
      // folder and its CostFunc.bin had been made, or ran to an all-zero volume.
      {"bright-field counts all 1 (log data all 0)",
       [&](ReconstructionOptions& o) {
         o.brightFieldData = true;
         o.inputFile = ones;
       },
       "holds no usable count: every count of the images and region the run uses is 1"},
      {"co-series of zeros", [&](ReconstructionOptions& o) { o.brightFieldFile = zeros; },
       "holds no usable count: every count of the images and region the run uses is 0 or less"},
      {"mirrored images",
       [](ReconstructionOptions& o) { o.excludedViews = {0, 1, 3, 5, 6}; },
       "(-20, 20 degrees) leave the first level's offset estimate without a solution: the "
       "offsets fit is singular"},
      {"+90 and -90 alternating",
       [](ReconstructionOptions& o) { o.tilts = {90, -90, 90, -90, 90, -90, 90}; },
       "offsets fit is singular"},
      {"tilts 2e-6 degrees apart",
       [](ReconstructionOptions& o) {
         for (int i = 0; i < kNz; ++i) o.tilts[size_t(i)] = 20.0f + 2e-6f * float(i);
       },
       "offsets fit is singular"},
      // Before the mend the next two ran: tilts one angle apart by their
      // precision away from 0 passed the rounding test of the fit's sums,
      // and a HAADF series without signal gave an all-zero volume.
      {"tilts 1e-6 degrees apart at 60 degrees",
       [](ReconstructionOptions& o) {
         for (int i = 0; i < kNz; ++i) o.tilts[size_t(i)] = 60.0f + 1e-6f * float(i);
       },
       "offsets fit is singular"},
      {"HAADF series without signal", [&](ReconstructionOptions& o) { o.inputFile = ones; },
       "The tilt series '" + ones + "' holds no usable count: every count of the images and "
       "region the run uses is 1, a series without signal that holds nothing to reconstruct."},
      // 2^32767 is not a number a 64-bit integer holds: before the mend the
      // sub-volume's slice count was computed from it (undefined behaviour).
      {"32768 levels with a sub-volume",
       [](ReconstructionOptions& o) {
         o.numResolutions = 32768;
         o.subvolume = {0, 0, 0, 31, 11, 6};
       },
       "--num_resolutions must be at most 16"},
  };
  for (const Case& c : cases) {
    ReconstructionOptions o = good();
    c.change(o);
    const std::string why = refusal(o);
    EXPECT_NE(why.find(c.expected), std::string::npos) << c.what << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << c.what << ": one line\n" << why;
  }
  // The memory refusal names both numbers; a count above -bf_offset in one
  // image of the region is enough.
  ReconstructionOptions o = good();
  o.memoryLimitBytes = 1e5;
  EXPECT_NE(refusal(o).find("GB of memory, more than the 0.0001 GB of physical memory"),
            std::string::npos)
      << refusal(o);
  o = good();
  o.brightFieldData = true;
  o.bfOffset = -1.5;
  patch(series(), 1024 + 128 * kNz + 4 * (kNx * kNy * 5 + kNx * 3 + 9), 2.0f);
  EXPECT_EQ(refusal(o), "");
  // Mirrored images fit no offset, but need none when every tilt starts from
  // the default offset; one count above 0 makes the co-series usable.
  o = good();
  o.excludedViews = {0, 1, 3, 5, 6};
  o.useDefaultOffset = true;
  EXPECT_EQ(refusal(o), "");
  patch(zeros, 1024 + 128 * kNz + 4 * (kNx * 3 + 9), 0.5f);
  o = good();
  o.brightFieldFile = zeros;
  EXPECT_EQ(refusal(o), "");
}

// The initial volume holds the first level's volume, [y][x][z] doubles, or
// half of it in every direction when it is to be interpolated: any other size
// is refused, naming the file, its size and the size expected.
TEST_F(ReconstructionChecks, InitialVolumeMustHoldTheFirstLevelsVolume) {
  // Level 4x: 8 x 3 x 4 voxels; interpolated from 4 x 1 x 2.
  const struct {
    bool interpolate;
    size_t values;
    bool accepted;
  } cases[] = {{false, 8 * 3 * 4, true},  {false, 8 * 3 * 4 + 1, false}, {false, 1, false},
               {true, 4 * 1 * 2, true},   {true, 8 * 3 * 4, false}};
  for (const auto& c : cases) {
    const std::string file = dir.file("start.bin");
    const std::vector<double> values(c.values, 0.5);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(double)));
    ReconstructionOptions o = good();
    o.initialReconFile = file;
    o.interpolateInitialRecon = c.interpolate;
    const std::string why = refusal(o);
    if (c.accepted) {
      EXPECT_EQ(why, "") << c.values;
    } else {
      std::ostringstream size;
      size << "holds " << c.values * 8 << " bytes; at resolution 4x the run reads "
           << (c.interpolate ? "4 x 1 x 2" : "8 x 3 x 4") << " (x y z) doubles";
      EXPECT_NE(why.find(size.str()), std::string::npos) << why;
    }
  }
}
