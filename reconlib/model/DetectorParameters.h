#pragma once

#include <memory>

#include "common/AdvancedParameters.h"
#include "common/TomoArray.h"
#include "common/TomoRecords.h"

// Per-view cosine and sine tables, the beam profile and the three scalars that
// size the detector-response tables of one resolution level.
class DetectorParameters {
 public:
  typedef DetectorParameters Self;
  typedef std::shared_ptr<DetectorParameters> Pointer;
  typedef std::shared_ptr<const DetectorParameters> ConstPointer;
  static Pointer create() { return Pointer(new DetectorParameters()); }

  virtual ~DetectorParameters() = default;
  DetectorParameters(const DetectorParameters&) = delete;
  DetectorParameters& operator=(const DetectorParameters&) = delete;

  // cosine[i] = cos(angles[i]), sine[i] = sin(angles[i]) for every view; the
  // angles must already be in radians. Throws std::bad_alloc like TomoArray.
  void calculateSinCos(Sinogram::Pointer sinogram);

  // Hamming window of beamProfileSamples entries, normalised so that it sums
  // to 1/delta_t. Throws std::bad_alloc like TomoArray.
  void initializeBeamProfile(Sinogram::Pointer sinogram, AdvancedParameters::Pointer params);

  RealArray1Type::Pointer getCosine() const { return m_Cosine; }
  RealArray1Type::Pointer getSine() const { return m_Sine; }
  RealArray1Type::Pointer getBeamProfile() const { return m_BeamProfile; }

  double getBeamWidth() const { return m_BeamWidth; }
  void setBeamWidth(double v) { m_BeamWidth = v; }
  double getOffsetR() const { return m_OffsetR; }
  void setOffsetR(double v) { m_OffsetR = v; }
  double getOffsetT() const { return m_OffsetT; }
  void setOffsetT(double v) { m_OffsetT = v; }

 protected:
  DetectorParameters() = default;

 private:
  RealArray1Type::Pointer m_Cosine;
  RealArray1Type::Pointer m_Sine;
  RealArray1Type::Pointer m_BeamProfile;
  double m_BeamWidth = 0.0;  // width over which the beam profile is spread (nm)
  double m_OffsetR = 0.0;    // response bin width along r, across the tilt axis (nm)
  double m_OffsetT = 0.0;    // response bin width along t, the tilt axis (nm)
};
