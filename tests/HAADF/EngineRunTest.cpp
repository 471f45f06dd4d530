#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "HAADF/EngineTestLevel.h"

namespace fs = std::filesystem;

namespace {

const char kComplete[] = "Reconstruction Complete";

bool reported(const RecordingObserver& observer, int kind, const std::string& text) {
  return observer.contains(kind, text);
}

std::vector<int> progressOfPasses(const RecordingObserver& observer) {
  std::vector<int> progress;
  for (const RecordingObserver::Report& r : observer.reports)
    if (r.kind == 4 && r.message.find("Outer Iteration: ") == 0) progress.push_back(r.progress);
  return progress;
}

// Sets the engine's cancel flag as soon as the first update pass begins.
class CancelOnFirstPass : public RecordingObserver {
 public:
  HAADF_ReconstructionEngine* engine = nullptr;
  void pipelineProgressMessage(const std::string& m, int p) override {
    RecordingObserver::pipelineProgressMessage(m, p);
    if (m.find("Outer Iteration: ") == 0) engine->setCancel(true);
  }
};

}  // namespace

// Two outer iterations of three inner passes: passes (0,0), (0,1), (0,2),
// (1,0), each followed by its volume, announced as ready and listed; the
// final outputs and the level's files are written.
TEST(EngineRun, IntermediateVolumesAreNamedAnnouncedAndListed) {
  EngineTestLevel level;
  level.inputs->NumOuterIter = 2;
  level.inputs->NumIter = 3;
  level.inputs->mrcOutputFile = level.dir.file("out.rec");
  level.inputs->vtkOutputFile = level.dir.file("out.vtk");
  level.inputs->avizoOutputFile = level.dir.file("out.am");
  level.engine->execute();
  ASSERT_EQ(level.engine->getErrorCondition(), 0) << level.engine->getErrorMessage();

  std::vector<std::string> expected;
  for (const char* name : {"0_0_", "0_1_", "0_2_", "1_0_"})
    expected.push_back(level.dir.path() + "/" + name + "ReconstructedVolume.rec");
  EXPECT_EQ(level.observer.messagesOfKind(5), expected);
  EXPECT_EQ(level.inputs->tempFiles, expected);
  for (const std::string& path : expected) EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(level.inputs->NumIter, 1);
  EXPECT_EQ(progressOfPasses(level.observer), (std::vector<int>{0, 16, 33, 50}));
  EXPECT_TRUE(reported(level.observer, 4, kComplete));

  for (const char* name :
       {"out.rec", "out.vtk", "out.am", "ReconstructedObject.bin", "ReconstructedSinogram.bin",
        "FinalGainParameters.bin", "FinalOffsetParameters.bin", "FinalVariances.bin",
        "VoxelProfile.bin", "DetectorResponse.bin", "CostFunc.bin"})
    EXPECT_TRUE(fs::is_regular_file(level.dir.file(name))) << name;
  EXPECT_EQ(fs::file_size(level.dir.file("CostFunc.bin")), 0u);
  EXPECT_EQ(fs::file_size(level.dir.file("FinalGainParameters.bin")),
            level.views() * sizeof(double));
}

// A cancel during a pass lets the pass finish, then the run ends with -999:
// no intermediate volume for it and no outputs.
TEST(EngineRun, CancelDuringAPassGivesMinus999AndNoOutputs) {
  EngineTestLevel level;
  CancelOnFirstPass canceller;
  canceller.engine = level.engine.get();
  level.engine->addObserver(&canceller);
  level.inputs->mrcOutputFile = level.dir.file("out.rec");
  level.engine->execute();
  EXPECT_EQ(level.engine->getErrorCondition(), -999);
  EXPECT_EQ(progressOfPasses(canceller).size(), 1u);
  EXPECT_TRUE(canceller.messagesOfKind(5).empty());
  EXPECT_TRUE(level.inputs->tempFiles.empty());
  EXPECT_FALSE(reported(canceller, 4, kComplete));
  for (const char* name : {"0_0_ReconstructedVolume.rec", "out.rec", "ReconstructedObject.bin",
                           "ReconstructedSinogram.bin", "FinalGainParameters.bin"})
    EXPECT_FALSE(fs::exists(level.dir.file(name))) << name;
}

// Every failure of a run's set-up: its error condition, its error report,
// and nothing written after it.
struct FailureCase {
  const char* name;
  std::function<void(EngineTestLevel&)> arrange;
  int condition;  // 1: any negative value (the failing filter's own)
  const char* message;
};

class EngineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EngineFailure, EndsWithItsConditionAndReport) {
  const FailureCase& c = GetParam();
  EngineTestLevel level;
  c.arrange(level);
  level.engine->execute();
  if (c.condition == 1) {
    EXPECT_LT(level.engine->getErrorCondition(), 0);
  } else {
    EXPECT_EQ(level.engine->getErrorCondition(), c.condition);
  }
  EXPECT_TRUE(reported(level.observer, 3, c.message)) << c.message;
  EXPECT_FALSE(reported(level.observer, 4, kComplete));
  EXPECT_TRUE(progressOfPasses(level.observer).empty());
  EXPECT_FALSE(fs::exists(level.dir.file("ReconstructedObject.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineFailure,
    ::testing::Values(
        FailureCase{"NoTomoInputs",
                    [](EngineTestLevel& l) { l.engine->setTomoInputs(TomoInputs::Pointer()); }, -1,
                    "Error: The TomoInput Structure was NULL."},
        FailureCase{"NoSinogram",
                    [](EngineTestLevel& l) { l.engine->setSinogram(Sinogram::Pointer()); }, -1,
                    "Error: The Sinogram Structure was NULL."},
        FailureCase{"NoGeometry",
                    [](EngineTestLevel& l) { l.engine->setGeometry(Geometry::Pointer()); }, -1,
                    "Error: The Geometry Structure was NULL."},
        FailureCase{
            "NoForwardModel",
            [](EngineTestLevel& l) { l.engine->setForwardModel(HAADF_ForwardModel::Pointer()); },
            -1, "Error: The ForwardModel Structure was NULL."},
        FailureCase{"SinogramFileMissing",
                    [](EngineTestLevel& l) { l.inputs->sinoFile = l.dir.file("missing.mrc"); }, 1,
                    "Error reading Input Sinogram Data file"},
        FailureCase{"EmptySinogram", [](EngineTestLevel& l) { l.sinogram->N_theta = 0; }, -1,
                    "Error: The Sinogram holds no data."},
        FailureCase{"BrightFieldOfAnotherType",
                    [](EngineTestLevel& l) {
                      auto bf = std::make_shared<TomoInputs>();
                      initializeBFTomoInputs(bf);
                      bf->sinoFile = l.dir.file("bf.tif");
                      l.engine->setBFTomoInputs(bf);
                      l.engine->setBFSinogram(std::make_shared<Sinogram>());
                    },
                    -1, "A supported file reader for the Bright Field file was not found."},
        FailureCase{"BrightFieldUnreadable",
                    [](EngineTestLevel& l) {
                      auto bf = std::make_shared<TomoInputs>();
                      initializeBFTomoInputs(bf);
                      bf->sinoFile = l.dir.file("bf.mrc");
                      l.engine->setBFTomoInputs(bf);
                      l.engine->setBFSinogram(std::make_shared<Sinogram>());
                    },
                    1, "Error reading Input Sinogram Data file"},
        FailureCase{"GainsFileMissing",
                    [](EngineTestLevel& l) { l.inputs->gainsInputFile = l.dir.file("g.bin"); }, -1,
                    "Error creating the Initial Gains data"},
        FailureCase{"OffsetsFileMissing",
                    [](EngineTestLevel& l) { l.inputs->offsetsInputFile = l.dir.file("o.bin"); },
                    -2, "Error creating the initial Offset Data"},
        FailureCase{"VariancesFileMissing",
                    [](EngineTestLevel& l) { l.inputs->varianceInputFile = l.dir.file("v.bin"); },
                    -3, "Error creating the initial Variance Data"},
        FailureCase{"InitialVolumeMrc",
                    [](EngineTestLevel& l) { l.inputs->initialReconFile = l.dir.file("v.mrc"); },
                    -1, "We are not dealing with mrc volume files."},
        FailureCase{"InitialVolumeOtherType",
                    [](EngineTestLevel& l) { l.inputs->initialReconFile = l.dir.file("v.raw"); },
                    -1, "Could not find a compatible reader for the initial reconstruction"},
        FailureCase{"InitialVolumeUnreadable",
                    [](EngineTestLevel& l) { l.inputs->initialReconFile = l.dir.file("v.bin"); }, 1,
                    "Error reading Initial Reconstruction Data from File"},
        // The last line of defence: a level whose records hold no usable
        // numbers stops before anything is computed from them.
        FailureCase{"PixelSpacingNotFinite",
                    [](EngineTestLevel& l) { l.sinogram->delta_r = std::nan(""); }, -1,
                    "Error: The Sinogram has the pixel spacings nan x 1 nm"},
        FailureCase{"CountNotFinite",
                    [](EngineTestLevel& l) {
                      l.sinogram->counts->data[l.sinogram->N_r * l.sinogram->N_t + 3] =
                          std::numeric_limits<double>::infinity();
                    },
                    -1, "Error: The Sinogram holds the value inf in view 1"},
        FailureCase{"InitialValueNotFinite",
                    [](EngineTestLevel& l) {
                      l.inputs->defaultInitialRecon = std::numeric_limits<double>::quiet_NaN();
                    },
                    -1, "the initial volume holds the value nan at voxel 0 (the default"},
        FailureCase{"VolumeWithoutVoxels", [](EngineTestLevel& l) { l.inputs->LengthZ = 1e-9; },
                    -1, "InitialReconstructionInitializer: the volume would be 32 x 4 x 0"},
        FailureCase{"VoxelCountBeyondItsRecord",
                    [](EngineTestLevel& l) { l.inputs->LengthZ = 40000.0; }, -1,
                    "Nz must be a whole number from 1 to 65535"},
        FailureCase{"DetectorResponseNotWritable",
                    [](EngineTestLevel& l) { l.inputs->tempDir = l.dir.file("missing"); }, -2,
                    "Error writing detector response to file."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A final output that cannot be written (a folder stands where the file
// should go): every other final write is still made, the run ends with the
// error condition of the first failed write and is not complete. Before the
// final nuisance files went with the volume files, they were in place
// beside the earlier volume.
struct FinalWriteCase {
  const char* name;
  const char* blocked;  // the output name taken by a folder
  int condition;
  const char* message;
};

class EngineFinalWrite : public ::testing::TestWithParam<FinalWriteCase> {};

TEST_P(EngineFinalWrite, FailedOutputGivesTheRunItsCondition) {
  const FinalWriteCase& c = GetParam();
  EngineTestLevel level;
  level.inputs->NumOuterIter = 1;
  level.inputs->NumIter = 1;
  level.inputs->mrcOutputFile = level.dir.file("out.rec");
  level.inputs->vtkOutputFile = level.dir.file("out.vtk");
  level.inputs->avizoOutputFile = level.dir.file("out.am");
  fs::create_directory(level.dir.file(c.blocked));
  level.engine->execute();
  EXPECT_EQ(level.engine->getErrorCondition(), c.condition);
  EXPECT_TRUE(reported(level.observer, 3, c.message)) << c.message;
  EXPECT_FALSE(reported(level.observer, 4, kComplete));
  // The level's own files are still written, but a failed level puts none
  // of its result in place: neither the final volume files nor the final
  // nuisance files, which go with them.
  for (const char* name : {"ReconstructedObject.bin", "ReconstructedSinogram.bin"}) {
    if (std::string(name) != c.blocked) {
      EXPECT_TRUE(fs::is_regular_file(level.dir.file(name))) << name;
    }
  }
  for (const char* name : {"out.rec", "out.vtk", "out.am", "FinalGainParameters.bin",
                           "FinalOffsetParameters.bin", "FinalVariances.bin"}) {
    EXPECT_TRUE(std::string(name) == c.blocked || !fs::exists(level.dir.file(name))) << name;
  }
  for (const char* name : {"Writing VTK file to", "Writing MRC file to", "Writing Avizo file to"})
    EXPECT_TRUE(reported(level.observer, 1, name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineFinalWrite,
    ::testing::Values(FinalWriteCase{"Vtk", "out.vtk", -12, "Error writing vtk file"},
                      FinalWriteCase{"Mrc", "out.rec", -1, "Error writing MRC file"},
                      FinalWriteCase{"Avizo", "out.am", -1, "Error writing Avizo file"},
                      FinalWriteCase{"RawVolume", "ReconstructedObject.bin", -1,
                                     "Error Writing the Raw Geometry"},
                      FinalWriteCase{"Gains", "FinalGainParameters.bin", -1,
                                     "NuisanceBinWriter: Writing Gains Data."}),
    [](const ::testing::TestParamInfo<FinalWriteCase>& info) {
      return std::string(info.param.name);
    });

// An intermediate volume that cannot be written is a warning: the run goes
// on and completes, and the volume is neither announced nor listed.
TEST(EngineRun, UnwritableIntermediateVolumeIsAWarning) {
  EngineTestLevel level;
  level.inputs->NumOuterIter = 1;
  level.inputs->NumIter = 2;
  const std::string blocked = level.dir.file("0_0_ReconstructedVolume.rec");
  fs::create_directory(blocked);
  level.engine->execute();
  EXPECT_EQ(level.engine->getErrorCondition(), 0);
  EXPECT_TRUE(reported(level.observer, 2, "Error writing MRC file\n    '" + blocked + "'"));
  // One warning for the lost volume, and it names the writer's cause.
  int naming = 0;
  for (const std::string& warning : level.observer.messagesOfKind(2)) {
    if (warning.find(blocked) == std::string::npos) continue;
    ++naming;
    EXPECT_NE(warning.find("(Is a directory)"), std::string::npos) << warning;
  }
  EXPECT_EQ(naming, 1);
  EXPECT_TRUE(level.observer.messagesOfKind(3).empty());
  const std::vector<std::string> written = {level.dir.file("0_1_ReconstructedVolume.rec")};
  EXPECT_EQ(level.observer.messagesOfKind(5), written);
  EXPECT_EQ(level.inputs->tempFiles, written);
  EXPECT_TRUE(reported(level.observer, 4, kComplete));
}

// A volume that stops being finite during the passes (a sigma-x whose
// square underflows makes the prior's coefficients infinite) is no result:
// the level fails and no final file is written.
TEST(EngineRun, VolumeThatIsNoLongerFiniteWritesNoResult) {
  EngineTestLevel level;
  level.inputs->SigmaX = 1e-200;
  level.params->estimateSigmaX = 0;
  level.inputs->vtkOutputFile = level.dir.file("vol.vtk");
  level.inputs->mrcOutputFile = level.dir.file("vol.rec");
  level.inputs->avizoOutputFile = level.dir.file("vol.am");
  level.engine->execute();
  EXPECT_EQ(level.engine->getErrorCondition(), -1);
  EXPECT_TRUE(reported(level.observer, 3, "Error: The reconstructed volume holds the value"));
  EXPECT_FALSE(reported(level.observer, 4, kComplete));
  for (const char* name : {"vol.vtk", "vol.rec", "vol.am", "ReconstructedObject.bin",
                           "FinalGainParameters.bin", "ReconstructedSinogram.bin"})
    EXPECT_FALSE(fs::exists(level.dir.file(name))) << name;
}
