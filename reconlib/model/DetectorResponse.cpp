/*
 * Fills a [1][N_theta][bins] table after checking its inputs. Each entry sums, over beam samples
 * k, beam[k] times the view's voxel profile sampled at that beam sample's distance from the
 * profile's left end. A missing input or a failed allocation sets the failure and returns before
 * any bin is computed.
 */
#include "model/DetectorResponse.h"

#include <cmath>
#include <new>

DetectorResponse::~DetectorResponse() {
  m_Response = RealVolumeType::emptyPointer();
}

void DetectorResponse::execute() {
  Sinogram::Pointer sinogram = getSinogram();
  TomoInputs::Pointer inputs = getTomoInputs();
  AdvancedParameters::Pointer params = getAdvancedParameters();
  if (!sinogram || !inputs || !params || !m_DetectorParameters || !m_VoxelProfile ||
      !m_DetectorParameters->getBeamProfile()) {
    setFailure(-1,
               "DetectorResponse: an input record, the detector parameters or the voxel "
               "profile was not set");
    return;
  }

  const uint64_t nTheta = sinogram->N_theta;
  const uint64_t bins = params->detectorResponseBins;
  const int n = params->beamProfileSamples;
  const int64_t P = params->voxelProfileSamples;
  const double W = m_DetectorParameters->getBeamWidth();
  const double R = m_DetectorParameters->getOffsetR();
  const double d = inputs->delta_xz;
  const double* beam = m_DetectorParameters->getBeamProfile()->data;
  const uint64_t profileStride = m_VoxelProfile->dims[1];

  const uint64_t dims[3] = {1, nTheta, bins};
  try {
    m_Response = RealVolumeType::create(dims, "DetectorResponse");
  } catch (const std::bad_alloc&) {
    setFailure(-1, "DetectorResponse: not enough memory for the response table");
    return;
  }

  for (uint64_t i = 0; i < nTheta; ++i) {
    // Each view's profile row is profileStride samples long, the profile's second dimension.
    const double* profile = m_VoxelProfile->data + i * profileStride;
    for (uint64_t j = 0; j < bins; ++j) {
      // f = j R - d: the left end of the voxel profile seen from bin j.
      const double f = static_cast<double>(j) * R - d;
      double sum = 0.0;
      for (int k = 0; k < n; ++k) {
        // g = k W / n - W / 2: the position of beam sample k.
        const double g = k * W / n - W / 2.0;
        // Beam samples left of the profile's start add nothing. With W = 10 and n = 4, the samples
        // lie at g = -5, -2.5, 0 and 2.5.
        if (f > g) continue;
        // q = floor((g - f) P / (2 d)), clamped to the profile's samples;
        // response += profile[q] * beam[k].
        const double qv = std::floor((g - f) * static_cast<double>(P) / (2.0 * d));
        int64_t q;
        // A qv that is not a number falls into this branch and takes sample 0, while g - f of 2d
        // or more takes the last sample.
        if (!(qv >= 0.0)) {
          q = 0;
        } else if (qv >= static_cast<double>(P)) {
          q = P - 1;
        } else {
          q = static_cast<int64_t>(qv);
        }
        sum += profile[q] * beam[k];
      }
      m_Response->data[i * bins + j] = sum;
    }
  }

  // Success clears any earlier error condition and message.
  setErrorCondition(0);
  setErrorMessage("");
  notify("Done Calculating the Detector Response", 0, kReportMessage);
}
