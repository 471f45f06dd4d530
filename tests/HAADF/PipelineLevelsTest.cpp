// The HAADF pipeline over small real runs: the level table for N = 1, 2, 3
// levels at final resolutions 1 and 3, the removal walk, cancel before and
// during a run, and a final output that cannot be written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HAADF/PipelineTestSupport.h"
#include "apps/ZeverOzaziTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
typedef HAADF_MultiResolutionReconstruction Pipeline;

namespace {

const float kStopThreshold = 0.004f;
const float kSigmaX = 0.5f;
const float kDiffuseness = 0.2f;
const int kInner = 3;
const int kOuter = 2;

// A phantom series of 48 columns by 12 slices, 13 tilts from -60 to 60
// degrees, a 12 nm slab, made once for the whole suite.
class PipelineLevels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_Phantom = new PhantomSeries(
        "--columns 48 --slices 12 --thickness 12 --tilt-min -60 --tilt-max 60 --tilt-step 10"
        " --seed 3");
  }
  static void TearDownTestSuite() {
    delete s_Phantom;
    s_Phantom = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(s_Phantom->status, 0) << "build/bin/MakePhantom could not make the test series";
  }

  static std::string series() { return s_Phantom->series(); }

  // Sets a pipeline up as a front end would, writing below the given folder.
  template <typename P>
  static std::shared_ptr<P> pipeline(int levels, int finalResolution,
                                     const std::string& outputDirectory) {
    std::shared_ptr<P> p = P::make();
    p->setInputFile(series());
    p->setOutputDirectory(outputDirectory);
    p->setOutputFile(outputDirectory + "/vol.rec");
    p->setNumResolutions(levels);
    p->setFinalResolution(finalResolution);
    p->setInnerIterations(kInner);
    p->setOuterIterations(kOuter);
    p->setSigmaX(kSigmaX);
    p->setDiffuseness(kDiffuseness);
    p->setStopThreshold(kStopThreshold);
    p->setTargetGain(1.0f);
    p->setSampleThickness(12.0f);
    p->setExtendObject(false);
    std::vector<float> tilts;
    for (int a = -60; a <= 60; a += 10) tilts.push_back(static_cast<float>(a));
    p->setTilts(tilts);
    AdvancedParameters::Pointer adv(new AdvancedParameters);
    initializeAdvancedParameters(adv);
    p->setAdvancedParameters(adv);
    return p;
  }

  static PhantomSeries* s_Phantom;
};

PhantomSeries* PipelineLevels::s_Phantom = nullptr;

std::string str(double v) {
  return Pipeline::numberToString(v);
}

}  // namespace

TEST_F(PipelineLevels, LevelTable) {
  for (int levels : {1, 2, 3}) {
    for (int finalResolution : {1, 3}) {
      SCOPED_TRACE("N = " + std::to_string(levels) + ", F = " + std::to_string(finalResolution));
      TempDir out;
      RecordingPipeline::Pointer p =
          pipeline<RecordingPipeline>(levels, finalResolution, out.path());
      executeQuietly(*p);
      ASSERT_EQ(p->getErrorCondition(), 0) << p->log.messagesOfKind(3).size();
      EXPECT_TRUE(p->log.contains(4, "MultiResolution SOC Complete"));

      const auto records = p->levelRecords();
      ASSERT_EQ(records.size(), static_cast<size_t>(levels));
      const double interpolate = std::pow(2.0, levels - 1) * finalResolution;
      const double pValue = double(kDiffuseness + 1.0f);
      std::vector<std::string> sigmaMessages, completions;
      std::string previousDir;
      for (int level = 0; level < levels; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto& r = records[level];
        const bool last = level == levels - 1;
        const std::string name = str(interpolate / std::pow(2.0, level)) + "x";
        const std::string dir = out.file(name);
        const double voxel = std::pow(2.0, levels - level - 1) * finalResolution;
        const double sigma = std::pow(2.0, (levels - level - 1) * (1.0 - 3.0 / pValue)) * kSigmaX;
        EXPECT_EQ(r.at("tempDir"), dir);
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(r.at("delta_xz"), str(voxel));
        EXPECT_EQ(r.at("delta_xy"), str(voxel));
        EXPECT_EQ(r.at("interpolateFactor"), str(interpolate));
        EXPECT_EQ(r.at("NumIter"), std::to_string(level == 0 ? kInner : 1));
        EXPECT_EQ(r.at("NumOuterIter"), std::to_string(kOuter));
        EXPECT_EQ(r.at("StopThreshold"), str((level < 2 ? 1.0 : 2.0) * double(kStopThreshold)));
        EXPECT_EQ(r.at("p"), str(pValue));
        EXPECT_EQ(r.at("SigmaX"), str(sigma));
        EXPECT_EQ(r.at("InterpFlag"), level == 0 ? "0" : "1");
        EXPECT_EQ(r.at("defaultVariance"), level == 0 ? "1" : "0");
        EXPECT_EQ(r.at("extendObject"), "0");
        EXPECT_EQ(r.at("initialReconFile"),
                  level == 0 ? "" : previousDir + "/ReconstructedObject.bin");
        EXPECT_EQ(r.at("gainsInputFile"),
                  level == 0 ? "" : previousDir + "/FinalGainParameters.bin");
        EXPECT_EQ(r.at("offsetsInputFile"),
                  level == 0 ? "" : previousDir + "/FinalOffsetParameters.bin");
        EXPECT_EQ(r.at("varianceInputFile"), level == 0 ? "" : previousDir + "/FinalVariances.bin");
        EXPECT_EQ(r.at("reconstructedOutputFile"), last ? "" : dir + "/ReconstructedObject.bin");
        EXPECT_EQ(r.at("gainsOutputFile"), dir + "/FinalGainParameters.bin");
        EXPECT_TRUE(fs::is_regular_file(dir + "/FinalGainParameters.bin"));
        EXPECT_EQ(fs::is_regular_file(dir + "/ReconstructedObject.bin"), true);
        sigmaMessages.push_back("SigmaX=" + str(sigma));
        completions.push_back(name + ": Reconstruction Complete");
        previousDir = dir;
      }

      std::vector<std::string> seenSigma, seenCompletions;
      for (const std::string& m : p->log.messagesOfKind(1))
        if (m.rfind("SigmaX=", 0) == 0) seenSigma.push_back(m);
      for (const std::string& m : p->log.messagesOfKind(4))
        if (m.find("Reconstruction Complete") != std::string::npos) seenCompletions.push_back(m);
      EXPECT_EQ(seenSigma, sigmaMessages);
      EXPECT_EQ(seenCompletions, completions);
      EXPECT_EQ(p->getCurrentEngine()->getMessagePrefix(), str(double(finalResolution)) + "x: ");

      // The final volume lies next to the output file under its base name.
      for (const char* file : {"vol.rec", "vol.vtk", "vol.am"})
        EXPECT_TRUE(fs::is_regular_file(out.file(file))) << file;
    }
  }
}

// With the temporary files to be deleted, every listed entry is gone after
// the run, folders last, and the final volume stays.
TEST_F(PipelineLevels, RemovalWalkLeavesNothingListedBehind) {
  TempDir out;
  RecordingPipeline::Pointer p = pipeline<RecordingPipeline>(2, 1, out.path());
  p->setDeleteTempFiles(true);
  const std::string printed = executeQuietly(*p);
  ASSERT_EQ(p->getErrorCondition(), 0);

  std::vector<std::string> removed;
  std::istringstream lines(printed);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Removing: ", 0) == 0) removed.push_back(line.substr(10));
    EXPECT_EQ(line.find("Could NOT remove"), std::string::npos) << line;
  }
  // Per level, in the order of the list (the four output names, the eight
  // fixed names, the level's recorded intermediate volumes, the folder),
  // the files the level wrote: names it never wrote are passed over.
  const std::vector<std::string> first = {
      "FinalGainParameters.bin", "FinalOffsetParameters.bin", "FinalVariances.bin",
      "ReconstructedSinogram.bin", "CostFunc.bin", "DetectorResponse.bin",
      "ReconstructedObject.bin", "VoxelProfile.bin"};
  ASSERT_GT(removed.size(), 2 * first.size() + 2);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(removed[i], out.file("2x/" + first[i]));
  EXPECT_EQ(removed.back(), out.file("1x"));
  const auto folder2x = std::find(removed.begin(), removed.end(), out.file("2x"));
  ASSERT_NE(folder2x, removed.end());
  EXPECT_EQ(*(folder2x + 1), out.file("1x/FinalGainParameters.bin"));
  EXPECT_NE(std::find(removed.begin(), folder2x, out.file("2x/0_0_ReconstructedVolume.rec")),
            folder2x);

  for (const std::string& entry : removed) EXPECT_FALSE(fs::exists(entry)) << entry;
  for (const char* file : {"vol.rec", "vol.vtk", "vol.am"})
    EXPECT_TRUE(fs::is_regular_file(out.file(file))) << file;
}

namespace {
// Drops a file nobody lists into the folder of the level that announces an
// intermediate volume.
class LitteringPipeline : public RecordingPipeline {
 public:
  static std::shared_ptr<LitteringPipeline> make() {
    return std::shared_ptr<LitteringPipeline>(new LitteringPipeline);
  }
  void pipelineIntermediateOutputReady(const std::string& path) override {
    RecordingPipeline::pipelineIntermediateOutputReady(path);
    std::ofstream(fs::path(path).parent_path() / "notes.txt") << "not listed";
  }
};
}  // namespace

TEST_F(PipelineLevels, FolderWithUnlistedFilesStaysAndIsListed) {
  TempDir out;
  std::shared_ptr<LitteringPipeline> p = pipeline<LitteringPipeline>(1, 1, out.path());
  p->setDeleteTempFiles(true);
  const std::string printed = executeQuietly(*p);
  ASSERT_EQ(p->getErrorCondition(), 0);
  EXPECT_NE(printed.find(" - Could NOT remove Directory: " + out.file("1x") + "\n   notes.txt\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(fs::is_regular_file(out.file("1x/notes.txt")));
  EXPECT_FALSE(fs::exists(out.file("1x/0_0_ReconstructedVolume.rec")));
}

namespace {
// Sets the cancel flag when the first intermediate volume is announced: from
// the engine's own thread, or from another thread while the engine waits.
class CancellingPipeline : public RecordingPipeline {
 public:
  static std::shared_ptr<CancellingPipeline> make() {
    return std::shared_ptr<CancellingPipeline>(new CancellingPipeline);
  }
  void pipelineIntermediateOutputReady(const std::string& path) override {
    RecordingPipeline::pipelineIntermediateOutputReady(path);
    if (announced++ > 0) return;
    if (fromOtherThread) {
      reached.set_value();
      cancelled.get_future().wait();
    } else {
      setCancel(true);
    }
  }
  bool fromOtherThread = false;
  int announced = 0;
  std::promise<void> reached;
  std::promise<void> cancelled;
};

}  // namespace

TEST_F(PipelineLevels, CancelDuringARunStopsWithMinus999) {
  for (int levels : {2, 1}) {  // a cancel in the last level counts too
    for (bool otherThread : {false, true}) {
      SCOPED_TRACE("N = " + std::to_string(levels) + (otherThread ? ", other thread" : ""));
      TempDir out;
      std::shared_ptr<CancellingPipeline> p = pipeline<CancellingPipeline>(levels, 1, out.path());
      p->setDeleteTempFiles(true);
      p->fromOtherThread = otherThread;
      testing::internal::CaptureStdout();
      std::thread worker([&] { p->execute(); });
      if (otherThread) {
        p->reached.get_future().wait();
        p->setCancel(true);
        EXPECT_TRUE(p->getCurrentEngine()->getCancel());
        p->cancelled.set_value();
      }
      worker.join();
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(p->getErrorCondition(), -999);
      EXPECT_EQ(p->getCurrentEngine()->getErrorCondition(), -999);
      EXPECT_EQ(p->announced, 1);
      EXPECT_FALSE(p->log.contains(4, "MultiResolution SOC Complete"));
      EXPECT_TRUE(p->log.messagesOfKind(3).empty());
      const std::string first = levels == 2 ? "2x" : "1x";
      EXPECT_TRUE(fs::is_regular_file(out.file(first + "/0_0_ReconstructedVolume.rec")));
      EXPECT_FALSE(fs::exists(out.file("vol.rec")));
      EXPECT_EQ(fs::exists(out.file("1x")), levels == 1);
    }
  }
}

// A folder in the place of the VTK output: the pipeline refuses the run
// before it makes anything (the finest level used to fail at its last write).
TEST_F(PipelineLevels, FinalOutputThatCannotBeWrittenIsRefusedBeforeTheRun) {
  TempDir out;
  fs::create_directory(out.file("vol.vtk"));
  RecordingPipeline::Pointer p = pipeline<RecordingPipeline>(2, 1, out.path());
  p->setDeleteTempFiles(true);
  executeQuietly(*p);
  EXPECT_EQ(p->getErrorCondition(), -1);
  EXPECT_TRUE(p->log.contains(3, "The output '" + out.file("vol.vtk") + "' is a folder"));
  EXPECT_FALSE(p->log.contains(4, "MultiResolution SOC Complete"));
  EXPECT_FALSE(fs::exists(out.file("2x")));
}
