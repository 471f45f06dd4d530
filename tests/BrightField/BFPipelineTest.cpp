// The bright-field pipeline over small runs: its defaults and names, what
// each level's model and engine are given, the text form of its records, a
// cancel before the run, Bragg values without meaning, and the safety of its
// folders (a level folder that is a link, a clean-up that removes only what
// the run wrote, a final output that cannot be written).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "BrightField/BFMultiResolutionReconstruction.h"
#include "HAADF/PipelineTestSupport.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

typedef RecordingPipelineOf<BFMultiResolutionReconstruction> BFRecordingPipeline;

// What a level's model and engine held when the level's record was printed,
// just before the engine ran.
struct LevelSeen {
  double defaultVariance, defaultOffset, targetGain, braggT, braggDelta, bfOffset;
  bool useDefaultOffset, engineVerbose, engineVeryVerbose, modelVerbose;
  std::string enginePrefix, modelPrefix, inputsText;
};

class WatchingPipeline : public BFRecordingPipeline {
 public:
  static std::shared_ptr<WatchingPipeline> make() {
    return std::shared_ptr<WatchingPipeline>(new WatchingPipeline);
  }
  void pipelineMessage(const std::string& m) override {
    BFRecordingPipeline::pipelineMessage(m);
    if (m.rfind("Sinogram Inputs", 0) != 0) return;
    BFReconstructionEngine::Pointer engine = getCurrentEngine();
    BFForwardModel::Pointer model = engine->getForwardModel();
    levels.push_back({model->getDefaultVariance(), model->getDefaultOffset(),
                      model->getTargetGain(), model->getBraggT(), model->getBraggDelta(),
                      model->getBfOffset(), model->getUseDefaultOffset(), engine->getVerbose(),
                      engine->getVeryVerbose(), model->getVerbose(), engine->getMessagePrefix(),
                      model->getMessagePrefix(), m});
  }
  std::vector<LevelSeen> levels;
};

// A tiny series (16 columns, 12 slices, 3 tilts, counts from 1 to 5: a
// series of one count holds nothing to reconstruct and is refused) and a
// run of `levels` levels of one pass writing into out/ of the folder.
template <typename P>
void configureBrightFieldRun(P& p, const TempDir& dir, int levels) {
  configureSmallRun(p, dir.path());
  std::vector<float> counts(16 * 12 * 3);
  for (size_t i = 0; i < counts.size(); ++i) counts[i] = 1.0f + static_cast<float>(i % 5);
  writeTestMrc(p.getInputFile(), 16, 12, 3, 2, counts, {-30, 0, 30});
  p.setOutputDirectory(dir.file("out"));
  p.setOutputFile(dir.file("out/vol.rec"));
  p.setNumResolutions(levels);
  AdvancedParameters::Pointer adv(new AdvancedParameters);
  initializeBFAdvancedParameters(adv);
  p.setAdvancedParameters(adv);
}

}  // namespace

TEST(BFPipeline, DefaultsAndNames) {
  BFMultiResolutionReconstruction::Pointer p = BFMultiResolutionReconstruction::create();
  EXPECT_EQ(p->getBraggT(), 3.0f);
  EXPECT_EQ(p->getBraggDelta(), 0.5f);
  EXPECT_EQ(p->getBfOffset(), 0.0f);
  EXPECT_EQ(p->getTargetGain(), 0.0f);
  EXPECT_EQ(p->getNumResolutions(), 1);
  EXPECT_EQ(p->getStopThreshold(), 0.009f);
  EXPECT_TRUE(p->getExtendObject());
  EXPECT_FALSE(p->getCancel());
  EXPECT_STREQ(p->className(), "BFMultiResolutionReconstruction");
  for (const char* name : {"BFMultiResolutionReconstruction", "FilterPipeline", "Observer"})
    EXPECT_TRUE(p->isKindOf(name)) << name;
  for (const char* name : {"HAADF_MultiResolutionReconstruction", "bfmultiresolutionreconstruction"})
    EXPECT_FALSE(p->isKindOf(name)) << name;
}

// Three levels: only the first level's model gets the start values of the
// variance and offset; every level's model gets the target gain and the
// Bragg and offset values of the data; the engines run with their
// diagnostics on, the models without, both with the level's prefix.
TEST(BFPipeline, EachLevelsModelAndRecord) {
  TempDir dir;
  std::shared_ptr<WatchingPipeline> p = WatchingPipeline::make();
  configureBrightFieldRun(*p, dir, 3);
  p->setDefaultVariance(2.5f);
  p->setDefaultOffset(-3.0f);
  p->setUseDefaultOffset(true);
  p->setDefaultInitialRecon(0.75f);
  p->setTargetGain(0.8f);
  p->setBraggT(4.0f);
  p->setBraggDelta(0.25f);
  p->setBfOffset(0.5f);
  executeQuietly(*p);
  ASSERT_EQ(p->getErrorCondition(), 0) << p->log.messagesOfKind(3).size();
  EXPECT_TRUE(p->log.contains(4, "MultiResolution SOC Complete"));

  ASSERT_EQ(p->levels.size(), 3u);
  const char* names[] = {"4x", "2x", "1x"};
  for (size_t level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    const LevelSeen& s = p->levels[level];
    EXPECT_EQ(s.defaultVariance, level == 0 ? 2.5 : 1.0);
    EXPECT_EQ(s.defaultOffset, level == 0 ? -3.0 : 0.0);
    EXPECT_EQ(s.useDefaultOffset, level == 0);
    EXPECT_EQ(s.targetGain, double(0.8f));
    EXPECT_EQ(s.braggT, 4.0);
    EXPECT_EQ(s.braggDelta, 0.25);
    EXPECT_EQ(s.bfOffset, 0.5);
    EXPECT_TRUE(s.engineVerbose);
    EXPECT_TRUE(s.engineVeryVerbose);
    EXPECT_FALSE(s.modelVerbose);
    EXPECT_EQ(s.enginePrefix, std::string(names[level]) + ": ");
    EXPECT_EQ(s.modelPrefix, s.enginePrefix);
    // The bright-field form: no target gain, default offset or variance;
    // the initial value is set at the first level only and is the last
    // number before the file names.
    for (const char* absent : {"targetGain", "useDefaultOffset", "defaultOffset", "defaultVariance"})
      EXPECT_EQ(s.inputsText.find(absent), std::string::npos) << absent;
    EXPECT_NE(s.inputsText.find(std::string("defaultInitialRecon: ") +
                                (level == 0 ? "0.75" : "0") + "\nsinoFile: "),
              std::string::npos)
        << s.inputsText;
    EXPECT_NE(s.inputsText.find("tempDir: " + dir.file("out/") + names[level] + "\n"),
              std::string::npos);
  }
  for (const char* file : {"out/vol.rec", "out/vol.vtk", "out/vol.am", "out/1x/BraggSelector.mrc",
                           "out/1x/FinalOffsetParameters.bin"})
    EXPECT_TRUE(fs::is_regular_file(dir.file(file))) << file;
}

// A cancel before the run stops it at the first level before anything is
// made: no engine, no folder, no completion.
TEST(BFPipeline, CancelBeforeExecuteStopsAtTheFirstLevel) {
  TempDir dir;
  BFRecordingPipeline::Pointer p = BFRecordingPipeline::make();
  configureBrightFieldRun(*p, dir, 2);
  p->setCancel(true);
  p->execute();
  EXPECT_EQ(p->getErrorCondition(), -999);
  EXPECT_FALSE(p->getCurrentEngine());
  EXPECT_FALSE(fs::exists(dir.file("out/2x")));
  EXPECT_TRUE(p->log.messagesOfKind(4).empty());
}

// A level folder that is a link would send the run's files, and their
// removal, elsewhere: the run is refused before it makes anything, and the
// folder the link points at keeps its files.
TEST(BFPipeline, LevelFolderThatIsALinkIsRefused) {
  TempDir dir, elsewhere;
  std::ofstream(elsewhere.file("FinalGainParameters.bin")) << "someone else's";
  fs::create_directory(dir.file("out"));
  fs::create_directory_symlink(elsewhere.path(), dir.file("out/1x"));
  BFRecordingPipeline::Pointer p = BFRecordingPipeline::make();
  configureBrightFieldRun(*p, dir, 2);
  p->setDeleteTempFiles(true);
  executeQuietly(*p);
  EXPECT_EQ(p->getErrorCondition(), -1);
  ASSERT_EQ(p->log.messagesOfKind(3).size(), 1u);
  EXPECT_NE(p->log.messagesOfKind(3)[0].find(dir.file("out/1x")), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("out/2x")));
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_regular_file(elsewhere.file("FinalGainParameters.bin")));
  EXPECT_TRUE(p->log.messagesOfKind(4).empty());
}

// The clean-up removes what the run wrote and the folders it made, without
// a line per entry; a user's files in a level folder that was there before
// the run stay, one of them under a name the run lists, and so does that
// folder.
TEST(BFPipeline, CleanUpRemovesOnlyWhatTheRunWrote) {
  TempDir dir;
  fs::create_directories(dir.file("out/2x"));
  std::ofstream(dir.file("out/2x/notes.txt")) << "mine";
  std::ofstream(dir.file("out/2x/MagnitudeMap.bin")) << "mine too";
  BFRecordingPipeline::Pointer p = BFRecordingPipeline::make();
  configureBrightFieldRun(*p, dir, 2);
  p->setDeleteTempFiles(true);
  const std::string printed = executeQuietly(*p);
  ASSERT_EQ(p->getErrorCondition(), 0) << printed << ::testing::PrintToString(p->log.messagesOfKind(3));
  EXPECT_EQ(printed.find("Removing: "), std::string::npos);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir.file("out")))
    left.push_back(fs::relative(e.path(), dir.file("out")).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"2x", "2x/MagnitudeMap.bin", "2x/notes.txt",
                                            "vol.am", "vol.rec", "vol.vtk"}));
}

// A folder in the place of the VTK output: the run is refused before the
// first level, with no final volume file and no level folder.
TEST(BFPipeline, FinalOutputThatCannotBeWrittenIsRefusedBeforeTheRun) {
  TempDir dir;
  fs::create_directories(dir.file("out/vol.vtk"));
  BFRecordingPipeline::Pointer p = BFRecordingPipeline::make();
  configureBrightFieldRun(*p, dir, 2);
  p->setDeleteTempFiles(true);
  executeQuietly(*p);
  EXPECT_EQ(p->getErrorCondition(), -1);
  EXPECT_TRUE(p->log.contains(3, "The output '" + dir.file("out/vol.vtk") + "' is a folder"));
  EXPECT_FALSE(p->log.contains(4, "MultiResolution SOC Complete"));
  EXPECT_FALSE(fs::exists(dir.file("out/vol.rec")));
  EXPECT_FALSE(fs::exists(dir.file("out/2x")));
  EXPECT_TRUE(fs::is_directory(dir.file("out/vol.vtk")));
}

// Bragg values without meaning are refused by the pipeline itself, as for
// every front end, before anything is made.
TEST(BFPipeline, BraggValuesWithoutMeaningAreRefused) {
  const struct {
    float braggT, braggDelta;
    const char* named;
  } cases[] = {{0.0f, 0.5f, "--bragg_T"},
               {-3.0f, 0.5f, "--bragg_T"},
               {std::numeric_limits<float>::infinity(), 0.5f, "--bragg_T"},
               {3.0f, 0.0f, "--bragg_delta"},
               {3.0f, std::nanf(""), "--bragg_delta"}};
  for (const auto& c : cases) {
    TempDir dir;
    BFRecordingPipeline::Pointer p = BFRecordingPipeline::make();
    configureBrightFieldRun(*p, dir, 1);
    p->setBraggT(c.braggT);
    p->setBraggDelta(c.braggDelta);
    p->execute();
    EXPECT_EQ(p->getErrorCondition(), -1) << c.named;
    EXPECT_TRUE(p->log.contains(3, c.named)) << c.named;
    EXPECT_FALSE(fs::exists(dir.file("out"))) << c.named;
  }
}
