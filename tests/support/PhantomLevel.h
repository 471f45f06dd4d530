#pragma once

// One resolution level of a small synthetic tilt series for the engine
// tests: the analytic specimen of a spec, its exact line integrals
// (pixel-averaged) as the counts of a sinogram record handed to an engine as
// a raw ".bin" sinogram (whose initialiser takes the record as prepared), and
// the ground-truth volume sampled on the grid the engine builds.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../tools/PhantomModel.h"
#include "common/TomoRecords.h"

struct PhantomLevelSpec {
  int columns = 32;        // N_r
  int slices = 4;          // N_t
  double pixel = 1.0;      // detector column width delta_r (nm)
  double rowPitch = 0.0;   // detector row height delta_t (nm); 0: the pixel
  double thickness = 8.0;  // slab thickness (nm); the volume is twice as thick
  double slabWidth = 0.6;  // slab and inclusions span this share of the field
  double tiltMin = -60.0;
  double tiltMax = 60.0;
  double tiltStep = 5.0;
  std::vector<double> gains;    // per view; empty: all `gain`
  std::vector<double> offsets;  // per view; empty: all `offset`
  double gain = 1.0;
  double offset = 0.0;
  double noiseSigma = 0.0;  // Gaussian noise added to every count
  unsigned seed = 7;
  int subpixels = 3;  // samples per pixel and direction
};

// The records of a phantom level as the engines expect them from a
// pipeline: one level at voxel size 1, the whole series, files in temp.
inline void setUpPhantomInputs(TomoInputs& in, const std::string& temp,
                               const PhantomLevelSpec& spec) {
  TomoInputs* inputs = &in;
  inputs->tempDir = temp;
  inputs->sinoFile = temp + "/series.bin";
  inputs->gainsOutputFile = temp + "/FinalGainParameters.bin";
  inputs->offsetsOutputFile = temp + "/FinalOffsetParameters.bin";
  inputs->varianceOutputFile = temp + "/FinalVariances.bin";
  inputs->NumIter = 3;
  inputs->NumOuterIter = 2;
  inputs->SigmaX = 0.5;
  inputs->p = 1.2;
  inputs->StopThreshold = 1e-9;
  inputs->interpolateFactor = 1.0;
  inputs->delta_xz = 1.0;
  inputs->delta_xy = 1.0;
  inputs->LengthZ = spec.thickness;
  inputs->yStart = 0;
  inputs->yEnd = static_cast<uint16_t>(spec.slices - 1);
  inputs->targetGain = 1.0;
  inputs->defaultVariance = 1.0;
  inputs->defaultInitialRecon = 0.0;
  inputs->useDefaultOffset = false;
}

// Sizes, spacings, extents and angles of the sinogram the phantom level describes, with
// counts allocated; returns the number of views.
inline uint16_t preparePhantomSinogram(const PhantomLevelSpec& spec, Sinogram& s) {
  std::vector<double> angles;
  for (double a = spec.tiltMin; a <= spec.tiltMax + 1e-9; a += spec.tiltStep) angles.push_back(a);
  const uint16_t nTheta = static_cast<uint16_t>(angles.size());
  s.N_r = static_cast<uint16_t>(spec.columns);
  s.N_t = static_cast<uint16_t>(spec.slices);
  s.N_theta = nTheta;
  s.delta_r = spec.pixel;
  s.delta_t = spec.rowPitch > 0.0 ? spec.rowPitch : spec.pixel;
  s.R0 = -s.N_r * s.delta_r * 0.5;
  s.RMax = s.N_r * s.delta_r * 0.5;
  s.T0 = -s.N_t * s.delta_t * 0.5;
  s.TMax = s.N_t * s.delta_t * 0.5;
  s.angles = angles;
  uint64_t dims[3] = {nTheta, s.N_r, s.N_t};
  s.counts = RealVolumeType::create(dims, "Sinogram.counts");
  return nTheta;
}

// counts[v][r][t] = value(v, r, t, p) with p the exact projection of the
// specimen, averaged over subpixels^2 points of the pixel; views, columns
// and rows in order (so a value drawing noise from one generator is
// repeatable).
template <class Value>
void forEachPhantomPixel(const PhantomLevelSpec& spec, const phantom::Phantom& specimen,
                         Sinogram& s, Value value) {
  const int n = spec.subpixels;
  for (uint16_t v = 0; v < s.N_theta; ++v) {
    const double theta = phantom::degreesToRadians(s.angles[v]);
    const double c = std::cos(theta), sn = std::sin(theta);
    for (uint16_t r = 0; r < s.N_r; ++r)
      for (uint16_t t = 0; t < s.N_t; ++t) {
        double sum = 0.0;
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < n; ++b) {
            const double w = s.R0 + (r + (a + 0.5) / n) * s.delta_r;
            const double y = s.T0 + (t + (b + 0.5) / n) * s.delta_t;
            sum += specimen.lineIntegral(phantom::rayFor(c, sn, w, y));
          }
        s.counts->data[(static_cast<uint64_t>(v) * s.N_r + r) * s.N_t + t] =
            value(v, r, t, sum / (n * n));
      }
  }
}

// Ground truth on the engine's grid (after its set-up), [Nz][Nx][Ny]: the
// mean density over n^3 points of every voxel.
inline std::vector<double> phantomTruthVolume(const phantom::Phantom& specimen, const Geometry& g,
                                              const TomoInputs& inputs, int n) {
  const double d = inputs.delta_xz;
  std::vector<double> truth(static_cast<size_t>(g.Nz) * g.Nx * g.Ny, 0.0);
  for (int z = 0; z < g.Nz; ++z)
    for (int x = 0; x < g.Nx; ++x)
      for (int y = 0; y < g.Ny; ++y) {
        double sum = 0.0;
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < n; ++b)
            for (int c = 0; c < n; ++c)
              sum += specimen.density(g.X0 + (x + (b + 0.5) / n) * d,
                                      g.Y0 + (y + (c + 0.5) / n) * inputs.delta_xy,
                                      g.Z0 + (z + (a + 0.5) / n) * d);
        truth[(static_cast<size_t>(z) * g.Nx + x) * g.Ny + y] = sum / (n * n * n);
      }
  return truth;
}

// The phantom level's slab with the built-in inclusions, across the share
// slabWidth of the field.
inline phantom::Phantom phantomSpecimen(const PhantomLevelSpec& spec) {
  const double width = spec.columns * spec.pixel;
  const double length = spec.slices * (spec.rowPitch > 0.0 ? spec.rowPitch : spec.pixel);
  phantom::Phantom specimen;
  specimen.shapes.push_back(phantom::slab(spec.thickness, spec.slabWidth * width, 0.2));
  for (const phantom::Shape& s :
       phantom::defaultInclusions(spec.slabWidth * width, length, spec.thickness, 0.2))
    specimen.shapes.push_back(s);
  return specimen;
}

// sqrt(sum (x - truth)^2 / sum truth^2) over the whole volume.
inline double phantomNrmse(const phantom::Phantom& specimen, const Geometry& g,
                           const TomoInputs& inputs) {
  const std::vector<double> truth = phantomTruthVolume(specimen, g, inputs, 4);
  double err = 0.0, ref = 0.0;
  for (size_t i = 0; i < truth.size(); ++i) {
    const double diff = g.Object->data[i] - truth[i];
    err += diff * diff;
    ref += truth[i] * truth[i];
  }
  return std::sqrt(err / ref);
}
