#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/AdvancedParameters.h"
#include "common/Observable.h"
#include "common/TomoArray.h"
#include "common/TomoFilter.h"
#include "common/TomoRecords.h"
#include "common/TypeInfo.h"
#include "engine/ForwardModelState.h"
#include "engine/ForwardProjection.h"
#include "engine/OnceWarnings.h"
#include "model/AMatrixCol.h"
#include "model/CostData.h"

struct BFDataTerm;

// The bright-field measurement model of one resolution level. Every count is
// replaced by its negative logarithm y = -ln(count + bfOffset), and y of tilt
// i is modelled as I_0[i] * (A x) + mu[i] with one noise variance alpha for
// all tilts. The model holds the start and current values of these nuisance
// parameters, the weight W of every measurement and the Bragg selector
// (see BraggRule.h), which the engine's operations read and update.
//
// The model does not hold the level's Sinogram or Geometry: the engine hands
// them to every operation, with its error sinogram e = y - estimate - mu[i]
// and its projection estimate (the gain-scaled projection, no offsets), both
// [N_theta][N_r][N_t] like the counts, the weights and the selector.
class BFForwardModel : public Observable, public EngineCore::ForwardModelState {
 public:
  TYQ_SHARED_POINTERS(BFForwardModel)
  TYQ_STATIC_NEW(BFForwardModel)
  TYQ_TYPE_INFO(BFForwardModel, "BFForwardModel")

  typedef std::vector<AMatrixCol::Pointer> ColumnList;

  ~BFForwardModel() override = default;

  void setTargetGain(double gain) { m_TargetGain = gain; }
  double getTargetGain() const { return m_TargetGain; }
  void setDefaultOffset(double offset) { m_DefaultOffset = offset; }
  double getDefaultOffset() const { return m_DefaultOffset; }
  void setDefaultVariance(double variance) { m_DefaultVariance = variance; }
  double getDefaultVariance() const { return m_DefaultVariance; }
  void setUseDefaultOffset(bool use) { m_UseDefaultOffset = use; }
  bool getUseDefaultOffset() const { return m_UseDefaultOffset; }
  void setBraggT(double threshold) { m_BraggT = threshold; }
  double getBraggT() const { return m_BraggT; }
  void setBraggDelta(double delta) { m_BraggDelta = delta; }
  double getBraggDelta() const { return m_BraggDelta; }
  void setBfOffset(double offset) { m_BfOffset = offset; }
  double getBfOffset() const { return m_BfOffset; }

  RealArray1Type::Pointer getInitialGains() const { return m_InitialGain; }
  RealArray1Type::Pointer getInitialOffsets() const { return m_InitialOffset; }
  RealArray1Type::Pointer getInitialVariances() const { return m_InitialVariance; }
  // Current gains, offsets and variances; the variances stay empty while the
  // noise model is off.
  RealArray1Type::Pointer getGains() const { return m_I_0; }
  RealArray1Type::Pointer getOffsets() const { return m_Mu; }
  RealArray1Type::Pointer getVariances() const { return m_Alpha; }
  RealVolumeType::Pointer getWeight() const { return m_Weight; }
  UInt8Array3Type::Pointer getSelector() const { return m_Selector; }

  // Start values, one per kept tilt, from the raw counts; 0 on success, -1
  // on failure. initializeNuisanceParameters runs all three and fails when
  // one of them does.
  int initializeNuisanceParameters(Sinogram::Pointer sinogram);
  // From TomoInputs::gainsInputFile, else targetGain for every tilt.
  int initializeGains(Sinogram::Pointer sinogram);
  // From TomoInputs::offsetsInputFile, else defaultOffset when
  // useDefaultOffset is set, else estimated from the log data of the tilts;
  // an estimate is then replaced by the values of "RaDEDOffsets.bin" in the
  // working folder when that file exists.
  int initializeOffsets(Sinogram::Pointer sinogram);
  // From TomoInputs::varianceInputFile, else defaultVariance for every tilt.
  int initializeVariances(Sinogram::Pointer sinogram);
  // The table of start values (very verbose only).
  void printNuisanceParameters(Sinogram::Pointer sinogram);

  // Replaces every count by y = -ln(count + bfOffset). A measurement whose
  // count + bfOffset is not a positive finite number has no logarithm: it
  // gets y = 0 and, in computeWeights, the weight 0, so that it takes no
  // part in any sum; their number is reported once as a warning.
  void logTransformCounts(Sinogram::Pointer sinogram);
  // Number of measurements that logTransformCounts found without a logarithm.
  uint64_t getUnusableMeasurementCount() const { return m_UnusableCells.size(); }
  // True when computeWeights gave some measurement a weight above 0: with
  // none, no sum of the level has a term and the volume never moves.
  bool hasWeightedMeasurement() const {
    for (double sum : m_TiltSumA)
      if (sum > 0.0) return true;
    return false;
  }

  // Creates I_0, mu and, with the noise model on, alpha (one per tilt).
  void allocateNuisanceParameters(Sinogram::Pointer sinogram);
  // Creates Weight and Selector with the dimensions {N_theta, N_r, N_t}.
  void allocateWeightAndSelector(const uint64_t* dims);

  // The current gains and offsets from their initial values, the gains
  // scaled to the target mean gain when their mean exceeds it.
  void applyMeanGainConstraint(uint16_t tilts);

  // The estimate (zero-filled by the caller) becomes the gain-scaled
  // projection of the volume, one task per z row; then computeWeights.
  // Returns 0.
  virtual int forwardProject(Sinogram::Pointer sinogram, Geometry::Pointer geometry,
                             const ColumnList& columns, const ColumnList& voxelLineResponses,
                             RealVolumeType::Pointer estimate, RealVolumeType::Pointer errorSino);

  // e = y - estimate - mu[i]; W = count + bfOffset = exp(-y), divided by
  // alpha[i] = the initial variance with the noise model on; every
  // measurement selected.
  void computeWeights(Sinogram::Pointer sinogram, RealVolumeType::Pointer errorSino,
                      RealVolumeType::Pointer estimate);
  // Selector = 1 where braggT^2 > e^2 W, else 0.
  void updateSelector(Sinogram::Pointer sinogram, RealVolumeType::Pointer errorSino);

  // The bright-field data term of the voxel-line sweep on this model's
  // weights and selector and the given error sinogram.
  BFDataTerm dataTerm(RealVolumeType::Pointer errorSino) const;

  // The derivative terms of the data term of voxel (column position c, y):
  // with a = I_0[tilt] A_k h_i over the column entries k and the rows i of
  // the response of slice y, theta2 = sum a^2 W_eff and theta1 =
  // -sum a e W_eff. thetas receives theta1 and theta2.
  void computeThetas(uint64_t c, const ColumnList& columns, uint16_t y,
                     const ColumnList& voxelLineResponses, RealVolumeType::Pointer errorSino,
                     Sinogram::Pointer sinogram, double* thetas) const;
  // After voxel (c, y) changed by delta: e -= a delta in every cell it
  // reaches, and the selector of those cells re-evaluated.
  void updateErrorSinogram(double delta, uint64_t c, const ColumnList& columns, uint16_t y,
                           const ColumnList& voxelLineResponses,
                           RealVolumeType::Pointer errorSino, Sinogram::Pointer sinogram);

  // The offset of every tilt moves by the effective-weight mean of its
  // errors:  d = sum(W_eff e) / sum(W_eff),  e -= d,  mu[i] += d.
  // The estimate and the cost record are not used.
  void updateOffsets(Sinogram::Pointer sinogram, RealVolumeType::Pointer errorSino,
                     RealVolumeType::Pointer estimate, CostData::Pointer cost);
  // One noise variance for all tilts, with W0 = W * alpha[i] the unscaled
  // weight:  v = (T delta S2 + S1) / N,  S1 = sum over selected cells of
  // e^2 W0,  S2 = sum over rejected cells of sqrt(alpha[i] W0) |e|,  N the
  // number of measurements in use; then alpha[i] = v and W = W0 / v.
  void updateWeights(Sinogram::Pointer sinogram, RealVolumeType::Pointer errorSino);

  // The final gains and offsets (joint estimation on) and variances (noise
  // model on) to the output files named in TomoInputs.
  void writeNuisanceParameters(Sinogram::Pointer sinogram);
  // "ReconstructedSinogram.bin": the modelled log data estimate + mu[i]. The
  // estimate carries the gains already, so they are applied once.
  void writeSinogram(Sinogram::Pointer sinogram, RealVolumeType::Pointer estimate);
  // The selector as an MRC volume of N_theta sections of N_r by N_t values,
  // 1.0 for a selected and 0.0 for a rejected measurement. A failure sets the
  // error condition and is reported; the error sinogram is not used.
  void writeSelectorMrc(const std::string& path, Sinogram::Pointer sinogram,
                        Geometry::Pointer geometry, RealVolumeType::Pointer errorSino);

 protected:
  BFForwardModel() = default;

 private:
  void prepareFilter(TomoFilter& filter, Sinogram::Pointer sinogram, bool withVerbosity);
  int readTiltValues(Sinogram::Pointer sinogram, const std::string& file,
                     RealArray1Type::Pointer data, const char* failureText, bool passVerbosity);
  int estimateOffsets(Sinogram::Pointer sinogram);
  void readRaDEDOffsets(uint16_t tilts);
  void warnOnce(int which, const std::string& message);

  RealArray1Type::Pointer m_InitialGain;
  RealArray1Type::Pointer m_InitialOffset;
  RealArray1Type::Pointer m_InitialVariance;
  double m_TargetGain = 0.0;
  // The values of BrightFieldRecon's option defaults until the pipeline sets
  // them: offset 0, variance 1, Bragg threshold 3 with delta 0.5, no offset
  // on the counts.
  double m_DefaultOffset = 0.0;
  double m_DefaultVariance = 1.0;
  bool m_UseDefaultOffset = false;
  double m_BraggDelta = 0.5;
  double m_BraggT = 3.0;
  double m_BfOffset = 0.0;
  RealArray1Type::Pointer m_I_0;
  RealArray1Type::Pointer m_Mu;
  RealArray1Type::Pointer m_Alpha;
  RealVolumeType::Pointer m_Weight;
  UInt8Array3Type::Pointer m_Selector;

  // Flat indices, increasing, of the measurements without a logarithm.
  std::vector<uint64_t> m_UnusableCells;
  // Per-tilt scratch of the estimates, sized with the nuisance parameters.
  std::vector<double> m_TiltSumA;
  std::vector<double> m_TiltSumB;
  std::vector<uint8_t> m_TiltFlag;
  EngineCore::OnceWarnings m_Warnings;
};

// The projection task of one z row over the model's current gains
// (engine/ForwardProjection.h):
//   estimate[tilt][r][t] += h_i * A_k * Object[z][x][y] * g[tilt]
class BFForwardProject : public EngineCore::RowProjection<BFForwardModel> {
 public:
  typedef BFForwardModel::ColumnList ColumnList;
  // (sinogram, geometry, columns, voxelLineResponses, estimate, gain source,
  // z, notifier (may be null), locks)
  using RowProjection::RowProjection;
};
