#include "model/DetectorParameters.h"

#include <cmath>

void DetectorParameters::calculateSinCos(Sinogram::Pointer sinogram) {
  const uint64_t dims[1] = {sinogram->N_theta};
  m_Cosine = RealArray1Type::create(dims, "cosine");
  m_Sine = RealArray1Type::create(dims, "sine");
  for (uint64_t i = 0; i < dims[0]; ++i) {
    m_Cosine->data[i] = std::cos(sinogram->angles[i]);
    m_Sine->data[i] = std::sin(sinogram->angles[i]);
  }
}

void DetectorParameters::initializeBeamProfile(Sinogram::Pointer sinogram,
                                               AdvancedParameters::Pointer params) {
  const int n = params->beamProfileSamples;
  const uint64_t dims[1] = {static_cast<uint64_t>(n > 0 ? n : 0)};
  m_BeamProfile = RealArray1Type::create(dims, "BeamProfile");
  double* b = m_BeamProfile->data;
  // Hamming window b[i] = 0.54 - 0.46 cos(2 pi i / n), S = sum of b[i].
  const double twoPi = 6.283185307179586;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    b[i] = 0.54 - 0.46 * std::cos(twoPi * i / n);
    sum += b[i];
  }
  // b[i] = b[i] / S / delta_t, so the profile sums to 1/delta_t.
  for (int i = 0; i < n; ++i) b[i] = b[i] / sum / sinogram->delta_t;
}
