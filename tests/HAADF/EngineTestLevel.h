/*
 * Builds one in-memory resolution level of a synthetic HAADF series and wires a forward model and
 * a reconstruction engine to the same input, sinogram, geometry and parameter records. The
 * constructor fills the records first: phantom inputs inside the temporary folder, then the
 * specimen, then the sinogram counts. Only after that are the model and the engine created and
 * pointed at them. The true gains and offsets are kept beside the records so tests can compare the
 * estimates against them, and a single observer collects the reports of both model and engine.
 */
#pragma once

// One resolution level of a small synthetic HAADF series, set up in memory
// for the engine tests (support/PhantomLevel.h): counts gain[v] p + offset[v]
// of the exact projections p, with Gaussian noise on request.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "HAADF/HAADF_ForwardModel.h"
#include "HAADF/HAADF_ReconstructionEngine.h"
#include "common/AdvancedParameters.h"
#include "common/TomoRecords.h"
#include "support/PhantomLevel.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

class EngineTestLevel {
 public:
  explicit EngineTestLevel(const PhantomLevelSpec& spec = PhantomLevelSpec()) : m_Spec(spec) {
    inputs = std::make_shared<TomoInputs>();
    initializeTomoInputs(inputs);
    sinogram = std::make_shared<Sinogram>();
    initializeSinogram(sinogram);
    geometry = std::make_shared<Geometry>();
    initializeGeometry(geometry);
    params = std::make_shared<AdvancedParameters>();
    initializeAdvancedParameters(params);

    // Inputs are set up before the sinogram so that every file the level names lands inside the
    // temporary folder.
    setUpPhantomInputs(*inputs, dir.path(), spec);

    specimen = phantomSpecimen(spec);
    // Must follow the specimen line, because the counts are computed from the specimen.
    fillSinogram();

    model = HAADF_ForwardModel::create();
    model->setAdvancedParameters(params);
    model->setTomoInputs(inputs);
    model->setSinogram(sinogram);
    model->setGeometry(geometry);
    model->addObserver(&observer);
    resetNuisanceParameters(model);

    engine = HAADF_ReconstructionEngine::create();
    engine->setTomoInputs(inputs);
    engine->setSinogram(sinogram);
    engine->setGeometry(geometry);
    engine->setAdvancedParameters(params);
    engine->setForwardModel(model);
    engine->setVerbose(false);
    engine->setVeryVerbose(false);
    // The same observer as the model's, so one record holds the reports of both.
    engine->addObserver(&observer);
    engine->setVisitOrderSeed(12345);
  }

  int views() const { return static_cast<int>(trueGains.size()); }

  // Ground truth on the engine's grid (after its set-up), [Nz][Nx][Ny].
  std::vector<double> truthVolume(int n = 4) const {
    return phantomTruthVolume(specimen, *geometry, *inputs, n);
  }

  // sqrt(sum (x - truth)^2 / sum truth^2) over the whole volume.
  double nrmse() const { return phantomNrmse(specimen, *geometry, *inputs); }

  // g[v] (A x)[v][r][t] of the current volume, projected afresh.
  RealVolumeType::Pointer projectVolume() {
    HAADF_ReconstructionEngine::LevelData& d = engine->getLevelData();
    // Shaped like the sinogram, N_theta x N_r x N_t, so each index lines up with the same count in
    // sinogram->counts.
    uint64_t dims[3] = {sinogram->N_theta, sinogram->N_r, sinogram->N_t};
    RealVolumeType::Pointer projection = RealVolumeType::create(dims, "projection");
    projection->zeroFill();
    engine->forwardProject(projection, d.columns, d.voxelLineResponses);
    return projection;
  }

  static double norm(const RealVolumeType& a) {
    double s = 0.0;
    for (uint64_t i = 0; i < a.size(); ++i) s += a.data[i] * a.data[i];
    return std::sqrt(s);
  }

  TempDir dir;
  TomoInputs::Pointer inputs;
  Sinogram::Pointer sinogram;
  Geometry::Pointer geometry;
  AdvancedParameters::Pointer params;
  HAADF_ForwardModel::Pointer model;
  HAADF_ReconstructionEngine::Pointer engine;
  RecordingObserver observer;
  phantom::Phantom specimen;
  std::vector<double> trueGains;
  std::vector<double> trueOffsets;

 private:
  void fillSinogram() {
    const PhantomLevelSpec& spec = m_Spec;
    const uint16_t nTheta = preparePhantomSinogram(spec, *sinogram);
    // Every view starts at the spec's single gain and offset, then takes a per-view value where
    // the spec lists one. Entries beyond nTheta are ignored.
    trueGains.assign(nTheta, spec.gain);
    trueOffsets.assign(nTheta, spec.offset);
    for (size_t v = 0; v < spec.gains.size() && v < nTheta; ++v) trueGains[v] = spec.gains[v];
    for (size_t v = 0; v < spec.offsets.size() && v < nTheta; ++v) trueOffsets[v] = spec.offsets[v];
    std::mt19937 random(spec.seed);
    // With no noise requested, sigma 1.0 only keeps the distribution valid and is never sampled.
    std::normal_distribution<double> noise(0.0, spec.noiseSigma > 0 ? spec.noiseSigma : 1.0);
    forEachPhantomPixel(spec, specimen, *sinogram, [&](uint16_t v, uint16_t, uint16_t, double p) {
      // Example: gain 1.1, projection 2 and offset 0.5 give a noise-free count of 2.7.
      double value = trueGains[v] * p + trueOffsets[v];
      if (spec.noiseSigma > 0) value += noise(random);
      return value;
    });
  }

  PhantomLevelSpec m_Spec;
};
