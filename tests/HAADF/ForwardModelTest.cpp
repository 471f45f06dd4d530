#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "HAADF/EngineTestLevel.h"
#include "model/ComputeInitialOffsets.h"

namespace fs = std::filesystem;

namespace {

void writeDoubles(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

std::vector<double> readDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> values;
  double v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
  return values;
}

}  // namespace

// Without files the gains are the target gain and the offsets the intercept
// of the offset estimate; a default offset replaces the estimate and a file
// wins over both.
TEST(ForwardModelStart, GainsOffsetsAndVariancesFromDefaultsEstimateOrFiles) {
  EngineTestLevel level;
  HAADF_ForwardModel& model = *level.model;
  const int views = level.views();
  ASSERT_EQ(model.initializeGains(), 0);
  ASSERT_EQ(model.initializeOffsets(), 0);
  ASSERT_EQ(model.initializeVariances(), 0);
  ComputeInitialOffsets::Pointer estimate = ComputeInitialOffsets::create();
  uint64_t dims[1] = {static_cast<uint64_t>(views)};
  RealArray1Type::Pointer intercept = RealArray1Type::create(dims, "expected");
  estimate->setSinogram(level.sinogram);
  estimate->setInitialOffset(intercept);
  estimate->execute();
  for (int v = 0; v < views; ++v) {
    EXPECT_EQ(model.getInitialGains()->data[v], 1.0);
    EXPECT_EQ(model.getInitialOffsets()->data[v], intercept->data[v]);
    EXPECT_EQ(model.getInitialVariances()->data[v], 1.0);
  }
  EXPECT_EQ(model.getTargetGain(), 1.0);

  level.inputs->useDefaultOffset = true;
  level.inputs->defaultOffset = 7.5;
  ASSERT_EQ(model.initializeOffsets(), 0);
  EXPECT_EQ(model.getInitialOffsets()->data[0], 7.5);

  std::vector<double> fromFile(views);
  for (int v = 0; v < views; ++v) fromFile[v] = 0.1 * v;
  writeDoubles(level.dir.file("offsets.bin"), fromFile);
  writeDoubles(level.dir.file("variances.bin"), fromFile);
  level.inputs->offsetsInputFile = level.dir.file("offsets.bin");
  level.inputs->varianceInputFile = level.dir.file("variances.bin");
  ASSERT_EQ(model.initializeOffsets(), 0);
  ASSERT_EQ(model.initializeVariances(), 0);
  for (int v = 0; v < views; ++v) {
    EXPECT_EQ(model.getInitialOffsets()->data[v], fromFile[v]);
    EXPECT_EQ(model.getInitialVariances()->data[v], fromFile[v]);
  }
}

// A gains file one value short fails with the reader's and the model's
// reports; the target gain is then not taken over.
TEST(ForwardModelStart, ShortGainsFileFails) {
  EngineTestLevel level;
  writeDoubles(level.dir.file("gains.bin"), std::vector<double>(level.views() - 1, 1.0));
  level.inputs->gainsInputFile = level.dir.file("gains.bin");
  EXPECT_EQ(level.model->initializeGains(), -1);
  EXPECT_EQ(level.model->getErrorCondition(), -1);
  EXPECT_TRUE(level.observer.contains(3, "NuisanceParamReader: Error Reading Values from file"));
  EXPECT_TRUE(level.observer.contains(3, "Error initializing Input Gains from Data file"));
  EXPECT_EQ(level.model->getTargetGain(), 0.0);
}

// Only the switched-on parameters are written; a failed file is reported
// and the following ones are still written.
TEST(ForwardModelWrite, NuisanceParametersBySwitchesAndAfterAFailure) {
  EngineTestLevel level;
  HAADF_ForwardModel& model = *level.model;
  uint64_t dims[1] = {static_cast<uint64_t>(level.views())};
  model.setGains(RealArray1Type::create(dims, "g"));
  model.setOffsets(RealArray1Type::create(dims, "o"));
  model.setVariances(RealArray1Type::create(dims, "a"));
  for (int v = 0; v < level.views(); ++v) {
    model.getGains()->data[v] = 1.0 + v;
    model.getOffsets()->data[v] = 2.0 + v;
    model.getVariances()->data[v] = 3.0 + v;
  }
  level.params->jointEstimation = 0;
  model.writeNuisanceParameters(level.sinogram);
  EXPECT_EQ(model.getErrorCondition(), 0);
  EXPECT_FALSE(fs::exists(level.inputs->gainsOutputFile));
  EXPECT_FALSE(fs::exists(level.inputs->offsetsOutputFile));
  EXPECT_EQ(readDoubles(level.inputs->varianceOutputFile).size(), size_t(level.views()));

  fs::remove(level.inputs->varianceOutputFile);
  level.params->jointEstimation = 1;
  level.inputs->gainsOutputFile.clear();
  model.writeNuisanceParameters(level.sinogram);
  EXPECT_EQ(model.getErrorCondition(), -1);
  EXPECT_TRUE(
      level.observer.contains(3, "NuisanceBinWriter: Writing Gains Data. Filename was empty."));
  const std::vector<double> offsets = readDoubles(level.inputs->offsetsOutputFile);
  ASSERT_EQ(offsets.size(), size_t(level.views()));
  EXPECT_EQ(offsets[3], 5.0);
  EXPECT_EQ(readDoubles(level.inputs->varianceOutputFile)[3], 6.0);
}

// "ReconstructedSinogram.bin" holds the modelled counts, each view's gain
// and offset applied once: after a run on a series with gains around 1 and
// offsets of 0.5 it matches the measured counts up to the fit's residual.
TEST(ForwardModelWrite, ReconstructedSinogramHoldsTheModelledCounts) {
  PhantomLevelSpec spec;
  spec.tiltMin = -70.0;
  spec.tiltMax = 70.0;
  for (int v = 0; v < 29; ++v) spec.gains.push_back(v % 2 ? 1.1 : 0.9);
  spec.offset = 0.5;
  EngineTestLevel level(spec);
  level.inputs->SigmaX = 0.1;
  level.inputs->NumOuterIter = 6;
  level.inputs->NumIter = 5;
  level.inputs->useDefaultOffset = true;
  level.inputs->defaultOffset = 0.5;
  level.engine->execute();
  ASSERT_EQ(level.engine->getErrorCondition(), 0);
  const std::vector<double> written = readDoubles(level.dir.file("ReconstructedSinogram.bin"));
  const RealVolumeType& counts = *level.sinogram->counts;
  ASSERT_EQ(written.size(), counts.size());
  double residual = 0.0, scale = 0.0;
  for (size_t i = 0; i < written.size(); ++i) {
    residual += (written[i] - counts.data[i]) * (written[i] - counts.data[i]);
    scale += counts.data[i] * counts.data[i];
  }
  // Measured 0.023; gains and offsets applied twice would be off by about
  // 0.2 (10 % of the counts plus the offset).
  EXPECT_LT(std::sqrt(residual / scale), 0.05);
}
