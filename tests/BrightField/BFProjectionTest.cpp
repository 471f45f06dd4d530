/*
 * Checks the bright-field projection path on one small fixture level. The fixture builds the voxel
 * profile, the detector response, h_t, one column per (z, x) voxel line and one response per y
 * slice through BFSystemMatrix, then sets unit gains, offsets of -0.5 and variances from a default
 * of 1. The tests compare a single voxel with the product of its column and slice response, check
 * that gains scale whole tilts and that thread count and the per-row task leave the projection
 * unchanged, and run one parallel update pass. After that pass the error sinogram and selector
 * must agree with a fresh projection, both with aligned slices and with slices that straddle two
 * detector rows.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "BrightField/BFDataTerm.h"
#include "BrightField/BFSystemMatrix.h"
#include "BrightField/BFTestLevel.h"
#include "BrightField/VoxelUpdateList.h"
#include "common/LargeBlock.h"
#include "engine/VoxelLineSweep.h"
#include "model/DetectorResponse.h"
#include "support/ProjectionChecks.h"

namespace {

// A small level with its system matrix built through the bright-field
// steps: 5 tilts over +-40 degrees, 12 detector columns by 6 rows of 1 nm,
// a 4 x 10 x 6 (z, x, y) volume of 1 nm voxels.
class BFProjectionTest : public ::testing::Test {
 public:
  // Y0 defaults to -3.0, equal to T0, so with 1 nm voxels and rows each slice covers exactly one
  // detector row; BFStraddlingSlicesTest passes -2.5 to shift slices by half a row.
  explicit BFProjectionTest(double y0 = -3.0) : level(5, 12, 6), geometry(new Geometry), m_Y0(y0) {}

  void SetUp() override {
    Sinogram& sino = *level.sinogram;
    // The angles are given in degrees; SystemMatrixStepsOfTheLevel expects them in radians after
    // the steps below, converted exactly once.
    sino.angles = {-40.0, -20.0, 0.0, 20.0, 40.0};
    sino.delta_r = sino.delta_t = 1.0;
    // -6..6 and -3..3 at 1 nm span exactly the 12 columns and 6 rows the level was built with.
    sino.R0 = -6.0;
    sino.RMax = 6.0;
    sino.T0 = -3.0;
    sino.TMax = 3.0;
    level.inputs->delta_xz = level.inputs->delta_xy = 1.0;
    Geometry& g = *geometry;
    g.Nz = 4;
    g.Nx = 10;
    g.Ny = 6;
    // X0 = -5 and Z0 = -2 centre the 10 by 4 voxel grid on the axis.
    g.X0 = -5.0;
    g.Z0 = -2.0;
    g.Y0 = m_Y0;
    const uint64_t dims[3] = {g.Nz, g.Nx, g.Ny};
    g.Object = RealVolumeType::create(dims, "Object");
    // A fixed seed gives the same random volume in every run, so failures repeat.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (uint64_t i = 0; i < g.Object->size(); ++i) g.Object->data[i] = value(random);

    const TomoInputs& inputs = *level.inputs;
    const AdvancedParameters& params = *level.params;
    RealArray2Type::Pointer profile =
        BFSystemMatrix::calculateVoxelProfile(sino, inputs, params, false);
    detector = DetectorParameters::create();
    // With 1 nm voxels and columns this is (1/sqrt(3) + 0.5) / bins, about 1.077 / bins.
    detector->setOffsetR((inputs.delta_xz / std::sqrt(3.0) + sino.delta_r / 2.0) /
                         params.detectorResponseBins);
    // Here (0.5 + 0.5) / bins, that is 1 / bins.
    detector->setOffsetT((inputs.delta_xz / 2.0 + sino.delta_t / 2.0) /
                         params.detectorResponseBins);
    detector->setBeamWidth(sino.delta_r);
    detector->calculateSinCos(level.sinogram);
    detector->initializeBeamProfile(level.sinogram, level.params);
    DetectorResponse::Pointer filter = DetectorResponse::create();
    filter->setSinogram(level.sinogram);
    filter->setTomoInputs(level.inputs);
    filter->setAdvancedParameters(level.params);
    filter->setDetectorParameters(detector);
    filter->setVoxelProfile(profile);
    filter->execute();
    ASSERT_GE(filter->getErrorCondition(), 0);
    h_t = BFSystemMatrix::calculateH_t(sino, inputs, params, detector->getOffsetT());
    // Columns are pushed z-major, so the column of voxel line (z, x) sits at index z * Nx + x; the
    // tests and the update order rely on this.
    for (uint16_t z = 0; z < g.Nz; ++z)
      for (uint16_t x = 0; x < g.Nx; ++x)
        columns.push_back(BFSystemMatrix::calculateAMatrixColumn(
            sino, g, inputs, params, z, x, *filter->getResponse(), *detector));
    // Fills `responses` with one entry per y slice, six here, as SystemMatrixStepsOfTheLevel
    // checks.
    BFSystemMatrix::storeVoxelResponse(*h_t, responses, *detector, sino, g, inputs, params,
                                       *level.model, false);

    level.allocate();
    for (uint16_t i = 0; i < sino.N_theta; ++i) {
      level.model->getGains()->data[i] = 1.0;
      level.model->getOffsets()->data[i] = -0.5;
    }
    // Variance 1 everywhere makes each weight exp(-0) = 1 while the error is unchanged, which the
    // single-voxel test expects.
    level.model->setDefaultVariance(1.0);
    level.model->initializeVariances(level.sinogram);
  }

  // The gain-scaled projection of the current volume, nothing else changed.
  RealVolumeType::Pointer projectForTest() {
    // Projects through the engine core with the current gains only; no offset is added and no
    // error or weight is touched.
    RealVolumeType::Pointer estimate = level.newVolume("estimate");
    const EngineCore::ProjectionInputs in{*geometry, level.sinogram->N_r, columns, responses,
                                          level.model->getGains()->data};
    EngineCore::forwardProject(in, *estimate, nullptr);
    return estimate;
  }

  RealVolumeType::Pointer project() {
    RealVolumeType::Pointer estimate = level.newVolume("estimate");
    RealVolumeType::Pointer error = level.newVolume("error");
    // The model's own projection also fills the error sinogram, counts less estimate less offset,
    // and returns 0 on success.
    EXPECT_EQ(level.model->forwardProject(level.sinogram, geometry, columns, responses, estimate,
                                          error),
              0);
    lastError = error;
    return estimate;
  }

  BFTestLevel level;
  Geometry::Pointer geometry;
  DetectorParameters::Pointer detector;
  RealVolumeType::Pointer h_t;
  // One column per (z, x) voxel line, indexed z * Nx + x.
  BFForwardModel::ColumnList columns;
  // One slice response per y, indexed by y.
  BFForwardModel::ColumnList responses;
  RealVolumeType::Pointer lastError;
  // Kept so the pass check can tell the straddling fixture from the aligned one.
  double m_Y0;
};

// The same level with slices that straddle two detector rows, so that the
// rows at a share border are reached by the slices of two shares.
class BFStraddlingSlicesTest : public BFProjectionTest {
 protected:
  BFStraddlingSlicesTest() : BFProjectionTest(-2.5) {}
};

// One update pass with the bright-field data term on the engine core's
// voxel-line sweep, the slices dealt into `shares` shares run in parallel.
// Log data: the projection of the volume plus the offset, with a patch of
// cells far above the model; the pass starts from half the volume with a
// threshold that rejects part of the cells. Afterwards the error sinogram is
// the data less the model of the new volume, and every cell the volume
// reaches carries the selector of its final error.
void checkPassKeepsErrorsAndSelectorConsistent(BFProjectionTest& t, BFTestLevel& level,
                                               Geometry& g, int shares) {
  SCOPED_TRACE(shares);
  RealVolumeType::Pointer truth = t.projectForTest();
  RealVolumeType& counts = *level.sinogram->counts;
  // The synthetic data is the projection plus the -0.5 offset; every 17th cell from cell 3 gets
  // 2.0 more, far above the model.
  for (uint64_t c = 0; c < counts.size(); ++c)
    counts.data[c] = truth->data[c] - 0.5 + (c % 17 == 3 ? 2.0 : 0.0);
  // Halving the volume leaves the pass something to change.
  for (uint64_t i = 0; i < g.Object->size(); ++i) g.Object->data[i] *= 0.5;
  RealVolumeType::Pointer error = level.newVolume("error");
  RealVolumeType::Pointer estimate = level.newVolume("estimate");
  ASSERT_EQ(level.model->forwardProject(level.sinogram, t.geometry, t.columns, t.responses,
                                        estimate, error),
            0);
  // A threshold as low as 0.3 makes the selector reject the raised cells, so the rejection branch
  // is exercised.
  level.model->setBraggT(0.3);
  level.model->updateSelector(level.sinogram, error);

  TomoInputs::Pointer priorInputs(new TomoInputs);
  priorInputs->p = 1.2;
  priorInputs->SigmaX = 0.5;
  QGGMRFPrior prior;
  QGGMRF::initializeBFPrior(priorInputs, prior, nullptr);
  const std::vector<uint16_t> counts16 = EngineCore::dealSlices(g.Ny, shares);
  EngineCore::PassLayout layout;
  layout.nTheta = level.sinogram->N_theta;
  layout.nR = level.sinogram->N_r;
  layout.nT = level.sinogram->N_t;
  layout.privateBlocks = false;
  EngineCore::PassTables pass;
  tyq::LargeBlock blocks;
  // Slice borders that match row borders give disjoint slices; straddling slices mark the rows two
  // shares both reach in sharedRows.
  EngineCore::preparePass(pass, t.columns, t.responses, counts16,
                          level.model->getGains()->data, layout, blocks);
  const bool straddling = t.m_Y0 != -3.0;
  EXPECT_EQ(pass.disjointSlices, !straddling);
  EXPECT_EQ(std::count(pass.sharedRows.begin(), pass.sharedRows.end(), 1) > 0, straddling);
  // A mask of all ones lets every voxel line be updated.
  std::vector<uint8_t> mask(uint64_t(g.Nz) * g.Nx, 1);
  // The order is a shuffle with fixed seed 99, converted to the z * Nx + x column index.
  VoxelUpdateList::Pointer list =
      shuffleVoxelUpdateList(buildFullVoxelUpdateList(g.Nz, g.Nx), false, 99u);
  std::vector<uint32_t> order;
  for (int32_t i = 0; i < list->getElementCount(); ++i)
    order.push_back(uint32_t(list->getZ(i) * g.Nx + list->getX(i)));
  const std::vector<double> before(g.Object->data, g.Object->data + g.Object->size());
  const BFDataTerm term = level.model->dataTerm(error);
  // Each share sweeps all voxel lines in the same order, limited to its own slice range, sharing
  // the error sinogram, weights and selector.
  EngineCore::runShares(counts16, [&](int s, uint16_t yStart, uint16_t yEnd) {
    EngineCore::SweepInputs in;
    in.pass = &pass;
    in.share = s;
    in.yStart = yStart;
    in.yEnd = yEnd;
    in.geometry = &g;
    in.nTheta = layout.nTheta;
    in.nR = layout.nR;
    in.nT = layout.nT;
    in.errorSino = error->data;
    in.weight = level.model->getWeight()->data;
    in.flags = level.model->getSelector()->data;
    in.responses = &t.responses;
    in.mask = mask.data();
    in.prior = &prior;
    EngineCore::VoxelLineSweep<BFDataTerm> sweep(in, term);
    sweep.run(order.data(), order.size(), nullptr);
  });
  EXPECT_NE(std::vector<double>(g.Object->data, g.Object->data + g.Object->size()), before);

  RealVolumeType::Pointer model = t.projectForTest();
  // Setting every voxel to 1 makes `reach` positive exactly on cells some voxel projects to; the
  // updated volume is gone after this.
  for (uint64_t i = 0; i < g.Object->size(); ++i) g.Object->data[i] = 1.0;
  RealVolumeType::Pointer reach = t.projectForTest();
  const double scale = projectioncheck::rms(*model);
  const double* w = level.model->getWeight()->data;
  const uint8_t* selector = level.model->getSelector()->data;
  uint64_t rejected = 0;
  for (uint64_t c = 0; c < counts.size(); ++c) {
    // The offset is -0.5, so the error must be counts - (model - 0.5); the tolerance scales with
    // the projection's RMS.
    ASSERT_NEAR(error->data[c], counts.data[c] - model->data[c] + 0.5, 1e-12 * scale) << c;
    if (reach->data[c] > 0.0) {
      // Only reached cells are checked, since the sweep touches nothing else.
      ASSERT_EQ(selector[c], BraggRule::selected(error->data[c], w[c], 0.3)) << c;
      rejected += selector[c] == 0;
    }
  }
  // At least one rejection is required, so the selector check cannot pass with every cell
  // selected.
  EXPECT_GT(rejected, 0u);
}

}  // namespace

TEST_F(BFProjectionTest, SystemMatrixStepsOfTheLevel) {
  EXPECT_NEAR(level.sinogram->angles[0], -40.0 * M_PI / 180.0, 1e-15) << "radians, once";
  const std::vector<double> profile = readDoubles(level.dir.file("VoxelProfile.bin"));
  // One profile row per tilt, five here.
  EXPECT_EQ(profile.size(), 5u * level.params->voxelProfileSamples);
  EXPECT_EQ(h_t->name, "h_t");
  EXPECT_EQ(h_t->dims[1], 5u);
  EXPECT_TRUE(level.observer.contains(
      1, "Storing the response along Y-direction for each voxel line"));
  ASSERT_EQ(responses.size(), 6u);
  for (const AMatrixCol::Pointer& r : responses) EXPECT_GT(r->count, 0u);
  // Checks the column of voxel line z = 2, x = 5 (index 25) reaches the detector.
  EXPECT_GT(columns[2 * 10 + 5]->count, 0u);
}

// One voxel of value 1 with unit gains gives exactly the products of its
// column and slice response; the error sinogram and weights follow.
TEST_F(BFProjectionTest, SingleVoxelGivesProductsOfColumnAndResponse) {
  const Geometry& g = *geometry;
  const uint16_t z = 2, x = 6, y = 5;
  g.Object->zeroFill();
  // The object is stored with y fastest: index (z * Nx + x) * Ny + y.
  g.Object->data[(uint64_t(z) * g.Nx + x) * g.Ny + y] = 1.0;
  const std::map<uint64_t, double> expected = projectioncheck::singleVoxelCells(
      *columns[uint64_t(z) * g.Nx + x], *responses[y], level.sinogram->N_t);
  ASSERT_FALSE(expected.empty());
  RealVolumeType::Pointer estimate = project();
  for (uint64_t cell = 0; cell < estimate->size(); ++cell) {
    auto it = expected.find(cell);
    EXPECT_DOUBLE_EQ(estimate->data[cell], it == expected.end() ? 0.0 : it->second) << cell;
    // Counts are still all zero, so the error is 0 - estimate + 0.5.
    EXPECT_DOUBLE_EQ(lastError->data[cell], 0.0 - estimate->data[cell] + 0.5) << cell;
    EXPECT_DOUBLE_EQ(level.model->getWeight()->data[cell], 1.0) << "exp(-0), variance 1";
  }
  EXPECT_TRUE(level.observer.contains(4, "Starting Forward Projection"));
}

TEST_F(BFProjectionTest, GainsScaleAndThreadCountDoesNotChangeTheProjection) {
  RealVolumeType::Pointer parallel = project();
  RealVolumeType::Pointer serial;
  {
    // Limits TBB to one thread while `one` lives, giving a serial reference.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    serial = project();
  }
  const double scale = projectioncheck::rms(*serial);
  ASSERT_GT(scale, 0.0);
  EXPECT_LT(projectioncheck::maxRelativeDifference(*parallel, *serial, scale), 1e-12);

  for (uint16_t i = 0; i < 5; ++i) level.model->getGains()->data[i] = i == 3 ? 2.0 : 1.0;
  RealVolumeType::Pointer scaled = project();
  for (uint64_t c = 0; c < scaled->size(); ++c) {
    // Tilt is the slowest sinogram dimension, so cell c belongs to tilt c / (12 * 6); only tilt 3
    // is doubled.
    const double factor = c / (12 * 6) == 3 ? 2.0 : 1.0;
    ASSERT_NEAR(scaled->data[c], factor * serial->data[c], 1e-12 * scale) << c;
  }

  // The row task alone projects its row.
  RealVolumeType::Pointer rows = level.newVolume("rows");
  // One lock per tilt, five here; each z task runs at once through operator() and adds into `rows`
  // with the current gains, so the result must match `scaled`.
  EngineCore::ProjectionLocks locks(5);
  for (uint16_t z = 0; z < geometry->Nz; ++z)
    BFForwardProject(level.sinogram.get(), geometry.get(), &columns, &responses, rows,
                     level.model.get(), z, nullptr, &locks)();
  EXPECT_LT(projectioncheck::maxRelativeDifference(*rows, *scaled, scale), 1e-12);
}

TEST_F(BFProjectionTest, UpdatePassKeepsErrorsAndSelectorConsistent) {
  checkPassKeepsErrorsAndSelectorConsistent(*this, level, *geometry, 3);
}

TEST_F(BFStraddlingSlicesTest, UpdatePassKeepsErrorsAndSelectorConsistent) {
  checkPassKeepsErrorsAndSelectorConsistent(*this, level, *geometry, 3);
}
