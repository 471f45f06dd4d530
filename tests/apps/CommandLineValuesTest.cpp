// The list reader shared by the console programs.

#include <gtest/gtest.h>

#include <cstdint>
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
      {"4,7,", -1, {4, 7}},  // an empty last item is refused as an empty first one is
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
      // Every item is a whole number and nothing else: none is cut short.
      {"4;7", -1, {}},
      {"1e3", -1, {}},
      {"63.9", -1, {}},
      {"4 7", -1, {}},
      {"0x10", -1, {}},
      {"4,7x", -1, {4}},
      {"5 ,+6 ", 0, {5, 6}},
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
      {"0,0,0,63,7,1e3", -1, {0, 0, 0, 63, 7, 0}},
      {"0,0,0,63.9,7,1", -1, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int> slots(6, 0);
    EXPECT_EQ(parseValues(c.text, "%d", slots.data(), slots.size()), c.result) << c.text;
    EXPECT_EQ(slots, c.slots) << c.text;
  }
}

// A list that fails says which item failed and how.
TEST(CommandLineValues, AFailedListNamesItsItem) {
  struct Case {
    const char* text;
    size_t item;
    const char* itemText;
    bool noSlot;
  };
  const Case cases[] = {
      {"4;7", 1, "4;7", false}, {"1,2,1e3", 3, "1e3", false}, {"1,,3", 2, "", false},
      {"1,2,3,4,5,6,7", 7, "7", true},
  };
  for (const Case& c : cases) {
    std::vector<int> slots(6, 0);
    qarv_cmdline::ListFailure failure;
    EXPECT_EQ(parseValues(c.text, "%d", slots.data(), slots.size(), &failure), -1) << c.text;
    EXPECT_EQ(failure.item, c.item) << c.text;
    EXPECT_EQ(failure.text, c.itemText) << c.text;
    EXPECT_EQ(failure.noSlot, c.noSlot) << c.text;
  }
}
