// The HAADF pipeline without a full reconstruction: defaults, names, the text
// form of a record, the memory estimate, the early exits of the level loop and
// the first level of runs whose engine fails.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HAADF/HAADF_MultiResolutionReconstruction.h"
#include "HAADF/PipelineTestSupport.h"
#include "common/AtomicFile.h"
#include "common/Parallel.h"
#include "common/FilePlacement.h"
#include "common/RunFolder.h"
#include "support/FolderContents.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
typedef HAADF_MultiResolutionReconstruction Pipeline;

TEST(PipelineBasics, DefaultsAndNames) {
  Pipeline::Pointer p = Pipeline::create();
  EXPECT_EQ(p->getNumResolutions(), 1);
  EXPECT_EQ(p->getStopThreshold(), 0.009f);
  // The default diffuseness is one the run's own checks accept.
  EXPECT_EQ(p->getDiffuseness(), 0.2f);
  std::string why;
  checkReconstructionOptions(pipelineOptions(*p), nullptr, &why);
  EXPECT_EQ(why.find("--diffuseness"), std::string::npos) << why;
  EXPECT_EQ(p->getDefaultVariance(), 1.0f);
  EXPECT_EQ(p->getPixelSize(), 1.0);
  EXPECT_FALSE(p->getDeleteTempFiles());
  EXPECT_FALSE(p->getCancel());
  EXPECT_TRUE(p->getExtendObject());
  EXPECT_EQ(p->getOuterIterations(), 1);
  EXPECT_EQ(p->getInnerIterations(), 1);
  EXPECT_EQ(p->getFinalResolution(), 1);
  EXPECT_EQ(p->getSampleThickness(), 100.0f);
  EXPECT_FALSE(p->getAdvancedParameters());
  EXPECT_EQ(p->getErrorCondition(), 0);

  EXPECT_STREQ(p->className(), "HAADF_MultiResolutionReconstruction");
  EXPECT_TRUE(p->isKindOf("HAADF_MultiResolutionReconstruction"));
  EXPECT_TRUE(p->isKindOf("FilterPipeline"));
  EXPECT_TRUE(p->isKindOf("Observer"));
  EXPECT_FALSE(p->isKindOf("HAADF_ReconstructionEngine"));
  EXPECT_FALSE(p->isKindOf("haadf_multiresolutionreconstruction"));
  EXPECT_FALSE(p->isKindOf(nullptr));

  // Setters store any value unchanged.
  p->setOuterIterations(-3);
  p->setSampleThickness(0.0f);
  p->setSubvolume({});
  EXPECT_EQ(p->getOuterIterations(), -3);
  EXPECT_EQ(p->getSampleThickness(), 0.0f);
  EXPECT_TRUE(p->getSubvolume().empty());
}

TEST(PipelineBasics, NumberToString) {
  const std::pair<double, const char*> cases[] = {{4.0, "4"},
                                                  {2.0, "2"},
                                                  {1.0, "1"},
                                                  {0.5, "0.5"},
                                                  {1.5, "1.5"},
                                                  {6.0, "6"},
                                                  {0.009, "0.009"},
                                                  {1.0 / 3.0, "0.333333"},
                                                  {1234567.0, "1.23457e+06"}};
  for (const auto& c : cases) EXPECT_EQ(Pipeline::numberToString(c.first), c.second);
}

TEST(PipelineBasics, PrintInputsWritesEveryFieldWithInterpFlagAsDigit) {
  TomoInputs::Pointer in(new TomoInputs);
  initializeTomoInputs(in);
  in->NumIter = 10;
  in->NumOuterIter = 30;
  in->SigmaX = 0.25;
  in->p = 2.1;
  in->StopThreshold = 0.005;
  in->InterpFlag = 1;
  in->useSubvolume = true;
  in->xStart = 1;
  in->xEnd = 2;
  in->yStart = 3;
  in->yEnd = 65535;
  in->zStart = 5;
  in->zEnd = 6;
  in->fileXSize = 7;
  in->fileYSize = 8;
  in->fileZSize = 9;
  in->LengthZ = 100;
  in->delta_xz = 4;
  in->delta_xy = 4;
  in->extendObject = true;
  in->interpolateFactor = 4;
  in->defaultInitialRecon = 0.5;
  in->targetGain = 1;
  in->useDefaultOffset = false;
  in->defaultOffset = -1.5;
  in->defaultVariance = 1;
  in->sinoFile = "/d/in.mrc";
  in->initialReconFile = "";
  in->gainsInputFile = "g";
  in->offsetsInputFile = "o";
  in->varianceInputFile = "v";
  in->tempDir = "/d/4x";
  in->reconstructedOutputFile = "/d/4x/ReconstructedObject.bin";
  in->gainsOutputFile = "G";
  in->offsetsOutputFile = "O";
  in->varianceOutputFile = "V";
  std::ostringstream out;
  Pipeline::printInputs(in, out);
  EXPECT_EQ(out.str(),
            "------------------ TomoInputs Begin ------------------\n"
            "NumIter: 10\nNumOuterIter: 30\nSigmaX: 0.25\np: 2.1\nStopThreshold: 0.005\n"
            "InterpFlag: 1\nuseSubvolume: 1\nxStart: 1\nxEnd: 2\nyStart: 3\nyEnd: 65535\n"
            "zStart: 5\nzEnd: 6\nfileXSize: 7\nfileYSize: 8\nfileZSize: 9\nLengthZ: 100\n"
            "delta_xz: 4\ndelta_xy: 4\nextendObject: 1\ninterpolateFactor: 4\n"
            "defaultInitialRecon: 0.5\ntargetGain: 1\nuseDefaultOffset: 0\n"
            "defaultOffset: -1.5\ndefaultVariance: 1\nsinoFile: /d/in.mrc\n"
            "initialReconFile: \ngainsInputFile: g\noffsetsInputFile: o\n"
            "varianceInputFile: v\ntempDir: /d/4x\n"
            "reconstructedOutputFile: /d/4x/ReconstructedObject.bin\n"
            "gainsOutputFile: G\noffsetsOutputFile: O\nvarianceOutputFile: V\n"
            "------------------ TomoInputs End ------------------\n");
}

// The estimate follows the sizes the level really uses, not the options.
TEST(PipelineBasics, MemoryEstimateFollowsTheLevelSizes) {
  LevelPlan level;
  level.voxelSize = 1.0;
  level.N_theta = 10;
  level.N_r = 100;
  level.N_t = 10;
  level.volume.Nz = 50;
  level.volume.Nx = 100;
  level.volume.Ny = 10;
  level.columnEntries = 200000;
  // 6 S = 6 * 10*100*10*8 = 480000, V = 50*100*10*8 = 400000, columns
  // 200000 entries * 12 = 2400000, every one of the 5000 lines 169 bytes
  // besides its entries plus 8 per task of the pass (one per thread, at
  // most one per slice), every line with entries 32 bytes of padding, views
  // 240, the program 12000000.
  const double tasks = std::min(tyq::schedulerThreadCount(), 10);
  const auto line = [](double bytes) {
    std::ostringstream text;
    text << "Total Max Mem needed = " << static_cast<float>(bytes / 1e9) << " Gb\n";
    return text.str();
  };
  const double everyLine = 5000 * (169 + 8 * tasks);
  testing::internal::CaptureStdout();
  Pipeline::printMemoryEstimate(level);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            line(480000 + 400000 + 2400000 + everyLine + 5000 * 32 + 240 +
                 12000000));
  // Bright-field data add one sinogram.
  level.brightField = true;
  testing::internal::CaptureStdout();
  Pipeline::printMemoryEstimate(level);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            line(560000 + 400000 + 2400000 + everyLine + 5000 * 32 + 240 +
                 12000000));
  // Lines that reach the detector in no view take no padding.
  level.brightField = false;
  level.linesWithEntries = 1000;
  testing::internal::CaptureStdout();
  Pipeline::printMemoryEstimate(level);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            line(480000 + 400000 + 2400000 + everyLine + 1000 * 32 + 240 +
                 12000000));
}

// A run without a level would report success having made nothing: it is
// refused, naming the option, before any folder is made.
TEST(PipelineBasics, NoLevelAtAllIsRefused) {
  TempDir dir;
  for (int n : {0, -2}) {
    RecordingPipeline::Pointer p = RecordingPipeline::make();
    configureSmallRun(*p, dir.path());
    p->setOutputDirectory(dir.file("out"));
    p->setOutputFile(dir.file("out/vol.rec"));
    p->setNumResolutions(n);
    p->execute();
    EXPECT_EQ(p->getErrorCondition(), -1);
    const std::vector<std::string> messages = p->log.messagesOfKind(1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "MultiResolutionSOC::execute");
    EXPECT_EQ(messages[1], "-- There are " + std::to_string(n) + " resolutions to reconstruct.");
    EXPECT_TRUE(p->log.contains(3, "The value of --num_resolutions must be at least 1 (it is " +
                                       std::to_string(n) + ")."));
    EXPECT_TRUE(p->log.messagesOfKind(4).empty());
    EXPECT_FALSE(fs::exists(dir.file("out")));
  }
}

TEST(PipelineBasics, CancelBeforeExecuteStopsAtTheFirstLevel) {
  TempDir dir;
  RecordingPipeline::Pointer p = RecordingPipeline::make();
  configureSmallRun(*p, dir.path());
  p->setOutputDirectory(dir.file("out"));
  p->setNumResolutions(3);
  p->setCancel(true);
  EXPECT_TRUE(p->getCancel());
  EXPECT_FALSE(p->getCurrentEngine());  // no engine yet: only the flag changed
  p->execute();
  EXPECT_EQ(p->getErrorCondition(), -999);
  EXPECT_FALSE(fs::exists(dir.file("out")));
  EXPECT_TRUE(p->log.messagesOfKind(4).empty());  // no completion
}

// A file where the output folder must be is found before anything is made,
// with the system's reason.
TEST(PipelineBasics, TemporaryFolderThatCannotBeMade) {
  TempDir dir;
  std::ofstream(dir.file("plain")) << "a file, not a folder";
  RecordingPipeline::Pointer p = RecordingPipeline::make();
  configureSmallRun(*p, dir.path());
  p->setOutputDirectory(dir.file("plain"));
  p->setNumResolutions(2);
  p->setDeleteTempFiles(true);
  p->execute();
  EXPECT_EQ(p->getErrorCondition(), -1);
  EXPECT_EQ(p->log.messagesOfKind(3),
            std::vector<std::string>{"The output folder '" + dir.file("plain") +
                                     "' cannot take the run's files: Not a directory."});
  EXPECT_TRUE(p->log.messagesOfKind(4).empty());
  EXPECT_TRUE(fs::is_regular_file(dir.file("plain")));
}

// A first level whose disk fills after its first file (the voxel profile),
// so that its detector response cannot be named, makes that level's engine
// fail: the run stops there with the engine's error condition, names the
// level and keeps its folder even when the temporary files are to be
// deleted. (A folder in the way of a level file is refused before the run.)
TEST(PipelineBasics, FailedLevelStopsTheRunWithTheEngineCondition) {
  TempDir dir;
  RecordingPipeline::Pointer p = RecordingPipeline::make();
  configureSmallRun(*p, dir.path());
  struct Hook {
    static int diskFull(int, const char* what) {
      static int named = 0;
      return std::string(what) == "name the new file" && ++named > 1 ? ENOSPC : 0;
    }
  };
  FilePlacement::setStepHook(Hook::diskFull);
  p->setNumResolutions(3);
  p->setFinalResolution(1);
  p->setInnerIterations(7);
  p->setOuterIterations(5);
  p->setSigmaX(2.0f);
  p->setDiffuseness(0.2f);
  p->setStopThreshold(0.004f);
  p->setDeleteTempFiles(true);
  testing::internal::CaptureStdout();
  p->execute();
  testing::internal::GetCapturedStdout();
  FilePlacement::setStepHook(nullptr);

  HAADF_ReconstructionEngine::Pointer engine = p->getCurrentEngine();
  ASSERT_TRUE(engine);
  EXPECT_LT(engine->getErrorCondition(), 0);
  EXPECT_EQ(p->getErrorCondition(), engine->getErrorCondition());
  EXPECT_FALSE(engine->getVerbose());
  EXPECT_FALSE(engine->getVeryVerbose());
  EXPECT_EQ(engine->getMessagePrefix(), "4x: ");
  EXPECT_TRUE(p->log.contains(3, "resolution 4x (level 1 of 3) failed with error condition " +
                                     std::to_string(engine->getErrorCondition())));
  EXPECT_FALSE(p->log.contains(4, "MultiResolution SOC Complete"));
  EXPECT_TRUE(fs::is_directory(dir.file("4x")));
  EXPECT_FALSE(fs::exists(dir.file("2x")));

  const auto records = p->levelRecords();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.at("tempDir"), dir.file("4x"));
  EXPECT_EQ(r.at("NumIter"), "7");
  EXPECT_EQ(r.at("NumOuterIter"), "5");
  EXPECT_EQ(r.at("delta_xz"), "4");
  EXPECT_EQ(r.at("delta_xy"), "4");
  EXPECT_EQ(r.at("interpolateFactor"), "4");
  EXPECT_EQ(r.at("InterpFlag"), "0");
  EXPECT_EQ(r.at("StopThreshold"), Pipeline::numberToString(double(0.004f)));
  const double p1 = double(0.2f + 1.0f);
  EXPECT_EQ(r.at("p"), Pipeline::numberToString(p1));
  EXPECT_EQ(r.at("SigmaX"), Pipeline::numberToString(std::pow(2.0, 2 * (1 - 3 / p1)) * 2.0));
  EXPECT_EQ(r.at("reconstructedOutputFile"), dir.file("4x/ReconstructedObject.bin"));
  EXPECT_EQ(r.at("gainsOutputFile"), dir.file("4x/FinalGainParameters.bin"));
  EXPECT_EQ(r.at("offsetsOutputFile"), dir.file("4x/FinalOffsetParameters.bin"));
  EXPECT_EQ(r.at("varianceOutputFile"), dir.file("4x/FinalVariances.bin"));
  EXPECT_EQ(r.at("gainsInputFile"), "");
  EXPECT_EQ(r.at("extendObject"), "1");
  EXPECT_EQ(r.at("defaultVariance"), "1");
  EXPECT_TRUE(p->log.contains(1, "Extend Object Flag1\n"));
}

namespace {

int killAtSecondRename(int, const char* what) {
  static int renames = 0;
  if (std::string(what) == "rename the new file" && ++renames == 2) ::raise(SIGKILL);
  return 0;
}

// No new file gets its name: the run fails before it places anything.
int failNaming(int, const char* what) {
  return std::string(what) == "name the new file" ? EIO : 0;
}

}  // namespace

// The desktop program's worker keeps its level folders apart from the final
// files: a placement killed in the final files' folder after its commit is
// completed by the next run all the same, under its lock and before it makes
// anything (before the mend it was undone).
TEST(PipelineBasics, AKilledPlacementBesideTheOutputFolderIsCompletedByTheNextRun) {
  TempDir dir;
  fs::create_directories(dir.file("results"));
  const std::vector<std::string> names = {"vol.vtk", "vol.rec", "vol.am"};
  for (const std::string& name : names) std::ofstream(dir.file("results/" + name)) << "earlier";
  const pid_t child = ::fork();
  if (child == 0) {
    FilePlacement::setStepHook(killAtSecondRename);
    AtomicCommitGroup group;
    for (const std::string& name : names) {
      AtomicFile file(dir.file("results/" + name));
      if (!file.open() || !file.write("new", 3) || !file.commit()) ::_exit(3);
    }
    group.commit();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(fileContents(dir.file("results/vol.vtk")), "new");  // a mixed set until the next run
  EXPECT_EQ(fileContents(dir.file("results/vol.rec")), "earlier");

  RecordingPipeline::Pointer p = RecordingPipeline::make();
  configureSmallRun(*p, dir.path());
  p->setOutputDirectory(dir.file("work"));
  p->setOutputFile(dir.file("results/vol.rec"));
  p->setNumResolutions(1);
  FilePlacement::setStepHook(failNaming);
  executeQuietly(*p);
  FilePlacement::setStepHook(nullptr);
  EXPECT_LT(p->getErrorCondition(), 0);
  bool finished = false;
  for (const std::string& m : p->log.messagesOfKind(2))
    finished = finished || m.find("its placement is now finished.") != std::string::npos;
  EXPECT_TRUE(finished);
  for (const std::string& name : names) EXPECT_EQ(fileContents(dir.file("results/" + name)), "new");
  EXPECT_EQ(folderEntries(dir.file("results")), (std::vector<std::string>{"vol.am", "vol.rec", "vol.vtk"}));
}

// The folder of the final files, when it is not the output folder, is the
// run's too: it tidies and writes there, so another run that holds it
// (here a lock of the test's) refuses the run before anything is made.
// Before the mend only the output folder was locked, and two runs could
// tidy and place into one folder of final files at once.
TEST(PipelineBasics, AFolderOfFinalFilesThatAnotherRunHoldsIsRefused) {
  TempDir dir;
  fs::create_directories(dir.file("results"));
  RunFolderLock other;
  ASSERT_EQ(other.acquire(dir.file("results")), "");
  RecordingPipeline::Pointer p = RecordingPipeline::make();
  configureSmallRun(*p, dir.path());
  p->setOutputDirectory(dir.file("work"));
  p->setOutputFile(dir.file("results/vol.rec"));
  p->setNumResolutions(1);
  executeQuietly(*p);
  EXPECT_EQ(p->getErrorCondition(), -1);
  EXPECT_TRUE(p->log.contains(3, "Another run is writing into the output folder '" +
                                     dir.file("results") + "'"));
  EXPECT_EQ(folderEntries(dir.file("results")), std::vector<std::string>{});
}
