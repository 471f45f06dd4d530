#pragma once

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "BrightField/BFForwardModel.h"
#include "common/AdvancedParameters.h"
#include "support/RecordingObserver.h"
#include "support/TempDir.h"

// The records of one small bright-field level around a model: a sinogram of
// the given sizes (counts 0 until a test sets them), the program's default
// tuning constants and a temporary folder for the level's files.
struct BFTestLevel {
  BFTestLevel(uint16_t tilts, uint16_t nR, uint16_t nT)
      : inputs(new TomoInputs), params(new AdvancedParameters), sinogram(new Sinogram) {
    initializeBFAdvancedParameters(params);
    inputs->tempDir = dir.path();
    sinogram->N_theta = tilts;
    sinogram->N_r = nR;
    sinogram->N_t = nT;
    sinogram->angles.assign(tilts, 0.0);
    sinogram->counts = newVolume("Counts");
    model = BFForwardModel::create();
    model->setAdvancedParameters(params);
    model->setTomoInputs(inputs);
    model->addObserver(&observer);
  }

  RealVolumeType::Pointer newVolume(const char* name) const {
    const uint64_t dims[3] = {sinogram->N_theta, sinogram->N_r, sinogram->N_t};
    RealVolumeType::Pointer v = RealVolumeType::create(dims, name);
    v->zeroFill();
    return v;
  }
  uint64_t cells() const { return sinogram->counts->size(); }

  // Nuisance arrays, weights and selector of the level, as the engine
  // prepares them before its projection.
  void allocate() {
    model->allocateNuisanceParameters(sinogram);
    const uint64_t dims[3] = {sinogram->N_theta, sinogram->N_r, sinogram->N_t};
    model->allocateWeightAndSelector(dims);
  }

  TempDir dir;
  TomoInputs::Pointer inputs;
  AdvancedParameters::Pointer params;
  Sinogram::Pointer sinogram;
  BFForwardModel::Pointer model;
  RecordingObserver observer;
};

inline void writeDoubles(const std::string& path, const std::vector<double>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
}

inline std::vector<double> readDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> values;
  double v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
  return values;
}

// Runs the test body in the given folder and returns to the previous working
// folder when it goes.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& path) {
    if (::getcwd(m_Old, sizeof(m_Old)) == nullptr) m_Old[0] = '\0';
    m_Entered = ::chdir(path.c_str()) == 0;
  }
  ~WorkingFolder() {
    if (m_Old[0] != '\0' && ::chdir(m_Old) != 0) m_Old[0] = '\0';
  }
  bool entered() const { return m_Entered; }

 private:
  char m_Old[PATH_MAX];
  bool m_Entered = false;
};
