// The list reader and the refusal of meaningless option values shared by the
// console programs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../../apps/zeverozazi/CommandLineValues.h"

TEST(CommandLineValues, ByteListsAreReadOrRefusedWhole) {
  struct Case {
    const char* text;
    int result;
    std::vector<uint8_t> values;
  };
  const Case cases[] = {
      {"4,7,12", 0, {4, 7, 12}},
      {"4,7,", 0, {4, 7}},  // a trailing comma ends the list
      {"0,255", 0, {0, 255}},
      {" 5, 6", 0, {5, 6}},
      {"9", 0, {9}},
      {"4,,7", -1, {4}},
      {"4,x", -1, {4}},
      {"x", -1, {}},
      {",4", -1, {}},
      {"300", -1, {}},  // does not fit 8 bits: refused, not stored as 44
      {"-1", -1, {}},   // refused, not stored as 255
      {"3,256", -1, {3}},
      {"99999999999999999999999", -1, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(parseValues(c.text, "%d", out), c.result) << c.text;
    EXPECT_EQ(out, c.values) << c.text;
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(parseValues("1,2", "%f", out), -1);  // only "%d" is a known format
}

TEST(CommandLineValues, SlotListsStopAtTheirCapacity) {
  struct Case {
    const char* text;
    int result;
    std::vector<int> slots;
  };
  const Case cases[] = {
      {"64,128,256,80,150,280", 0, {64, 128, 256, 80, 150, 280}},
      {"64,128", 0, {64, 128, 0, 0, 0, 0}},
      {"65537,-1", 0, {65537, -1, 0, 0, 0, 0}},  // ints: the caller checks the range
      {"x,1", -1, {0, 0, 0, 0, 0, 0}},
      {"1,2,3,4,5,6,7", -1, {1, 2, 3, 4, 5, 6}},  // a seventh value has no slot
      {"1,4294967296", -1, {1, 0, 0, 0, 0, 0}},   // does not fit an int
  };
  for (const Case& c : cases) {
    std::vector<int> slots(6, 0);
    EXPECT_EQ(parseValues(c.text, "%d", slots.data(), slots.size()), c.result) << c.text;
    EXPECT_EQ(slots, c.slots) << c.text;
  }
}

TEST(CommandLineValues, MeaninglessOptionValuesAreRefusedByName) {
  const ReconstructionOptionValues good;
  EXPECT_TRUE(refusedOptionValues(good).empty());

  struct Case {
    const char* option;
    void (*change)(ReconstructionOptionValues&);
  };
  const Case cases[] = {
      {"--num_resolutions", [](ReconstructionOptionValues& v) { v.numResolutions = 0; }},
      {"--num_resolutions", [](ReconstructionOptionValues& v) { v.numResolutions = -3; }},
      {"--final_resolution", [](ReconstructionOptionValues& v) { v.finalResolution = 0; }},
      {"--thickness", [](ReconstructionOptionValues& v) { v.thickness = 0.0; }},
      {"--thickness", [](ReconstructionOptionValues& v) { v.thickness = -10.0; }},
      {"--thickness", [](ReconstructionOptionValues& v) { v.thickness = 1e300; }},  // inf as float
      {"--thickness", [](ReconstructionOptionValues& v) { v.thickness = 1e-60; }},  // 0 as float
      {"--target_gain", [](ReconstructionOptionValues& v) { v.targetGain = 0.0; }},
      {"--target_gain",
       [](ReconstructionOptionValues& v) {
         v.targetGain = std::numeric_limits<double>::infinity();
       }},
      {"--sigma_x", [](ReconstructionOptionValues& v) { v.sigmaX = -1.0; }},
      {"--sigma_x",
       [](ReconstructionOptionValues& v) { v.sigmaX = std::numeric_limits<double>::quiet_NaN(); }},
      {"--outer_iterations", [](ReconstructionOptionValues& v) { v.outerIterations = 0; }},
      {"--outer_iterations", [](ReconstructionOptionValues& v) { v.outerIterations = 65536; }},
      {"--inner_iterations", [](ReconstructionOptionValues& v) { v.innerIterations = -1; }},
      {"--diffuseness",
       [](ReconstructionOptionValues& v) {
         v.diffuseness = std::numeric_limits<double>::infinity();
       }},
      {"--diffuseness", [](ReconstructionOptionValues& v) { v.diffuseness = 1e39; }},
  };
  for (const Case& c : cases) {
    ReconstructionOptionValues v;
    c.change(v);
    const std::vector<std::string> refused = refusedOptionValues(v);
    ASSERT_EQ(refused.size(), 1u) << c.option;
    EXPECT_EQ(refused[0].find(std::string("The value of ") + c.option + " must be"), 0u)
        << refused[0];
  }

  // Every refusal is reported, not just the first; usable edge values pass.
  ReconstructionOptionValues bad;
  bad.numResolutions = 0;
  bad.sigmaX = 0.0;
  bad.diffuseness = std::nan("");
  EXPECT_EQ(refusedOptionValues(bad).size(), 3u);
  ReconstructionOptionValues edge;
  edge.outerIterations = 65535;
  edge.thickness = 1e-30;
  edge.diffuseness = -0.5;
  EXPECT_TRUE(refusedOptionValues(edge).empty());
}
