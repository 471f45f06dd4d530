// The memory check of a run before anything is made: a level whose memory
// is far beyond the limit is refused from the bounds on its projector
// entries, without counting them one by one (which for a deep volume takes
// minutes).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/TestMrcFile.h"
#include "engine/LevelPlan.h"
#include "engine/ReconstructionChecks.h"
#include "support/TempDir.h"

namespace {

// A series of 128 columns, 32 slices and 61 tilts over +-60 degrees.
ReconstructionOptions deepRun(const TempDir& dir) {
  std::vector<float> tilts;
  for (int i = 0; i < 61; ++i) tilts.push_back(-60.0f + 2.0f * i);
  const std::string series = dir.file("series.mrc");
  EXPECT_TRUE(writeTestMrc(series, 128, 32, 61, 2, std::vector<float>(128 * 32 * 61, 1.0f), tilts));
  ReconstructionOptions o;
  o.inputFile = series;
  o.outputFile = dir.file("out/vol.rec");
  o.numResolutions = 3;
  o.outerIterations = 3;
  o.innerIterations = 3;
  o.targetGain = 1.0;
  o.sigmaX = 0.1;
  o.diffuseness = 0.2;
  o.stopThreshold = 0.001;
  o.tilts = tilts;
  o.memoryLimitBytes = 25e9;
  return o;
}

}  // namespace

// Deep volumes are refused with the memory refusal, at the first level that
// does not fit, and no level's entries are counted one by one: the coarser
// levels fit by their upper bounds, the refused one is beyond the limit by
// its lower bound.
TEST(MemoryCheck, DeepVolumesAreRefusedFromTheBounds) {
  TempDir dir;
  const struct {
    double thickness;
    int levels;
    double limitGB;
    const char* level;
  } cases[] = {{16000, 3, 60, "At resolution 2x (level 2 of 3) the run needs an estimated "},
               {32768, 3, 25, "At resolution 4x (level 1 of 3) the run needs an estimated "},
               {8000, 1, 25, "At resolution 1x (level 1 of 1) the run needs an estimated "}};
  for (const auto& c : cases) {
    ReconstructionOptions o = deepRun(dir);
    o.thickness = c.thickness;
    o.numResolutions = c.levels;
    o.extendObject = true;
    o.memoryLimitBytes = c.limitGB * 1e9;
    const uint64_t counted = EngineCore::columnEntriesCounts();
    std::string why;
    EXPECT_FALSE(checkReconstructionOptions(o, nullptr, &why));
    EXPECT_EQ(why.rfind(c.level, 0), 0u) << why;
    EXPECT_NE(why.find(" GB of memory, more than the " + std::to_string(int(c.limitGB)) +
                       " GB of physical memory of this machine; reconstruct a smaller "
                       "--subvolume or use a larger --final_resolution."),
              std::string::npos)
        << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    EXPECT_EQ(EngineCore::columnEntriesCounts(), counted) << c.thickness;
  }
}
