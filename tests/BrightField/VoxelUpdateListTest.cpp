/*
 * Checks the list of (x, z) voxel-line entries that orders an update pass. The full list runs x
 * inside z, and print shows the count and the largest z and x, or INT_MIN for an empty list. A
 * shuffle is a seed-fixed permutation that returns a new list and leaves its input unchanged.
 * Lists can share one entry array until a resize moves one to a new array. subList copies a range,
 * and lists whose count exceeds the 32-bit element count are refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "BrightField/VoxelUpdateList.h"

namespace {

// Pairs are (x, z), in list order.
std::vector<std::pair<int, int>> entriesOf(const VoxelUpdateList& list) {
  std::vector<std::pair<int, int>> out;
  for (int32_t i = 0; i < list.getElementCount(); ++i) out.emplace_back(list.getX(i), list.getZ(i));
  return out;
}

std::string printed(const VoxelUpdateList& list) {
  std::ostringstream out;
  list.print(out);
  return out.str();
}

}  // namespace

TEST(VoxelUpdateList, FullListRunsXInsideZAndPrintsItsLargestValues) {
  VoxelUpdateList::Pointer list = buildFullVoxelUpdateList(2, 3);
  const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 0}, {2, 0},
                                                     {0, 1}, {1, 1}, {2, 1}};
  EXPECT_EQ(entriesOf(*list), expected);
  // For 2 slices of z by 3 of x the largest z is 1 and the largest x is 2, printed as (1,2).
  EXPECT_EQ(printed(*list), "Number of elements =6\n(1,2)\n");
  EXPECT_EQ(printed(*VoxelUpdateList::create(0)), "Number of elements =0\n(-2147483648,-2147483648)\n");
  EXPECT_STREQ(list->className(), "VoxelUpdateList");
  EXPECT_TRUE(list->isKindOf("VoxelUpdateList"));
  EXPECT_FALSE(list->isKindOf("Observable"));
}

TEST(VoxelUpdateList, ShuffleIsAPermutationFixedByItsSeed) {
  VoxelUpdateList::Pointer full = buildFullVoxelUpdateList(37, 41);
  const auto before = entriesOf(*full);
  VoxelUpdateList::Pointer a = shuffleVoxelUpdateList(full, false, 12345u);
  VoxelUpdateList::Pointer b = shuffleVoxelUpdateList(full, false, 12345u);
  VoxelUpdateList::Pointer c = shuffleVoxelUpdateList(full, false, 54321u);
  EXPECT_EQ(entriesOf(*full), before) << "the input list is unchanged";
  EXPECT_EQ(entriesOf(*a), entriesOf(*b)) << "one seed, one permutation";
  EXPECT_NE(entriesOf(*a), entriesOf(*c));
  EXPECT_NE(entriesOf(*a), before);
  auto sorted = entriesOf(*a);
  std::sort(sorted.begin(), sorted.end());
  auto expected = before;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected) << "every entry exactly once";

  // Lists of 0 and 1 entries keep their entries but still come back as a new list object.
  for (int32_t n : {0, 1}) {
    VoxelUpdateList::Pointer small = VoxelUpdateList::create(n);
    if (n == 1) small->setEntry(0, 7, 9);
    VoxelUpdateList::Pointer out = shuffleVoxelUpdateList(small, false);
    EXPECT_EQ(entriesOf(*out), entriesOf(*small));
    EXPECT_NE(out, small);
  }
}

TEST(VoxelUpdateList, ResizeKeepsEntriesAndLeavesSharersTheOldArray) {
  VoxelUpdateList::Pointer list = buildFullVoxelUpdateList(1, 3);
  VoxelUpdateList::Pointer sharer = VoxelUpdateList::create(3, list->getEntries());
  sharer->setEntry(1, 8, 5);
  EXPECT_EQ(list->getX(1), 8) << "a list made from another's array sees its changes";
  list->setEntry(2, 6, 4);
  EXPECT_EQ(sharer->getZ(2), 4) << "and the other way round";

  // Growing to 5 copies the three entries and zero-fills the two new ones into a new array.
  list->resize(5);
  const std::vector<std::pair<int, int>> grown = {{0, 0}, {8, 5}, {6, 4}, {0, 0}, {0, 0}};
  EXPECT_EQ(entriesOf(*list), grown);
  list->setEntry(0, 3, 3);
  EXPECT_EQ(sharer->getX(0), 0) << "the sharer keeps the old array";

  list->resize(2);
  EXPECT_EQ(list->getElementCount(), 2);
  EXPECT_EQ(list->getX(1), 8);
  list->resize(0);
  EXPECT_EQ(list->getElementCount(), 0);
  EXPECT_EQ(list->getEntries(), nullptr);

  // A list of 4 over the sharer's 3-entry array is refused.
  EXPECT_THROW(VoxelUpdateList::create(4, sharer->getEntries()), std::invalid_argument);
}

TEST(VoxelUpdateList, SubListCopiesARangeInside) {
  VoxelUpdateList::Pointer list = buildFullVoxelUpdateList(2, 3);
  // The arguments are count then start: (3, 2) copies indices 2 to 4; (0, 6) at the end is empty;
  // start 4 with count 3 passes the end of 6 entries, and a start of -1 is out of range too.
  VoxelUpdateList::Pointer part = list->subList(3, 2);
  const std::vector<std::pair<int, int>> expected = {{2, 0}, {0, 1}, {1, 1}};
  EXPECT_EQ(entriesOf(*part), expected);
  part->setEntry(0, 9, 9);
  EXPECT_EQ(list->getX(2), 2) << "a sub-list holds copies";
  EXPECT_EQ(list->subList(0, 6)->getElementCount(), 0);
  EXPECT_THROW(list->subList(3, 4), std::out_of_range);
  EXPECT_THROW(list->subList(1, -1), std::out_of_range);
}

TEST(VoxelUpdateList, FullListOfTooManyLinesIsRefused) {
  // 65535 * 65535 = 4294836225 lines, above the largest 32-bit signed count of 2147483647.
  EXPECT_THROW(buildFullVoxelUpdateList(65535, 65535), std::invalid_argument);
}
