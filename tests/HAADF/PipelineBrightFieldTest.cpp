// A complete pipeline run with a bright-field co-series of the same tilts:
// the bright-field record gets the tilt angles like the HAADF one, every
// level loads the co-series, and the reconstruction, whose model multiplies
// every count by the bright-field count, lies nearer the ground truth than
// one that leaves the co-series out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/VolumeComparison.h"
#include "HAADF/PipelineTestSupport.h"
#include "apps/ZeverOzaziTestSupport.h"
#include "support/TempDir.h"

namespace {

// 48 columns by 12 slices of 1 nm, 25 tilts over +-60 degrees, a 12 nm slab
// half the field wide, offset 2; the HAADF signal is attenuated by the
// transmitted fraction exp(-0.05 projection), which the co-series holds.
const char* kSeries =
    "--columns 48 --slices 12 --thickness 12 --slab-width 24 --tilt-min -60 --tilt-max 60"
    " --tilt-step 5 --offset 2 --seed 11 --num-resolutions 2 --bf-attenuation 0.05";

// Runs two levels of the pipeline on the series, with the co-series when
// brightField is not empty; returns the normalised RMS error of the result
// against the ground truth, or -1 when the run fails.
double reconstruct(const PhantomSeries& series, const std::string& brightField,
                   const std::string& folder, RecordingPipeline::Pointer* ran) {
  RecordingPipeline::Pointer p = RecordingPipeline::make();
  p->setInputFile(series.series());
  p->setBrightFieldFile(brightField);
  p->setOutputDirectory(folder);
  p->setOutputFile(folder + "/vol.rec");
  p->setNumResolutions(2);
  p->setFinalResolution(1);
  p->setInnerIterations(10);
  p->setOuterIterations(8);
  p->setSigmaX(0.1f);
  p->setDiffuseness(0.2f);
  p->setStopThreshold(0.005f);
  p->setTargetGain(1.0f);
  p->setSampleThickness(12.0f);
  std::vector<float> tilts;
  for (int a = -60; a <= 60; a += 5) tilts.push_back(static_cast<float>(a));
  p->setTilts(tilts);
  AdvancedParameters::Pointer adv(new AdvancedParameters);
  initializeAdvancedParameters(adv);
  p->setAdvancedParameters(adv);
  testing::internal::CaptureStdout();
  p->execute();
  testing::internal::GetCapturedStdout();
  *ran = p;
  if (p->getErrorCondition() != 0) return -1.0;
  compare::Volume result, truth;
  std::string error;
  if (!compare::readVolume(folder + "/vol.rec", &result, &error) ||
      !compare::readVolume(series.truth(), &truth, &error))
    return -1.0;
  const compare::Result r =
      compare::compareVolumes(result, truth, compare::centredAlignment(result, truth));
  return r.valid ? r.nrmse : -1.0;
}

}  // namespace

TEST(PipelineBrightField, CoSeriesOfTheSameTiltsIsLoadedAtEveryLevelAndUsed) {
  TempDir dir;
  const std::string brightField = dir.file("bf.mrc");
  const PhantomSeries series(std::string(kSeries) + " --brightfield " + shellQuote(brightField));
  ASSERT_EQ(series.status, 0) << "build/bin/MakePhantom could not make the test series";

  RecordingPipeline::Pointer withBF;
  const double errorWithBF = reconstruct(series, brightField, dir.file("bf-run"), &withBF);
  ASSERT_EQ(withBF->getErrorCondition(), 0)
      << (withBF->log.messagesOfKind(3).empty() ? "" : withBF->log.messagesOfKind(3).front());
  EXPECT_TRUE(withBF->log.messagesOfKind(3).empty());
  for (const char* level : {"2x: BF initialization complete", "1x: BF initialization complete"})
    EXPECT_TRUE(withBF->log.contains(1, level)) << level;
  EXPECT_TRUE(withBF->log.contains(1, "Bright Field Inputs ---"));
  EXPECT_TRUE(withBF->log.contains(1, "sinoFile: " + brightField));

  RecordingPipeline::Pointer withoutBF;
  const double errorWithoutBF = reconstruct(series, "", dir.file("plain-run"), &withoutBF);
  ASSERT_EQ(withoutBF->getErrorCondition(), 0);
  EXPECT_FALSE(withoutBF->log.contains(1, "BF initialization complete"));

  // Measured: 0.25 with the co-series, 0.39 without.
  ASSERT_GE(errorWithBF, 0.0);
  EXPECT_LT(errorWithBF, 0.32);
  EXPECT_LT(errorWithBF, 0.8 * errorWithoutBF) << errorWithBF << " " << errorWithoutBF;
}
