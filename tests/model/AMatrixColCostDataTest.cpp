/*
 * Checks a matrix column's arrays and count clamping, and the name and file-handling behaviour of
 * a cost-data object. A column's capacity comes from `dims[0]`. A count above the capacity is
 * printed and then held at the capacity, both in `setCount` and at creation. The cost-data object
 * opens its output by truncating or creating the file, returning 1 on success and -1 on failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "model/AMatrixCol.h"
#include "model/CostData.h"
#include "support/TempDir.h"

namespace {

TEST(AMatrixCol, CreateGivesArraysOfTheCapacityAndDirectPointers) {
  const uint64_t dims[1] = {5};
  AMatrixCol::Pointer col = AMatrixCol::create(dims, 0);
  EXPECT_EQ(col->capacity(), 5u);
  EXPECT_EQ(col->count, 0u);
  EXPECT_EQ(col->values->name, "VoxelLineResponse_Values");
  EXPECT_EQ(col->index->name, "VoxelLineResponse_index");
  EXPECT_EQ(col->values->dims[0], 5u);
  EXPECT_EQ(col->index->dims[0], 5u);
  // The raw pointers alias the arrays' own storage, so writing through either one changes the same
  // values.
  EXPECT_EQ(col->valuesPtr, col->values->data);
  EXPECT_EQ(col->indexPtr, col->index->data);

  // A count equal to the capacity is accepted without printing anything.
  testing::internal::CaptureStdout();
  col->setCount(5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(col->count, 5u);
}

TEST(AMatrixCol, CountAboveCapacityIsReportedAndHeldAtTheCapacity) {
  const uint64_t dims[1] = {5};
  AMatrixCol::Pointer col = AMatrixCol::create(dims, 3);
  testing::internal::CaptureStdout();
  col->setCount(9);
  // The line shows the requested 9 and the previous count 3; the count is then set to the capacity
  // of 5.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BAD!!! c: 9  count: 3\n");
  EXPECT_EQ(col->count, 5u);

  testing::internal::CaptureStdout();
  // Creation goes through the same check, with 0 as the previous count.
  AMatrixCol::Pointer created = AMatrixCol::create(dims, 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BAD!!! c: 7  count: 0\n");
  EXPECT_EQ(created->count, 5u);
}

TEST(CostData, AnswersOnlyItsOwnName) {
  CostData::Pointer cost = CostData::create();
  EXPECT_STREQ(cost->className(), "CostData");
  EXPECT_TRUE(cost->isKindOf("CostData"));
  // Name matching is case-sensitive and answers only the class's own name.
  EXPECT_FALSE(cost->isKindOf("Observable"));
  EXPECT_FALSE(cost->isKindOf("costdata"));
  EXPECT_FALSE(cost->hasOpenFile());
}

TEST(CostData, OpenCreatesAnEmptyFileAndTruncates) {
  TempDir dir;
  const std::string path = dir.file("CostFunc.bin");
  {
    // Writes some content first so that the truncation is observable.
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("old contents", f);
    std::fclose(f);
  }
  {
    CostData::Pointer cost = CostData::create();
    EXPECT_EQ(cost->openOutputFile(path), 1);
    EXPECT_TRUE(cost->hasOpenFile());
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(CostData, OpenInAMissingFolderFailsAndHoldsNoFile) {
  TempDir dir;
  CostData::Pointer cost = CostData::create();
  EXPECT_EQ(cost->openOutputFile(dir.file("missing/CostFunc.bin")), -1);
  EXPECT_FALSE(cost->hasOpenFile());
  // A failed open leaves no file to close on destruction.
  cost.reset();  // destroying it closes nothing
}

}  // namespace
