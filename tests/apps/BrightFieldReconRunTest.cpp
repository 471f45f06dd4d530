// BrightFieldRecon as a subprocess on a bright-field phantom: a complete run
// over two resolution levels whose outputs an independent reader opens (the
// Bragg selector with the series' shape) and whose volume lies near the
// ground truth, and a run that removes its temporary files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "apps/ZeverOzaziTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Normalised RMS error against the ground truth: 0.25 to 0.27 measured over
// repeated runs of two levels of 100 outer iterations, which differ in the
// random order in which the passes visit the voxel lines.
const double kMaxNrmse = 0.35;

// A phantom of 48 columns by 12 slices of 1 nm, a 12 nm slab half the field
// wide with ellipsoids and boxes, 25 tilts from -60 to 60 degrees; its
// bright-field series holds the transmitted fraction exp(-0.05 projection),
// that is the counts of a dose of 1. With the target gain 0.05 the volume is
// the density itself.
class BrightFieldReconRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_Dir = new TempDir;
    const std::string command =
        shellQuote(std::string(QARV_BIN_DIR) + "/MakePhantom") + " -o " +
        shellQuote(s_Dir->file("haadf.mrc")) + " --truth " + shellQuote(s_Dir->file("truth.mrc")) +
        " --brightfield " + shellQuote(series()) +
        " --columns 48 --slices 12 --thickness 12 --slab-width 24 --tilt-min -60 --tilt-max 60"
        " --tilt-step 5 --seed 11 --num-resolutions 2 --bf-attenuation 0.05 >/dev/null 2>&1";
    s_Status = std::system(command.c_str());
  }
  static void TearDownTestSuite() {
    delete s_Dir;
    s_Dir = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(s_Status, 0) << "build/bin/MakePhantom could not make the test series";
  }

  static std::string series() { return s_Dir->file("bf.mrc"); }
  static std::string truth() { return s_Dir->file("truth.mrc"); }

  ProcessResult reconstruct(const std::string& outputFile, const std::string& extra,
                            int outer = 100, int inner = 40) {
    return runProgram("BrightFieldRecon",
                      "-s " + shellQuote(series()) + " --outputfile " + shellQuote(outputFile) +
                          " --subvolume 0,0,0,47,11,24 --thickness 12 --sigma_x 0.1"
                          " --target_gain 0.05 --default_dosage 1 --num_resolutions 2 --outer_iterations " +
                          std::to_string(outer) + " --inner_iterations " + std::to_string(inner) +
                          " " + extra,
                      capture.path(), work.path());
  }

  // Runs a Python check with the arguments; its output, or the failure.
  std::string python(const std::string& script, const std::string& arguments) {
    return runPythonCheck(script, arguments, capture);
  }

  TempDir work;
  TempDir capture;
  inline static TempDir* s_Dir = nullptr;
  inline static int s_Status = -1;
};

}  // namespace

TEST_F(BrightFieldReconRun, CompleteRunOpensInAnIndependentReaderAndMatchesTheTruth) {
  const std::string rec = work.file("result/vol.rec");
  const ProcessResult r = reconstruct(rec, "");
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_NE(r.out.find("100% MultiResolution SOC Complete\nCompleted Qarv Reconstruction Run\n"),
            std::string::npos);
  for (const char* file : {"vol.rec", "vol.vtk", "vol.am"})
    EXPECT_GT(fs::file_size(work.file(std::string("result/") + file)), 0u) << file;
  for (const char* file : {"FinalGainParameters.bin", "FinalOffsetParameters.bin",
                           "FinalVariances.bin"})  // one double per tilt
    EXPECT_EQ(fs::file_size(work.file(std::string("result/1x/") + file)), 25u * 8u) << file;

  // The volume has the ground truth's shape and finite values; every level's
  // selector has the series' shape (a section per tilt of columns by slices)
  // and holds only 1 (used) and 0 (rejected as Bragg-scattered), mostly 1 on
  // a series without Bragg scattering.
  const std::string script =
      "import mrcfile, numpy as np, sys\n"
      "v = mrcfile.open(sys.argv[1], permissive=False).data\n"
      "t = mrcfile.open(sys.argv[2], permissive=True).data\n"
      "s = mrcfile.open(sys.argv[3], permissive=True).data\n"
      "assert v.shape == t.shape, (v.shape, t.shape)\n"
      "assert np.all(np.isfinite(v))\n"
      "for f in sys.argv[4:]:\n"
      "    b = mrcfile.open(f, permissive=False).data\n"
      "    assert b.shape == s.shape, (f, b.shape, s.shape)\n"
      "    assert set(np.unique(b)) <= {0.0, 1.0}, np.unique(b)\n"
      "    assert b.mean() > 0.9, b.mean()\n"
      "print('ok', *s.shape)\n";
  EXPECT_EQ(python(script, shellQuote(rec) + " " + shellQuote(truth()) + " " +
                               shellQuote(series()) + " " +
                               shellQuote(work.file("result/2x/BraggSelector.mrc")) + " " +
                               shellQuote(work.file("result/1x/BraggSelector.mrc"))),
            "ok 25 12 48\n");

  const ProcessResult c =
      runProgram("CompareVolumes", shellQuote(rec) + " " + shellQuote(truth()), capture.path());
  std::istringstream words(c.out);
  std::string word;
  double nrmse = -1.0;
  while (c.status == 0 && words >> word)
    if (word == "nrmse") words >> nrmse;
  EXPECT_GE(nrmse, 0.0) << c.out;
  EXPECT_LT(nrmse, kMaxNrmse) << c.out;
}

// With delete_tmp_files the run removes what it wrote in the level folders
// (the selectors among them) and the folders, without a line per entry; the
// final volume files stay.
TEST_F(BrightFieldReconRun, DeleteTempFilesLeavesOnlyTheFinalFiles) {
  const ProcessResult r = reconstruct(work.file("result/vol.rec"), "--delete_tmp_files", 2, 2);
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_EQ(r.out.find("Removing: "), std::string::npos);
  EXPECT_EQ(r.out.find("Could NOT remove"), std::string::npos);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(work.file("result")))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"vol.am", "vol.rec", "vol.vtk"}));
}

// A prior scale or a target gain far too small for the data leaves a result
// that is zero as the files hold it: the run fails at its finest level with
// status 1 and the reason, and writes no final file (before the mend it ended
// with status 0 and an all-zero vol.rec). A target gain far too large leaves
// one whose voxels lie below the float range: the reason names the gain
// (before that mend it said that sigma-x or the gain was far too small).
TEST_F(BrightFieldReconRun, AVolumeThatComesOutZeroFailsTheRun) {
  const char* tooSmall = "; the prior's scale sigma-x or the target gain is far too small";
  const struct {
    const char* sigmaX;
    const char* targetGain;
    const char* reason;
  } cases[] = {{"1e-38", "0.05", tooSmall},
               {"0.1", "1e-45", tooSmall},
               {"0.1", "3e38", "the target gain (3e+38) is far too large for the data"}};
  for (const auto& c : cases) {
    const std::string rec =
        work.file(std::string("zero-") + c.sigmaX + "-" + c.targetGain + "/vol.rec");
    const std::string values =
        std::string("--sigma_x ") + c.sigmaX + " --target_gain " + c.targetGain;
    const ProcessResult r = runProgram(
        "BrightFieldRecon",
        "-s " + shellQuote(series()) + " --outputfile " + shellQuote(rec) +
            " --subvolume 0,0,0,47,11,24 --thickness 12 --default_dosage 1 --num_resolutions 2"
            " --outer_iterations 20 --inner_iterations 20 " + values,
        capture.path(), work.path());
    EXPECT_EQ(r.status, 1) << values;
    EXPECT_NE(r.out.find("1x: Error: The reconstructed volume is zero at every voxel as the volume "
                         "files hold it"),
              std::string::npos)
        << values;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << values;
    EXPECT_NE(r.out.find("Error Reconstructing the Data"), std::string::npos) << values;
    EXPECT_FALSE(fs::exists(rec)) << values;
  }
}
