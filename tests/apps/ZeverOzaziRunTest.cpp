// ZeverOzazi as a subprocess on a phantom tilt series: a complete run over
// three resolution levels checked by an independent reader and against the
// ground truth, a complete run with a bright-field co-series, and a run whose
// final output cannot be written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/ZeverOzaziTestSupport.h"
#include "support/FolderContents.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Normalised RMS error of the reconstruction of the noise-free phantom below
// against its ground truth. Three levels with 10 outer iterations reach about
// 0.30 (the missing wedge of a +-60 degree series keeps it from 0); the bound
// leaves room for the random visiting order of the voxel lines.
const double kMaxNrmse = 0.40;

class ZeverOzaziRun : public SmallPhantomTest {
 protected:
  ProcessResult reconstruct(const std::string& outputFile, const std::string& extra = "") {
    return runProgram("ZeverOzazi",
                      "-s " + shellQuote(s_Phantom->series()) + " --outputfile " +
                          shellQuote(outputFile) +
                          " --thickness 16 --sigma_x 0.1 --target_gain 1 --num_resolutions 3"
                          " --outer_iterations 10 --inner_iterations 10 " +
                          extra,
                      capture.path());
  }

  TempDir capture;
};

// The plain normalised RMS error that CompareVolumes prints, or -1.
double nrmseOf(const std::string& volume, const std::string& truth, const std::string& capture) {
  const ProcessResult c =
      runProgram("CompareVolumes", shellQuote(volume) + " " + shellQuote(truth), capture);
  std::istringstream words(c.out);
  std::string word;
  double nrmse = -1.0;
  while (c.status == 0 && words >> word)
    if (word == "nrmse") words >> nrmse;
  return nrmse;
}

}  // namespace

TEST_F(ZeverOzaziRun, CompleteRunMatchesTheGroundTruth) {
  TempDir out;
  const std::string rec = out.file("result/vol.rec");
  const ProcessResult r = reconstruct(rec, "--delete_tmp_files");
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_NE(r.out.find("Output Directory Created.\n"), std::string::npos);
  EXPECT_NE(r.out.find("100% MultiResolution SOC Complete\nCompleted Qarv Reconstruction Run\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("Could NOT remove"), std::string::npos);
  for (const char* file : {"vol.rec", "vol.vtk", "vol.am"})
    EXPECT_TRUE(fs::is_regular_file(out.file(std::string("result/") + file))) << file;
  for (const char* folder : {"4x", "2x", "1x"})
    EXPECT_FALSE(fs::exists(out.file(std::string("result/") + folder))) << folder;

  // The .rec opens in an independent reader with the ground truth's shape and
  // finite values.
  const std::string script =
      "import mrcfile, numpy as np, sys\n"
      "v = mrcfile.open(sys.argv[1], permissive=False).data\n"
      "t = mrcfile.open(sys.argv[2], permissive=True).data\n"
      "assert v.shape == t.shape, (v.shape, t.shape)\n"
      "assert np.all(np.isfinite(v))\n"
      "print('shape', *v.shape, 'max', float(v.max()))\n";
  std::ofstream(capture.file("check.py")) << script;
  const std::string command = std::string(QARV_TEST_PYTHON) + " " + capture.file("check.py") + " " +
                              shellQuote(rec) + " " + shellQuote(s_Phantom->truth()) + " >" +
                              capture.file("py.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << readWholeFile(capture.file("py.txt"));
  EXPECT_EQ(readWholeFile(capture.file("py.txt")).rfind("shape 32 16 64", 0), 0u)
      << readWholeFile(capture.file("py.txt"));

  const double nrmse = nrmseOf(rec, s_Phantom->truth(), capture.path());
  EXPECT_GE(nrmse, 0.0);
  EXPECT_LT(nrmse, kMaxNrmse);
}

// A HAADF series whose signal is attenuated by the transmitted fraction that
// its bright-field co-series of the same tilts holds (a slab half the field
// wide): the run loads the co-series at every level, completes with status 0
// and writes its volumes, which lie near the ground truth (measured 0.25;
// about 0.39 when the co-series is left out).
TEST_F(ZeverOzaziRun, CompleteRunWithABrightFieldCoSeries) {
  TempDir out;
  const std::string brightField = out.file("bf.mrc");
  const PhantomSeries series(
      "--columns 48 --slices 12 --thickness 12 --slab-width 24 --tilt-min -60 --tilt-max 60"
      " --tilt-step 5 --offset 2 --seed 11 --num-resolutions 2 --bf-attenuation 0.05"
      " --brightfield " +
      shellQuote(brightField));
  ASSERT_EQ(series.status, 0);
  const std::string rec = out.file("result/vol.rec");
  const ProcessResult r = runProgram(
      "ZeverOzazi",
      "-s " + shellQuote(series.series()) + " --brightfield " + shellQuote(brightField) +
          " --outputfile " + shellQuote(rec) +
          " --thickness 12 --sigma_x 0.1 --target_gain 1 --num_resolutions 2"
          " --outer_iterations 8 --inner_iterations 10",
      capture.path());
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_NE(r.out.find("Completed Qarv Reconstruction Run\n"), std::string::npos);
  for (const char* level : {"2x: BF initialization complete", "1x: BF initialization complete"})
    EXPECT_NE(r.out.find(level), std::string::npos) << level;
  for (const char* file : {"vol.rec", "vol.vtk", "vol.am", "1x/FinalOffsetParameters.bin"})
    EXPECT_TRUE(fs::is_regular_file(out.file(std::string("result/") + file))) << file;
  const double nrmse = nrmseOf(rec, series.truth(), capture.path());
  EXPECT_GE(nrmse, 0.0);
  EXPECT_LT(nrmse, 0.32);
}

// A folder named like the VTK output next to the output file: the run is
// refused before anything is made (it used to fail only at the final write),
// the program says so and ends with 1.
TEST_F(ZeverOzaziRun, FinalOutputThatCannotBeWrittenEndsWithOne) {
  TempDir out;
  fs::create_directory(out.file("vol.vtk"));
  const ProcessResult r = reconstruct(out.file("vol.rec"), "--delete_tmp_files");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("The output '" + out.file("vol.vtk") + "' is a folder"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Error Parsing the arguments.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Completed Qarv Reconstruction Run"), std::string::npos);
  EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{"vol.vtk"});
}

// tilt_selection picks the B angles of the FEI records; the phantom's are all
// 0, and a series without two different angles is refused before anything is
// made, naming the option.
TEST_F(ZeverOzaziRun, TiltSelectionTakesTheBAngles) {
  for (const char* selection : {"1", "2"}) {
    TempDir out;
    const ProcessResult r =
        reconstruct(out.file("vol.rec"), std::string("--tilt_selection ") + selection);
    EXPECT_EQ(r.status, 1) << selection;
    EXPECT_NE(r.out.find("The value of --tilt_selection (1) takes the B tilt angles of"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("which are all 0 degrees"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out.file("4x")));
  }
}

// A prior scale or a target gain far too small for the data leaves a result
// that is zero as the files hold it: the run fails at its finest level with
// status 1 and the reason, and writes no final file (before the mend it ended
// with status 0 and an all-zero vol.rec).
TEST_F(ZeverOzaziRun, AVolumeThatComesOutZeroFailsTheRun) {
  for (const char* values : {"--sigma_x 1e-38 --target_gain 1", "--sigma_x 0.1 --target_gain 1e-45"}) {
    TempDir out;
    const ProcessResult r = runProgram(
        "ZeverOzazi",
        "-s " + shellQuote(s_Phantom->series()) + " --outputfile " + shellQuote(out.file("vol.rec")) +
            " --thickness 16 " + values +
            " --num_resolutions 2 --outer_iterations 2 --inner_iterations 2",
        capture.path());
    EXPECT_EQ(r.status, 1) << values << "\n" << r.out;
    EXPECT_NE(r.out.find("1x: Error: The reconstructed volume is zero at every voxel as the volume "
                         "files hold it"),
              std::string::npos)
        << values << "\n" << r.out;
    EXPECT_NE(r.out.find("Error Reconstructing the Data"), std::string::npos) << values;
    EXPECT_FALSE(fs::exists(out.file("vol.rec"))) << values;
  }
}
