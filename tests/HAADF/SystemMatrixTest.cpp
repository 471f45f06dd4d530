#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "HAADF/EngineTestLevel.h"

namespace {

// The system-matrix steps alone, on the records of a test level whose
// fields each test sets to the case it needs.
typedef EngineTestLevel Records;

}  // namespace

// The projected length of a square voxel: a box of height delta_xz on
// 0.5 < g < 1.5 at 0 degrees, a triangle peaking at sqrt(2) delta_xz at 45,
// the same profile for -30 and 60; the angles become radians and the table
// is written as "VoxelProfile.bin".
TEST(SystemMatrix, VoxelProfile) {
  Records r;
  r.inputs->delta_xz = 2.0;
  r.params->voxelProfileSamples = 400;
  r.sinogram->N_theta = 4;
  r.sinogram->angles = {0.0, 45.0, -30.0, 60.0};
  RealArray2Type::Pointer profile = r.engine->calculateVoxelProfile();
  const int n = 400;
  auto at = [&](int view, int j) { return profile->data[view * n + j]; };
  for (int j = 0; j < n; ++j) {
    const double g = 2.0 * j / n;
    if (g > 0.51 && g < 1.49) {
      EXPECT_NEAR(at(0, j), 2.0, 1e-9) << j;
    }
    if (g < 0.49 || g > 1.51) {
      EXPECT_EQ(at(0, j), 0.0) << j;
    }
    EXPECT_NEAR(at(1, j),
                std::max(0.0, 2.0 * std::sqrt(2.0) * (1.0 - std::fabs(g - 1.0) / 0.70710678)), 1e-6)
        << j;
    EXPECT_NEAR(at(2, j), at(3, j), 1e-12) << j;
  }
  EXPECT_NEAR(at(1, n / 2), 2.0 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(r.sinogram->angles[1], M_PI / 4.0, 1e-15);

  std::ifstream file(r.dir.file("VoxelProfile.bin"), std::ios::binary);
  std::vector<double> written(4 * n);
  file.read(reinterpret_cast<char*>(written.data()), written.size() * sizeof(double));
  ASSERT_TRUE(file.good());
  EXPECT_EQ(file.peek(), std::ifstream::traits_type::eof());
  for (int i = 0; i < 4 * n; ++i) ASSERT_EQ(written[i], profile->data[i]);
}

// A detector of 100 nm and 120 voxel columns of 1 nm centred on 0: columns
// 10 .. 109 lie inside; the mask also keeps the sample thickness, 4 nm of a
// volume 8 nm deep after the initial-volume step (z stretch 2).
TEST(SystemMatrix, ObjectRangeAndMask) {
  Records r;
  r.sinogram->N_r = 100;
  r.sinogram->delta_r = 1.0;
  r.geometry->Nx = 120;
  r.geometry->Nz = 10;
  r.geometry->X0 = -60.0;
  r.geometry->Z0 = -5.0;
  ASSERT_EQ(r.params->zStretchFactor, 2);
  r.inputs->LengthZ = 8.0;
  uint16_t first = 0, last = 119;
  r.engine->computeObjectXRange(first, last);
  EXPECT_EQ(first, 10);
  EXPECT_EQ(last, 109);

  uint64_t dims[2] = {10, 120};
  UInt8Array2Type::Pointer mask = UInt8Array2Type::create(dims, "Mask");
  r.engine->initializeROIMask(mask);
  for (int z = 0; z < 10; ++z)
    for (int x = 0; x < 120; ++x) {
      const bool inside = x >= 10 && x <= 109 && z >= 3 && z <= 6;
      ASSERT_EQ(mask->data[z * 120 + x], inside ? 1 : 0) << z << " " << x;
    }

  // No column inside the detector: the whole volume stays.
  r.geometry->X0 = 500.0;
  first = 0;
  last = 119;
  r.engine->computeObjectXRange(first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 119);
}

// In a prepared level the mask covers the sample thickness (8 nm, rows
// 4 .. 11 of the 16 nm deep volume), not the whole stretched depth, for the
// default z stretch and for a stretch of 3 (24 rows, 8 .. 15 inside).
TEST(SystemMatrix, MaskOfAPreparedLevelCoversTheThickness) {
  for (int stretch : {2, 3}) {
    SCOPED_TRACE(stretch);
    Records r;
    r.params->zStretchFactor = stretch;
    r.inputs->useDefaultOffset = true;
    ASSERT_EQ(r.engine->prepareLevel(), 0) << r.engine->getErrorMessage();
    const Geometry& g = *r.geometry;
    ASSERT_EQ(g.Nz, 8 * stretch);
    const UInt8Array2Type& mask = *r.engine->getLevelData().mask;
    const int first = (g.Nz - 8) / 2;
    for (int z = 0; z < g.Nz; ++z)
      for (int x = 0; x < g.Nx; ++x) {
        const bool inside = z >= first && z < first + 8;
        ASSERT_EQ(mask.data[z * g.Nx + x], inside ? 1 : 0) << z << " " << x;
      }
  }
}

// delta_xy = delta_t: H_t = delta_t - j offsetT while j offsetT <= delta_t,
// 0 beyond.
TEST(SystemMatrix, ResponseAlongT) {
  Records r;
  r.sinogram->delta_t = 1.0;
  uint64_t dims[3] = {1, 2, 64};
  RealVolumeType::Pointer ht = RealVolumeType::create(dims, "H_t");
  const double step = 0.03;
  r.model->calculateH_t(ht, step);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 64; ++j)
      EXPECT_NEAR(ht->data[i * 64 + j], std::max(0.0, 1.0 - j * step), 1e-12) << j;
}

// A voxel line that projects outside the detector in every view has an
// empty column; one inside has entries ordered by view and r, all > 0.
TEST(SystemMatrix, ColumnsOrderedPositiveAndEmptyOutside) {
  Records r;
  Sinogram& s = *r.sinogram;
  s.N_r = 16;
  s.N_t = 2;
  s.N_theta = 3;
  s.delta_r = s.delta_t = 1.0;
  s.R0 = -8.0;
  s.RMax = 8.0;
  s.angles = {-0.5, 0.0, 0.5};  // radians
  r.geometry->X0 = -8.0;
  r.geometry->Z0 = -2.0;
  DetectorParameters::Pointer detector = DetectorParameters::create();
  detector->calculateSinCos(r.sinogram);
  detector->setOffsetR(0.05);
  r.engine->setDetectorParameters(detector);
  uint64_t dims[3] = {1, 3, 64};
  RealVolumeType::Pointer response = RealVolumeType::create(dims, "DetectorResponse");
  for (int i = 0; i < 3 * 64; ++i) response->data[i] = std::max(0.0, 1.0 - (i % 64) / 40.0);

  AMatrixCol::Pointer inside = r.engine->calculateAMatrixColumn(2, 8, response);
  ASSERT_GT(inside->count, 0u);
  for (uint32_t k = 0; k < inside->count; ++k) {
    EXPECT_GT(inside->valuesPtr[k], 0.0);
    if (k > 0) {
      EXPECT_GT(inside->indexPtr[k], inside->indexPtr[k - 1]);
    }
  }
  r.geometry->X0 = 100.0;
  EXPECT_EQ(r.engine->calculateAMatrixColumn(2, 8, response)->count, 0u);
}

// The level's columns, packed into one block, hold for every voxel line the
// entries that the column of that line alone holds, each line starting on
// a 64-byte boundary.
TEST(SystemMatrix, PackedColumnsMatchSingleColumns) {
  Records r;
  r.inputs->useDefaultOffset = true;
  ASSERT_EQ(r.engine->prepareLevel(), 0);
  HAADF_ReconstructionEngine::LevelData& level = r.engine->getLevelData();
  const Geometry& g = *r.geometry;
  ASSERT_EQ(level.columns.size(), static_cast<size_t>(g.Nz) * g.Nx);
  uint64_t entries = 0;
  for (uint16_t z = 0; z < g.Nz; ++z) {
    for (uint16_t x = 0; x < g.Nx; ++x) {
      const AMatrixCol& packed = *level.columns[static_cast<size_t>(z) * g.Nx + x];
      AMatrixCol::Pointer single = r.engine->calculateAMatrixColumn(z, x, level.response);
      ASSERT_EQ(packed.count, single->count) << z << " " << x;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(packed.valuesPtr) % 64, 0u);
      for (uint32_t k = 0; k < packed.count; ++k) {
        ASSERT_EQ(packed.valuesPtr[k], single->valuesPtr[k]);
        ASSERT_EQ(packed.indexPtr[k], single->indexPtr[k]);
      }
      entries += packed.count;
    }
  }
  EXPECT_GT(entries, 0u);
}
