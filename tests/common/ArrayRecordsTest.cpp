/*
 * Checks the common array and record types without files or processes: row-major indexing of
 * TomoArray with its name and size, empty and oversized allocations, the reset functions for
 * sinogram, geometry, inputs and advanced parameters, the fixed version and file-name strings, and
 * the type-name lookup. Each test builds its own objects through shared pointers, so no state
 * passes between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "common/AdvancedParameters.h"
#include "common/Constants.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"
#include "common/Version.h"

namespace {

TEST(TomoArray, RowMajorIndexingAndNames) {
  uint64_t dims[3] = {2, 3, 4};
  RealVolumeType::Pointer a = RealVolumeType::create(dims, "Y_Est");
  EXPECT_EQ(a->ndims, 3);
  EXPECT_EQ(a->name, "Y_Est");
  EXPECT_EQ(a->size(), 24u);
  for (int i = 0; i < 24; ++i) a->data[i] = i;
  // With dims {2,3,4} the index (i,j,k) maps to i*12 + j*4 + k, so (1,2,3) is 12+8+3 = 23 and
  // (1,0,2) is 12+0+2 = 14, the values the loop stored there.
  EXPECT_EQ(a->getValue(1, 2, 3), 23.0);
  EXPECT_EQ(a->getValue(1, 0, 2), 14.0);
  // setValue takes the value first and then the indices; (0,1,0) maps to 0*12 + 1*4 + 0 = 4.
  a->setValue(-1.0, 0, 1, 0);
  EXPECT_EQ(a->data[4], -1.0);

  uint64_t d2[2] = {100, 200};
  UInt8Array2Type::Pointer m = UInt8Array2Type::create(d2, "Mask");
  // The block is first filled with a non-zero byte so that zeroFill is seen to clear all 100*200 =
  // 20000 bytes rather than finding them already zero.
  std::memset(m->data, 0xAB, 20000);
  m->zeroFill();
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(m->data[i], 0);
  EXPECT_EQ(m->getValue(99, 199), 0);
}

TEST(TomoArray, ZeroExtentGivesEmptyBlockAndHugeRequestThrows) {
  uint64_t zero[1] = {0};
  RealArray1Type::Pointer e = RealArray1Type::create(zero, "empty");
  EXPECT_EQ(e->size(), 0u);
  e->zeroFill();  // must not touch memory
  // Each extent is 2^40, so the element count of 2^120 cannot be allocated; create is expected to
  // throw std::bad_alloc rather than hand back a short block.
  uint64_t huge[3] = {1ull << 40, 1ull << 40, 1ull << 40};
  EXPECT_THROW(RealVolumeType::create(huge, "too big"), std::bad_alloc);
  EXPECT_FALSE(RealVolumeType::emptyPointer());
  EXPECT_FALSE(RealArray1Type::emptyPointer());
}

TEST(Records, SinogramAndGeometryResets) {
  auto s = std::make_shared<Sinogram>();
  uint64_t dims[3] = {1, 1, 1};
  s->counts = RealVolumeType::create(dims, "Sinogram.counts");
  s->angles = {-10.0, 10.0};
  s->N_r = 5;
  s->R0 = -3;
  initializeSinogram(s);
  // initializeSinogram releases the counts volume and zeroes N_r and R0, but the angles are
  // expected to survive the reset.
  EXPECT_FALSE(s->counts);
  EXPECT_EQ(s->angles, (std::vector<double>{-10.0, 10.0}));
  EXPECT_EQ(s->N_r, 0);
  EXPECT_EQ(s->R0, 0.0);

  auto g = std::make_shared<Geometry>();
  g->Object = RealVolumeType::create(dims, "Geometry.Object");
  g->Nx = 4;
  g->X0 = 1.5;
  initializeGeometry(g);
  EXPECT_FALSE(g->Object);
  EXPECT_EQ(g->Nx, 0);
  EXPECT_EQ(g->X0, 0.0);
}

TEST(Records, TomoInputsResetsDifferOnOffsetsAndTilts) {
  auto fill = [](TomoInputs& in) {
    in.useDefaultOffset = true;
    in.defaultOffset = 3.0;
    in.tilts = {1.0f, 2.0f};
    in.sinoFile = "a.mrc";
    in.NumIter = 9;
    in.xEnd = 5;
    in.targetGain = 2.0;
    in.extendObject = true;
    in.mrcOutputFile = "out.rec";
  };
  auto haadf = std::make_shared<TomoInputs>();
  fill(*haadf);
  // Both reset functions get the same filled record and differ only on offsets and tilts: the
  // HAADF reset clears the offset fields and keeps the tilts, while the bright-field reset keeps
  // the offsets and empties the tilts.
  initializeTomoInputs(haadf);
  EXPECT_FALSE(haadf->useDefaultOffset);
  EXPECT_EQ(haadf->defaultOffset, 0.0);
  EXPECT_EQ(haadf->tilts.size(), 2u);

  auto bf = std::make_shared<TomoInputs>();
  fill(*bf);
  initializeBFTomoInputs(bf);
  EXPECT_TRUE(bf->useDefaultOffset);
  EXPECT_EQ(bf->defaultOffset, 3.0);
  EXPECT_TRUE(bf->tilts.empty());

  for (const auto& in : {haadf, bf}) {
    EXPECT_TRUE(in->sinoFile.empty());
    EXPECT_EQ(in->NumIter, 0);
    EXPECT_EQ(in->xEnd, 0);
    // Left as they were.
    EXPECT_EQ(in->targetGain, 2.0);
    EXPECT_TRUE(in->extendObject);
    EXPECT_EQ(in->mrcOutputFile, "out.rec");
  }
}

TEST(Records, AdvancedParameterDefaultSets) {
  // Both default sets are expected to give the same value for every field checked here.
  for (auto init : {&initializeAdvancedParameters, &initializeBFAdvancedParameters}) {
    auto p = std::make_shared<AdvancedParameters>();
    init(p);
    EXPECT_EQ(p->xShrinkFactor, 0.6);
    EXPECT_EQ(p->reservedFlag, 1);
    EXPECT_EQ(p->zStretchFactor, 2);
    EXPECT_EQ(p->detectorResponseBins, 64);
    EXPECT_EQ(p->voxelProfileSamples, 1536);
    EXPECT_EQ(p->beamProfileSamples, 512);
    EXPECT_EQ(p->calculateAMatrix, 1);
    EXPECT_EQ(p->stopThresholdFactor, 1);
    EXPECT_EQ(p->jointEstimation, 1);
    EXPECT_EQ(p->zeroSkipping, 1);
    EXPECT_EQ(p->noiseModel, 1);
    EXPECT_EQ(p->estimateSigmaX, 0);
  }
}

TEST(Records, VersionAndFileNames) {
  EXPECT_EQ(versionString(), "v2.34.6c2dd4c");
  EXPECT_EQ(libraryVersionString(), "QarvLib Version v2.34.6c2dd4c");
  EXPECT_STREQ(ReconFiles::ReconstructedMrcFile, "ReconstructedVolume.rec");
  EXPECT_STREQ(ReconFiles::VtkScalarName, "TomoVoxel");
  EXPECT_STREQ(ReconFiles::FinalVariancesFile, "FinalVariances.bin");
}

TEST(TypeInfo, ExactCaseSensitiveNames) {
  // Matching is exact and case-sensitive, and a null name matches nothing in the list.
  EXPECT_TRUE(tyqNameInList("Observable", {"AbstractFilter", "Observable"}));
  EXPECT_FALSE(tyqNameInList("observable", {"AbstractFilter", "Observable"}));
  EXPECT_FALSE(tyqNameInList(nullptr, {"Observable"}));
}

}  // namespace
