#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "HAADF/EngineTestLevel.h"

namespace {

// A bright-field series of the same tilts written by the phantom tool:
// `columns` x 4 pixels, 25 views over +-60 degrees, offset 1 so that every
// count is positive.
bool makeBrightField(const std::string& path, int columns) {
  const std::string command = std::string(QARV_BIN_DIR) + "/MakePhantom -o '" + path +
                              "' --columns " + std::to_string(columns) +
                              " --slices 4 --thickness 8 --tilt-min -60 --tilt-max 60"
                              " --tilt-step 5 --offset 1 --slab-density 0.05 > /dev/null";
  return std::system(command.c_str()) == 0;
}

void useBrightField(EngineTestLevel& level, const std::string& path) {
  TomoInputs::Pointer bf = std::make_shared<TomoInputs>();
  initializeBFTomoInputs(bf);
  bf->sinoFile = path;
  bf->interpolateFactor = 1.0;
  for (double a : level.sinogram->angles) bf->tilts.push_back(static_cast<float>(a));
  Sinogram::Pointer bfSinogram = std::make_shared<Sinogram>();
  initializeSinogram(bfSinogram);
  level.engine->setBFTomoInputs(bf);
  level.engine->setBFSinogram(bfSinogram);
}

}  // namespace

// With a bright-field series every modelled count is multiplied by the
// bright-field count: the error sinogram the passes keep equals
// y - B g A x - o afresh, and the joint estimation moves only the offsets.
TEST(EngineBrightField, ModelledCountsCarryTheBrightFieldFactor) {
  EngineTestLevel level;
  const std::string path = level.dir.file("bf.mrc");
  ASSERT_TRUE(makeBrightField(path, 32));
  useBrightField(level, path);
  level.engine->setNumThreads(4);
  ASSERT_EQ(level.engine->prepareLevel(), 0) << level.engine->getErrorMessage();
  EXPECT_TRUE(level.model->getUseBFData());
  EXPECT_TRUE(level.observer.contains(1, "BF initialization complete"));

  HAADF_ReconstructionEngine::LevelData& d = level.engine->getLevelData();
  for (int16_t j = 0; j < 3; ++j)
    level.engine->updateVoxels(0, j, d.errorSino, d.weight, d.columns, d.voxelLineResponses,
                               d.mask);
  const std::vector<double> gainsBefore(level.model->getGains()->data,
                                        level.model->getGains()->data + level.views());
  level.engine->jointEstimation(d.weight, d.errorSino, d.yEst);

  RealVolumeType::Pointer projection = level.projectVolume();
  const double* bf = level.engine->getBFSinogram()->counts->data;
  const double* y = level.sinogram->counts->data;
  const double* offsets = level.model->getOffsets()->data;
  const uint64_t n = static_cast<uint64_t>(level.sinogram->N_r) * level.sinogram->N_t;
  double worst = 0.0;
  for (uint64_t c = 0; c < projection->size(); ++c) {
    const double fresh = y[c] - bf[c] * projection->data[c] - offsets[c / n];
    worst = std::max(worst, std::fabs(fresh - d.errorSino->data[c]));
  }
  EXPECT_LT(worst, 1e-9);
  for (int v = 0; v < level.views(); ++v)
    EXPECT_EQ(level.model->getGains()->data[v], gainsBefore[v]);
}

TEST(EngineBrightField, SeriesOfAnotherSizeIsRefused) {
  EngineTestLevel level;
  const std::string path = level.dir.file("bf.mrc");
  ASSERT_TRUE(makeBrightField(path, 30));
  useBrightField(level, path);
  level.engine->execute();
  EXPECT_EQ(level.engine->getErrorCondition(), -1);
  EXPECT_TRUE(level.observer.contains(3, "The two file sizes are not matched"));
}
