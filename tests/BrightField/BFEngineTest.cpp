// The bright-field engine: the run of one level on a synthetic phantom, the
// Bragg schedule, the selection of the lines of a pass, the stop test, race
// freedom of the parallel passes and the failures of a run.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BrightField/BFEngineTestLevel.h"
#include "BrightField/BraggRule.h"
#include "common/Parallel.h"

namespace {

bool exists(const std::string& path) {
  std::ifstream in(path);
  return in.good();
}

// sqrt(sum e^2 W) over the cells in use.
double weightedError(BFEngineTestLevel& level) {
  const RealVolumeType& e = *level.engine->getLevelData().errorSino;
  const RealVolumeType& w = *level.model->getWeight();
  double sum = 0.0;
  for (uint64_t c = 0; c < e.size(); ++c) sum += e.data[c] * e.data[c] * w.data[c];
  return std::sqrt(sum);
}

// Sees the progress message that starts every pass, and prints nothing.
struct PassObserver : Observer {
  virtual void passStarts(const std::string& message) = 0;
  void pipelineProgressMessage(const std::string& m, int) override {
    if (m.rfind("Outer Iteration: ", 0) == 0) passStarts(m);
  }
  void pipelineMessage(const std::string&) override {}
  void pipelineMessage(const char*) override {}
  void pipelineProgressMessage(const char*, int) override {}
};

BFPhantomSpec smallSpec() {
  BFPhantomSpec spec;
  spec.level.columns = 32;
  spec.level.slices = 4;
  spec.level.thickness = 8.0;
  spec.level.tiltMin = -70.0;
  spec.level.tiltMax = 70.0;
  spec.level.tiltStep = 5.0;
  spec.level.subpixels = 2;
  return spec;
}

// The full run of a level: the volume approaches the phantom (the NRMSE
// bound is 0.40; seeds 1 to 8 of the series measured 0.27 to 0.31 here),
// the weighted error falls from the projection of the empty volume to the
// end, the Bragg patches end rejected while more than 99 % of the other
// usable cells stay selected, and every output is there.
TEST(BFEngineRun, PhantomConvergesAndRejectsItsBraggPatches) {
  for (unsigned seed : {7u, 3u}) {
    BFPhantomSpec spec = smallSpec();
    spec.level.seed = seed;
    BFEngineTestLevel level(spec);
    TomoInputs& in = *level.inputs;
    in.NumIter = 400;
    in.NumOuterIter = 40;
    in.StopThreshold = 1e-12;
    in.SigmaX = 0.1;
    in.mrcOutputFile = level.dir.path() + "/vol.rec";
    in.vtkOutputFile = level.dir.path() + "/vol.vtk";
    in.avizoOutputFile = level.dir.path() + "/vol.am";
    in.gainsOutputFile = level.dir.path() + "/FinalGainParameters.bin";
    in.offsetsOutputFile = level.dir.path() + "/FinalOffsetParameters.bin";
    in.varianceOutputFile = level.dir.path() + "/FinalVariances.bin";
    ASSERT_EQ(level.engine->prepareLevel(), 0);
    const double initialError = weightedError(level);
    ASSERT_TRUE(level.engine->iterate());
    const double finalError = weightedError(level);
    ASSERT_TRUE(level.engine->writeResults());
    ASSERT_EQ(level.engine->getErrorCondition(), 0);
    EXPECT_LT(finalError, 0.2 * initialError);
    const RealVolumeType& x = *level.geometry->Object;
    for (uint64_t i = 0; i < x.size(); ++i)
      ASSERT_TRUE(std::isfinite(x.data[i]) && x.data[i] >= 0.0) << i;
    EXPECT_LT(level.nrmse(), 0.40) << "seed " << seed;

    const UInt8Array3Type& selector = *level.model->getSelector();
    const RealVolumeType& weight = *level.model->getWeight();
    uint64_t patchCells = 0, patchRejected = 0, others = 0, othersKept = 0;
    for (uint64_t c = 0; c < selector.size(); ++c) {
      if (level.inPatch(c)) {
        ++patchCells;
        patchRejected += selector.data[c] == 0;
      } else if (weight.data[c] > 0.0) {
        ++others;
        othersKept += selector.data[c] == 1;
      }
    }
    EXPECT_GT(patchCells, 0u);
    EXPECT_EQ(patchRejected, patchCells) << "seed " << seed;
    EXPECT_GT(static_cast<double>(othersKept), 0.99 * static_cast<double>(others));

    for (const std::string& file :
         {in.mrcOutputFile, in.vtkOutputFile, in.avizoOutputFile, in.braggSelectorFile,
          in.gainsOutputFile, in.offsetsOutputFile, in.varianceOutputFile,
          level.dir.path() + "/ReconstructedObject.bin",
          level.dir.path() + "/ReconstructedSinogram.bin"})
      EXPECT_TRUE(exists(file)) << file;
    EXPECT_TRUE(level.observer.contains(kReportProgressMessage, "Reconstruction Complete"));
  }
}

// After several parallel passes, homogeneous and non-homogeneous, the error
// sinogram and the selector the passes kept up to date equal those
// recomputed from the volume. Rows aligned with the voxel slices (each
// task's own rows) and rows that adjacent slices share (cells updated by two
// tasks at once).
TEST(BFEnginePasses, ErrorSinogramAndSelectorStayExactUnderParallelPasses) {
  for (double rowPitch : {0.0, 0.6}) {
    BFPhantomSpec spec = smallSpec();
    spec.level.rowPitch = rowPitch;
    spec.level.slices = rowPitch > 0.0 ? 9 : 6;
    BFEngineTestLevel level(spec);
    level.inputs->NumIter = 1;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 4);
    ASSERT_EQ(level.engine->prepareLevel(), 0);
    BFReconstructionEngine::LevelData& d = level.engine->getLevelData();
    level.model->updateSelector(level.sinogram, d.errorSino);
    for (uint32_t pass = 0; pass < 6; ++pass) {
      if (pass % 2 == 0) level.engine->setVoxelUpdateList(d.fullVoxelList);
      level.engine->updateVoxels(0, static_cast<int16_t>(pass), d.columns, d.errorSino,
                                 d.voxelLineResponses, d.prior, d.magnitudeMap,
                                 d.filteredMagnitudeMap, d.roiMask, d.visitCount, 0.0, pass);
    }
    EXPECT_EQ(level.engine->getLastPassTaskCount(),
              std::min<int>(tyq::schedulerThreadCount(), level.geometry->Ny));
    const RealVolumeType::Pointer scratch = level.errorFromScratch();
    const RealVolumeType& e = *d.errorSino;
    const RealVolumeType& w = *level.model->getWeight();
    const UInt8Array3Type& selector = *level.model->getSelector();
    const double T = level.model->getBraggT();
    double worst = 0.0;
    uint64_t wrongSelector = 0, rejected = 0;
    for (uint64_t c = 0; c < e.size(); ++c) {
      worst = std::max(worst, std::fabs(e.data[c] - scratch->data[c]));
      const double margin = T * T - scratch->data[c] * scratch->data[c] * w.data[c];
      if (std::fabs(margin) > 1e-9 * T * T)
        wrongSelector += selector.data[c] != BraggRule::selected(scratch->data[c], w.data[c], T);
      rejected += selector.data[c] == 0;
    }
    EXPECT_LT(worst, 1e-9) << "row pitch " << rowPitch;
    EXPECT_EQ(wrongSelector, 0u) << "row pitch " << rowPitch;
    EXPECT_GT(rejected, 0u);  // the patches, at least
  }
}

// Where every selector of a task's rows follows the rule from the current
// errors and weights, the task evaluates the rule instead of keeping the
// selectors. The passes then give the same bits as passes that keep them:
// a stale selector in each detector row (on a cell of weight 0, where it
// changes no sum) makes the one task of a single-threaded pass keep them.
TEST(BFEnginePasses, DerivedSelectorsGiveTheBitsOfKeptOnes) {
  struct Run {
    std::vector<double> volume, error;
    std::vector<uint8_t> selector;
    size_t planted;
  };
  auto run = [](bool stale) {
    BFEngineTestLevel level(smallSpec());
    level.inputs->NumIter = 1;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(level.engine->prepareLevel(), 0);
    BFReconstructionEngine::LevelData& d = level.engine->getLevelData();
    RealVolumeType& w = *level.model->getWeight();
    UInt8Array3Type& selector = *level.model->getSelector();
    level.model->updateSelector(level.sinogram, d.errorSino);
    for (uint32_t t = 0; t < level.sinogram->N_t; ++t) {
      w.data[t] = 0.0;  // view 0, column 0, row t
      selector.data[t] = stale ? 0 : 1;
    }
    for (uint32_t pass = 0; pass < 4; ++pass) {
      if (pass % 2 == 0) level.engine->setVoxelUpdateList(d.fullVoxelList);
      level.engine->updateVoxels(0, static_cast<int16_t>(pass), d.columns, d.errorSino,
                                 d.voxelLineResponses, d.prior, d.magnitudeMap,
                                 d.filteredMagnitudeMap, d.roiMask, d.visitCount, 0.0, pass);
    }
    const Geometry& g = *level.geometry;
    Run r{std::vector<double>(g.Object->data, g.Object->data + g.Object->size()),
          std::vector<double>(d.errorSino->data, d.errorSino->data + d.errorSino->size()),
          std::vector<uint8_t>(selector.data, selector.data + selector.size()),
          level.sinogram->N_t};
    return r;
  };
  const Run derived = run(false);
  const Run kept = run(true);
  ASSERT_EQ(derived.volume.size(), kept.volume.size());
  EXPECT_EQ(std::memcmp(derived.volume.data(), kept.volume.data(),
                        derived.volume.size() * sizeof(double)),
            0);
  EXPECT_EQ(std::memcmp(derived.error.data(), kept.error.data(),
                        derived.error.size() * sizeof(double)),
            0);
  size_t rejected = 0, differing = 0;
  for (size_t c = 0; c < derived.selector.size(); ++c) {
    rejected += derived.selector[c] == 0;
    // A planted cell stays stale where no updated voxel reaches it.
    if (c >= kept.planted) differing += derived.selector[c] != kept.selector[c];
  }
  EXPECT_GT(rejected, 0u);
  EXPECT_EQ(differing, 0u);
  EXPECT_NE(derived.volume, std::vector<double>(derived.volume.size(), 0.0));
}

// The Bragg threshold is 5e10 in every pass of the first outer iteration of
// a level with several inner passes, then the user's; homogeneous and
// non-homogeneous passes alternate; an intermediate volume follows every
// twentieth pass. When the stop test ends the first outer iteration early,
// the later passes still use the user's threshold. With one inner pass
// rejection is on from the first pass.
TEST(BFEngineSchedule, BraggThresholdPassKindsAndIntermediateFiles) {
  struct Case {
    double stopThreshold;
    int16_t numIter;
    int firstIterationPasses;
    bool heldOff;  // rejection off during the first outer iteration
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {1e-12, 45, 45, true, {"0_19_ReconstructedVolume.rec", "0_39_ReconstructedVolume.rec"}},
      {1e9, 45, 21, true, {"0_19_ReconstructedVolume.rec"}},
      {1e-12, 1, 1, false, {}},
  };
  for (const Case& c : cases) {
    BFEngineTestLevel level(smallSpec());
    level.inputs->NumIter = c.numIter;
    level.inputs->NumOuterIter = 3;
    level.inputs->StopThreshold = c.stopThreshold;
    level.engine->setVerbose(true);
    struct ThresholdObserver : PassObserver {
      BFForwardModel* model = nullptr;
      std::vector<std::pair<std::string, double>> passes;
      void passStarts(const std::string& m) override { passes.emplace_back(m, model->getBraggT()); }
    } thresholds;
    thresholds.model = level.model.get();
    level.engine->addObserver(&thresholds);
    testing::internal::CaptureStdout();
    level.engine->execute();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(level.engine->getErrorCondition(), 0);

    ASSERT_EQ(thresholds.passes.size(), static_cast<size_t>(c.firstIterationPasses + 2));
    for (size_t k = 0; k < thresholds.passes.size(); ++k) {
      const bool off = c.heldOff && static_cast<int>(k) < c.firstIterationPasses;
      EXPECT_EQ(thresholds.passes[k].second, off ? 5e10 : 3.0) << thresholds.passes[k].first;
    }
    EXPECT_EQ(level.model->getBraggT(), 3.0);

    std::vector<bool> homogeneous;
    for (size_t at = printed.find("omogenous update of voxels"); at != std::string::npos;
         at = printed.find("omogenous update of voxels", at + 1))
      homogeneous.push_back(printed.compare(at - 5, 5, "Non H") != 0);
    ASSERT_EQ(homogeneous.size(), thresholds.passes.size());
    for (size_t k = 0; k < homogeneous.size(); ++k) EXPECT_EQ(homogeneous[k], k % 2 == 0) << k;

    std::vector<std::string> expected;
    for (const std::string& file : c.files) expected.push_back(level.dir.path() + "/" + file);
    EXPECT_EQ(level.observer.messagesOfKind(kReportIntermediateOutput), expected);
    EXPECT_EQ(level.inputs->tempFiles, expected);
    for (const std::string& path : expected) EXPECT_TRUE(exists(path)) << path;
    EXPECT_EQ(level.inputs->NumIter, 1);
  }
}

// The homogeneous passes take the randomised list in twentieths, the last
// chunk all the rest; with fewer than 20 lines the first 19 chunks are empty.
TEST(BFEngineSelection, HomogeneousChunksCoverTheListOnce) {
  struct Case {
    int32_t n;
    uint32_t index;
    int32_t start, count;
  };
  const Case cases[] = {{1013, 0, 0, 50},  {1013, 18, 900, 50}, {1013, 19, 950, 63},
                        {1013, 20, 0, 50}, {12, 0, 0, 0},       {12, 18, 0, 0},
                        {12, 19, 0, 12}};
  for (const Case& c : cases) {
    int32_t start = -1, count = -1;
    BFReconstructionEngine::homogeneousChunk(c.n, c.index, start, count);
    EXPECT_EQ(start, c.start) << c.n << " " << c.index;
    EXPECT_EQ(count, c.count) << c.n << " " << c.index;
  }
}

// A level with a small map for the selection functions.
struct SelectionFixture {
  explicit SelectionFixture(uint16_t nz, uint16_t nx)
      : inputs(new TomoInputs), geometry(new Geometry), params(new AdvancedParameters) {
    initializeBFAdvancedParameters(params);
    geometry->Nz = nz;
    geometry->Nx = nx;
    geometry->Ny = 1;
    engine = BFReconstructionEngine::create();
    engine->setTomoInputs(inputs);
    engine->setGeometry(geometry);
    engine->setAdvancedParameters(params);
    engine->setVerbose(false);
    engine->setVeryVerbose(false);
    engine->setRandomSeed(99);
    const uint64_t dims[2] = {nz, nx};
    map = RealArray2Type::create(dims, "map");
    map->zeroFill();
    filtered = RealArray2Type::create(dims, "filtered");
    mask = UInt8Array2Type::create(dims, "mask");
    mask->zeroFill();
  }
  uint64_t lines() const { return map->size(); }
  TomoInputs::Pointer inputs;
  Geometry::Pointer geometry;
  AdvancedParameters::Pointer params;
  BFReconstructionEngine::Pointer engine;
  RealArray2Type::Pointer map;
  RealArray2Type::Pointer filtered;
  UInt8Array2Type::Pointer mask;
};

// The threshold stands at sorted position n - n/20 and the list takes the
// lines strictly above it; ties at the threshold are not taken; fewer than
// 20 lines are all taken; a map of nearly all equal values is quick.
TEST(BFEngineSelection, NonHomogeneousThresholdAndList) {
  struct Case {
    const char* name;
    uint16_t nz, nx;
    int topEqual;  // this many largest values equal; 0: all distinct
    double expectedThreshold;
    int expectedCount;
  };
  const Case cases[] = {
      {"distinct", 10, 100, 0, 950.0, 49},
      {"60 largest tied", 10, 100, 60, 940.0, 0},
      {"all equal", 10, 100, 1000, 0.0, 0},
      {"fewer than 20 lines", 3, 4, 0, -INFINITY, 12},
      {"large map of zeros", 128, 256, 32765, 0.0, 3},
  };
  for (const Case& c : cases) {
    SelectionFixture f(c.nz, c.nx);
    const int n = static_cast<int>(f.lines());
    std::vector<double> values(n);
    for (int i = 0; i < n; ++i) values[i] = i;
    if (c.topEqual > 0 && c.topEqual < n)
      for (int i = n - c.topEqual; i < n; ++i) values[i] = n - c.topEqual;
    if (c.topEqual == n) std::fill(values.begin(), values.end(), 0.0);
    if (c.topEqual == 32765) {
      std::fill(values.begin(), values.end(), 0.0);
      values[5] = 1.0, values[600] = 2.0, values[9000] = 3.0;
    }
    std::mt19937 shuffle(5);
    std::shuffle(values.begin(), values.end(), shuffle);
    std::copy(values.begin(), values.end(), f.filtered->data);
    const double threshold = f.engine->SetNonHomThreshold(f.filtered);
    EXPECT_EQ(threshold, c.expectedThreshold) << c.name;
    const VoxelUpdateList::Pointer list = f.engine->buildNonHomogeneousList(threshold, f.filtered);
    EXPECT_EQ(list->getElementCount(), c.expectedCount) << c.name;
    for (int32_t i = 0; i < list->getElementCount(); ++i)
      EXPECT_GT(f.filtered->data[list->getZ(i) * c.nx + list->getX(i)], threshold) << c.name;
  }
}

TEST(BFEngineSelection, MagnitudeMapSmoothingLeavesOutTermsBeyondTheBorders) {
  SelectionFixture f(7, 7);
  const double* kernel = f.engine->getSmoothingKernel();
  f.map->data[3 * 7 + 3] = 1.0;
  f.engine->filterMagnitudeMap(f.map, f.filtered);
  for (int z = 0; z < 7; ++z)
    for (int x = 0; x < 7; ++x) {
      const bool inside = std::abs(z - 3) <= 2 && std::abs(x - 3) <= 2;
      EXPECT_DOUBLE_EQ(f.filtered->data[z * 7 + x],
                       inside ? kernel[(3 - z + 2) * 5 + (3 - x + 2)] : 0.0);
    }
  f.map->zeroFill();
  f.map->data[0] = 2.0;
  f.engine->filterMagnitudeMap(f.map, f.filtered);
  EXPECT_DOUBLE_EQ(f.filtered->data[0], 2.0 * 0.1993);
  EXPECT_DOUBLE_EQ(f.filtered->data[1], 2.0 * 0.1076);
  EXPECT_DOUBLE_EQ(f.filtered->data[2 * 7 + 2], 2.0 * 0.0013);
  EXPECT_DOUBLE_EQ(f.filtered->data[3 * 7 + 3], 0.0);
}

// The stop test runs at positive multiples of 20 passes with a positive
// previous sum; it fires when the region's change over that sum falls below
// the threshold, which is then scaled by the factor.
TEST(BFEngineSelection, StopTestEveryTwentiethPass) {
  struct Case {
    uint32_t pass;
    double previous;
    double change;
    bool goOn;
  };
  const Case cases[] = {
      {20, 10.0, 0.01, false}, {40, 10.0, 0.01, false}, {19, 10.0, 0.01, true},
      {0, 10.0, 0.01, true},   {20, 0.0, 0.01, true},   {20, 10.0, 1.0, true},
  };
  for (const Case& c : cases) {
    SelectionFixture f(2, 3);
    f.params->stopThresholdFactor = 2;
    f.inputs->StopThreshold = 0.01;
    f.mask->data[1] = 1;
    f.map->data[1] = c.change;
    f.map->data[2] = 100.0;  // outside the region
    EXPECT_EQ(f.engine->checkStoppingCriterion(f.map, f.mask, c.previous, c.pass), c.goOn)
        << c.pass << " " << c.previous << " " << c.change;
    EXPECT_EQ(f.inputs->StopThreshold, c.goOn ? 0.01 : 0.02);
  }
}

// A run that cannot start ends with its error condition and writes no
// result; a final file that cannot be written makes the run fail after the
// other outputs.
TEST(BFEngineFailures, RunsThatFailReportAndWriteNoResult) {
  struct Case {
    const char* name;
    int expected;
    const char* message;
  };
  const Case cases[] = {
      {"no forward model", -1, "Error: The forward model was not set."},
      {"no geometry", -1, "Error: The Geometry Structure was NULL."},
      {"sinogram without views", -1, "Error: The Sinogram holds no data."},
      {"sinogram without pixels", -1, "Error: The Sinogram holds no data."},
      {"volume without voxels", -1, "the volume would be"},
      {"detector response not writable", -3, "Error writing detector response to file."},
      {"mrc initial volume", -1, "We are not dealing with mrc volume files."},
      {"other initial volume", -1, "Could not find a compatible reader"},
      {"cancelled", -999, ""},
      {"final file unwritable", -1, ""},
  };
  for (const Case& c : cases) {
    BFEngineTestLevel level(smallSpec());
    TomoInputs& in = *level.inputs;
    in.NumIter = 2;
    in.NumOuterIter = 2;
    in.mrcOutputFile = level.dir.path() + "/vol.rec";
    const std::string name = c.name;
    if (name == "no forward model") level.engine->setForwardModel(BFForwardModel::Pointer());
    if (name == "no geometry") level.engine->setGeometry(Geometry::Pointer());
    if (name == "sinogram without views") level.sinogram->N_theta = 0;
    if (name == "sinogram without pixels") level.sinogram->N_t = 0;
    if (name == "volume without voxels") in.LengthZ = 1e-9;
    if (name == "detector response not writable") in.tempDir = level.dir.path() + "/missing";
    if (name == "mrc initial volume") in.initialReconFile = level.dir.path() + "/start.mrc";
    if (name == "other initial volume") in.initialReconFile = level.dir.path() + "/start.tif";
    if (name == "cancelled") level.engine->setCancel(true);
    if (name == "final file unwritable") in.mrcOutputFile = level.dir.path() + "/missing/vol.rec";
    level.engine->execute();
    EXPECT_EQ(level.engine->getErrorCondition(), c.expected) << c.name;
    if (c.message[0] != '\0') {
      EXPECT_TRUE(level.observer.contains(kReportError, c.message)) << c.name;
    }
    EXPECT_FALSE(exists(in.mrcOutputFile)) << c.name;
    EXPECT_FALSE(level.observer.contains(kReportProgressMessage, "Reconstruction Complete"))
        << c.name;
    // No run leaves a selector: the one whose final file failed wrote it,
    // but the selector of the finest level goes in place with the volume
    // files or not at all (before the mend it was there beside no volume).
    EXPECT_FALSE(exists(in.braggSelectorFile)) << c.name;
  }
}

// A cancel during the passes lets the pass in progress finish, then the run
// ends with -999 and writes no result.
TEST(BFEngineFailures, CancelDuringThePassesEndsAfterThePassInProgress) {
  BFEngineTestLevel level(smallSpec());
  level.inputs->NumIter = 30;
  level.inputs->mrcOutputFile = level.dir.path() + "/vol.rec";
  struct CancelAtThirdPass : PassObserver {
    BFReconstructionEngine* engine = nullptr;
    int passes = 0;
    void passStarts(const std::string&) override {
      if (++passes == 3) engine->setCancel(true);
    }
  } canceller;
  canceller.engine = level.engine.get();
  level.engine->addObserver(&canceller);
  level.engine->execute();
  EXPECT_EQ(level.engine->getErrorCondition(), -999);
  EXPECT_EQ(canceller.passes, 3);
  EXPECT_FALSE(exists(level.inputs->mrcOutputFile));
  EXPECT_FALSE(exists(level.inputs->braggSelectorFile));
  EXPECT_FALSE(exists(level.dir.path() + "/ReconstructedObject.bin"));
}

}  // namespace
