#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/AdvancedParameters.h"
#include "common/Observable.h"
#include "common/TomoArray.h"
#include "common/TomoFilter.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"
#include "engine/ForwardModelState.h"

// The HAADF measurement model of one resolution level: every view v is
// modelled as y = I_0[v] * (A x) + mu[v] with noise variance alpha[v]. The
// model holds the start values and the current values of these per-view
// nuisance parameters and writes the level's results (volume, modelled
// sinogram, nuisance parameters) through the writer filters.
class HAADF_ForwardModel : public Observable, public EngineCore::ForwardModelState {
 public:
  TYQ_SHARED_POINTERS(HAADF_ForwardModel)
  TYQ_STATIC_NEW(HAADF_ForwardModel)
  TYQ_TYPE_INFO(HAADF_ForwardModel, "HAADF_ForwardModel")

  ~HAADF_ForwardModel() override = default;

  void setSinogram(Sinogram::Pointer sinogram) { m_Sinogram = sinogram; }
  Sinogram::Pointer getSinogram() const { return m_Sinogram; }
  void setGeometry(Geometry::Pointer geometry) { m_Geometry = geometry; }
  Geometry::Pointer getGeometry() const { return m_Geometry; }

  double getTargetGain() const { return m_TargetGain; }
  void setTargetGain(double gain) { m_TargetGain = gain; }
  // Set by the engine at the start of every run: a bright-field series of the
  // same tilts is loaded and multiplies the modelled counts.
  bool getUseBFData() const { return m_UseBFData; }
  void setUseBFData(bool use) { m_UseBFData = use; }

  // Current gains, offsets and variances (the variances stay empty while the
  // noise model is off). The engine allocates and updates them.
  RealArray1Type::Pointer getGains() const { return m_I_0; }
  void setGains(RealArray1Type::Pointer gains) { m_I_0 = gains; }
  RealArray1Type::Pointer getOffsets() const { return m_Mu; }
  void setOffsets(RealArray1Type::Pointer offsets) { m_Mu = offsets; }
  RealArray1Type::Pointer getVariances() const { return m_Alpha; }
  void setVariances(RealArray1Type::Pointer variances) { m_Alpha = variances; }

  RealArray1Type::Pointer getInitialGains() const { return m_InitialGain; }
  void setInitialGains(RealArray1Type::Pointer gains) { m_InitialGain = gains; }
  RealArray1Type::Pointer getInitialOffsets() const { return m_InitialOffset; }
  void setInitialOffsets(RealArray1Type::Pointer offsets) { m_InitialOffset = offsets; }
  RealArray1Type::Pointer getInitialVariances() const { return m_InitialVariance; }
  void setInitialVariances(RealArray1Type::Pointer variances) { m_InitialVariance = variances; }

  // Start values of one view each; 0 on success, -1 on failure.
  int initializeGains();
  int initializeOffsets();
  int initializeVariances();

  // Overlap length along t between a voxel and a detector row as a function of
  // their centre distance d = j * step, for every view and bin j.
  void calculateH_t(RealVolumeType::Pointer H_t, double step);

  // Result writers. Each reports a failure through the error condition and an
  // error notification and leaves the other writes to the caller.
  void writeNuisanceParameters(Sinogram::Pointer sinogram);
  void writeSinogram(Sinogram::Pointer sinogram, RealVolumeType::Pointer data);
  void writeRawGeometry(const std::string& filePath);
  void writeVtkFile(const std::string& vtkFile, uint16_t xStart, uint16_t xEnd);
  // failureKind is the report kind of a failure: an error for a result of
  // the level, a warning for an intermediate volume, whose loss does not stop
  // the run (the MRC writer's own failure report then comes as a warning too).
  void writeMRCFile(const std::string& mrcFile, uint16_t xStart, uint16_t xEnd,
                    int failureKind = kReportError);
  void writeAvizoFile(const std::string& file, uint16_t xStart, uint16_t xEnd);

 protected:
  HAADF_ForwardModel() = default;

 private:
  void prepareFilter(TomoFilter& filter, bool withVerbosity);
  // Takes over a writer's negative error condition.
  void keepFailure(int condition) {
    if (condition < 0) m_ErrorCondition = condition;
  }
  int readViewValues(const std::string& file, RealArray1Type::Pointer data, const char* failureText,
                     bool passVerbosity);

  Sinogram::Pointer m_Sinogram;
  Geometry::Pointer m_Geometry;
  double m_TargetGain = 0.0;
  bool m_UseBFData = false;
  RealArray1Type::Pointer m_InitialGain;
  RealArray1Type::Pointer m_InitialOffset;
  RealArray1Type::Pointer m_InitialVariance;
  RealArray1Type::Pointer m_I_0;
  RealArray1Type::Pointer m_Mu;
  RealArray1Type::Pointer m_Alpha;
};

// Drops the current gains, offsets and variances of the model.
void resetNuisanceParameters(HAADF_ForwardModel::Pointer model);
