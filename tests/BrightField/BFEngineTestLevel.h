#pragma once

// One resolution level of a small synthetic bright-field series for the
// engine tests: the counts are dose_v exp(-attenuation * projection) of an
// analytic specimen (exact line integrals), Poisson-distributed, with a few
// Bragg-like patches of cells much darker than the model, handed to the
// engine as a raw ".bin" sinogram (whose initialiser takes the record as
// prepared).

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BrightField/BFForwardModel.h"
#include "BrightField/BFReconstructionEngine.h"
#include "common/AdvancedParameters.h"
#include "engine/ForwardProjection.h"
#include "support/PhantomLevel.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

struct BFPhantomSpec {
  PhantomLevelSpec level;
  double dose = 2000.0;      // mean counts of an empty pixel
  double doseSpread = 0.1;   // tilt doses uniform in dose * (1 +- spread)
  double attenuation = 0.5;  // per unit of projected density
  int patches = 3;           // Bragg-like patches
  int patchSize = 2;         // cells along r and t
  double patchFactor = 0.2;  // their counts are scaled by it
  bool poisson = true;
};

class BFEngineTestLevel {
 public:
  explicit BFEngineTestLevel(const BFPhantomSpec& spec = BFPhantomSpec()) : m_Spec(spec) {
    inputs = std::make_shared<TomoInputs>();
    initializeBFTomoInputs(inputs);
    sinogram = std::make_shared<Sinogram>();
    initializeSinogram(sinogram);
    geometry = std::make_shared<Geometry>();
    initializeGeometry(geometry);
    params = std::make_shared<AdvancedParameters>();
    initializeBFAdvancedParameters(params);
    setUpPhantomInputs(*inputs, dir.path(), spec.level);
    inputs->braggSelectorFile = dir.path() + "/BraggSelector.mrc";
    inputs->reconstructedOutputFile = dir.path() + "/ReconstructedObject.bin";

    specimen = phantomSpecimen(spec.level);
    fillSinogram();

    model = BFForwardModel::create();
    model->setAdvancedParameters(params);
    model->setTomoInputs(inputs);
    model->setTargetGain(spec.attenuation);
    model->setDefaultOffset(-std::log(spec.dose));
    model->setUseDefaultOffset(true);
    model->setDefaultVariance(1.0);
    model->setBraggT(3.0);
    model->setBraggDelta(0.5);
    model->addObserver(&observer);

    engine = BFReconstructionEngine::create();
    engine->setTomoInputs(inputs);
    engine->setSinogram(sinogram);
    engine->setGeometry(geometry);
    engine->setAdvancedParameters(params);
    engine->setForwardModel(model);
    engine->setVerbose(false);
    engine->setVeryVerbose(false);
    engine->addObserver(&observer);
    engine->setRandomSeed(12345);
  }

  std::vector<double> truthVolume(int n = 4) const {
    return phantomTruthVolume(specimen, *geometry, *inputs, n);
  }

  // sqrt(sum (x - truth)^2 / sum truth^2) over the whole volume.
  double nrmse() const { return phantomNrmse(specimen, *geometry, *inputs); }

  // The error sinogram of the current volume recomputed from scratch:
  // e = y - g[tilt] (A x) - mu[tilt].
  RealVolumeType::Pointer errorFromScratch() {
    BFReconstructionEngine::LevelData& d = engine->getLevelData();
    const uint64_t dims[3] = {sinogram->N_theta, sinogram->N_r, sinogram->N_t};
    RealVolumeType::Pointer e = RealVolumeType::create(dims, "error from scratch");
    e->zeroFill();
    const EngineCore::ProjectionInputs in{*geometry, sinogram->N_r, d.columns, d.voxelLineResponses,
                                          model->getGains()->data};
    EngineCore::forwardProject(in, *e, nullptr);
    const uint64_t perTilt = static_cast<uint64_t>(sinogram->N_r) * sinogram->N_t;
    for (uint64_t c = 0; c < e->size(); ++c)
      e->data[c] = sinogram->counts->data[c] - e->data[c] - model->getOffsets()->data[c / perTilt];
    return e;
  }

  bool inPatch(uint64_t cell) const {
    const uint64_t nR = sinogram->N_r, nT = sinogram->N_t;
    return phantom::inBraggPatch(patches, static_cast<int>(cell / (nR * nT)),
                                 static_cast<int>(cell / nT % nR), static_cast<int>(cell % nT));
  }

  TempDir dir;
  TomoInputs::Pointer inputs;
  Sinogram::Pointer sinogram;
  Geometry::Pointer geometry;
  AdvancedParameters::Pointer params;
  BFForwardModel::Pointer model;
  BFReconstructionEngine::Pointer engine;
  RecordingObserver observer;
  phantom::Phantom specimen;
  std::vector<phantom::BraggPatch> patches;
  std::vector<double> doses;

 private:
  void fillSinogram() {
    const BFPhantomSpec& spec = m_Spec;
    const uint16_t views = preparePhantomSinogram(spec.level, *sinogram);
    std::mt19937 random(spec.level.seed);
    doses = phantom::tiltDoses(views, spec.dose, spec.doseSpread, random);
    patches = phantom::braggPatches(spec.patches, views, sinogram->N_r, sinogram->N_t,
                                    spec.patchSize, spec.level.seed);
    forEachPhantomPixel(
        spec.level, specimen, *sinogram, [&](uint16_t v, uint16_t r, uint16_t t, double p) {
          const double mean =
              phantom::brightFieldMean(p, doses[v], spec.attenuation,
                                       phantom::inBraggPatch(patches, v, r, t), spec.patchFactor);
          if (!spec.poisson) return mean;
          return static_cast<double>(std::poisson_distribution<int64_t>(mean)(random));
        });
  }

  BFPhantomSpec m_Spec;
};
