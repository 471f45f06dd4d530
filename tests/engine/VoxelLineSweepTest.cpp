// The engine core's voxel-line sweep under data-term policies other than the
// HAADF one: the loop must give a term that reads cells in the global layout
// the same result as the plain term on private blocks, and must hand a term
// that tracks cells (as a Bragg selector does) every cell it corrected.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "HAADF/EngineTestLevel.h"
#include "engine/VoxelLinePass.h"
#include "engine/VoxelLineSweep.h"

namespace {

// The plain term, but read in the global layout (no private blocks, no
// vectorised row sweeps).
struct GlobalPlainTerm : EngineCore::PlainDataTerm {
  static constexpr bool kPlainCells = false;
};

// The plain term that counts, per cell, how often the sweep reported it
// corrected, and checks that the value it is told is the cell's value.
struct TrackingTerm : EngineCore::PlainDataTerm {
  static constexpr bool kPlainCells = false;
  static constexpr bool kCorrectUnchanged = true;
  void corrected(uint64_t cell, double e, bool) const {
    ++(*touched)[cell];
    if (e != errorSino[cell]) ++*mismatches;
  }
  std::vector<int>* touched;
  const double* errorSino;
  int* mismatches;
};

// One level prepared once per case; the sweep of one share over every line.
struct SweepCase {
  explicit SweepCase(double rowPitch) {
    PhantomLevelSpec spec;
    spec.slices = 6;
    spec.rowPitch = rowPitch;
    spec.noiseSigma = 0.01;
    level.reset(new EngineTestLevel(spec));
    level->inputs->useDefaultOffset = true;
    EXPECT_EQ(level->engine->prepareLevel(), 0);
  }

  template <class Term>
  void sweep(const Term& term, std::vector<double>* lineChange = nullptr) {
    EngineTestLevel& l = *level;
    HAADF_ReconstructionEngine::LevelData& d = l.engine->getLevelData();
    const std::vector<uint16_t> counts = EngineCore::dealSlices(l.geometry->Ny, 1);
    EngineCore::PassLayout layout;
    layout.nTheta = l.sinogram->N_theta;
    layout.nR = l.sinogram->N_r;
    layout.nT = l.sinogram->N_t;
    layout.privateBlocks = Term::kPlainCells;
    EngineCore::PassTables pass;
    EngineCore::preparePass(pass, d.columns, d.voxelLineResponses, counts,
                            l.model->getGains()->data, layout, blocks);
    EngineCore::SweepInputs in;
    in.pass = &pass;
    in.yEnd = l.geometry->Ny;
    in.geometry = l.geometry.get();
    in.nTheta = layout.nTheta;
    in.nR = layout.nR;
    in.nT = layout.nT;
    in.errorSino = d.errorSino->data;
    in.weight = d.weight->data;
    in.responses = &d.voxelLineResponses;
    in.mask = d.mask->data;
    in.prior = &l.engine->getPrior();
    std::vector<uint32_t> order(pass.lines.size());
    std::iota(order.rbegin(), order.rend(), 0u);  // every line, last first
    EngineCore::VoxelLineSweep<Term> lines(in, term);
    lines.run(order.data(), order.size(), lineChange ? lineChange->data() : nullptr);
    updates = lines.updates();
  }

  std::vector<double> state() const {
    HAADF_ReconstructionEngine::LevelData& d = level->engine->getLevelData();
    std::vector<double> all(level->geometry->Object->data,
                            level->geometry->Object->data + level->geometry->Object->size());
    all.insert(all.end(), d.errorSino->data, d.errorSino->data + d.errorSino->size());
    return all;
  }

  std::unique_ptr<EngineTestLevel> level;
  tyq::LargeBlock blocks;
  uint64_t updates = 0;
};

}  // namespace

// Rows of one slice only (voxel-aligned rows: lines updated jointly) and rows
// shared by adjacent slices (voxel by voxel): the same bits either way.
TEST(VoxelLineSweep, GlobalLayoutGivesThePlainResult) {
  for (double pitch : {0.0, 0.7}) {
    SCOPED_TRACE(pitch);
    SweepCase plain(pitch), global(pitch);
    plain.sweep(EngineCore::PlainDataTerm());
    global.sweep(GlobalPlainTerm());
    EXPECT_GT(plain.updates, 0u);
    EXPECT_EQ(plain.updates, global.updates);
    const std::vector<double> a = plain.state(), b = global.state();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
  }
}

// Every cell that an updated voxel reaches is reported once per voxel, with
// its corrected value, also when the voxel kept its value; the line changes
// add up to the change of the volume.
TEST(VoxelLineSweep, TrackingTermSeesEveryCorrectedCell) {
  for (double pitch : {0.0, 0.7}) {
    SCOPED_TRACE(pitch);
    SweepCase c(pitch);
    EngineTestLevel& l = *c.level;
    HAADF_ReconstructionEngine::LevelData& d = l.engine->getLevelData();
    // Cells each voxel reaches: its column entries times its slice's rows.
    std::vector<int> expected(d.errorSino->size(), 0);
    const uint16_t nx = l.geometry->Nx, ny = l.geometry->Ny;
    for (size_t k = 0; k < d.columns.size(); ++k) {
      const AMatrixCol& column = *d.columns[k];
      for (uint16_t y = 0; y < ny; ++y) {
        const AMatrixCol& response = *d.voxelLineResponses[y];
        for (uint32_t e = 0; e < column.count; ++e)
          for (uint32_t i = 0; i < response.count; ++i)
            ++expected[static_cast<uint64_t>(column.indexPtr[e]) * l.sinogram->N_t +
                       response.indexPtr[i]];
      }
    }
    const std::vector<double> before(l.geometry->Object->data,
                                     l.geometry->Object->data + l.geometry->Object->size());
    std::vector<int> touched(d.errorSino->size(), 0);
    int mismatches = 0;
    TrackingTerm term;
    term.touched = &touched;
    term.errorSino = d.errorSino->data;
    term.mismatches = &mismatches;
    std::vector<double> lineChange(d.columns.size(), -1.0);
    c.sweep(term, &lineChange);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(touched, expected);  // the first pass of a level skips no voxel
    for (size_t k = 0; k < d.columns.size(); ++k) {
      double sum = 0.0;
      for (uint16_t y = 0; y < ny; ++y)
        sum += std::fabs(l.geometry->Object->data[k * ny + y] - before[k * ny + y]);
      ASSERT_NEAR(lineChange[k], sum, 1e-12 * (1.0 + sum)) << k % nx << " " << k / nx;
    }
  }
}
