// Nuisance parameters and noise model of the HAADF engine. View v is
// modelled as y = g[v] (A x) + o[v] (the projection also multiplied by the
// bright-field counts when they are loaded), with noise variance alpha[v].
// The engine keeps the error sinogram E = y - model and the weights
// W = 1 / alpha up to date.
//
// A division by zero in these estimates (a view whose weights sum to 0,
// D[v] = 0, a variance or a gain of 0, a volume without slices to measure)
// keeps the previous value of the parameter it would give and sends one
// warning per run and kind.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "HAADF/HAADF_ReconstructionEngine.h"
#include "common/Observer.h"
#include "common/Parallel.h"
#include "common/Timing.h"
#include "engine/ForwardProjection.h"

namespace {

enum GuardedDivision {
  kZeroInitialVariance = 0,
  kZeroWeightSum,
  kZeroProjectionSpread,
  kZeroGain,
  kZeroVariance,
  kZeroSigmaX,
  kNegativeGainFit,
  kNoGainShareLeft
};

// Runs body(v) for every view in parallel.
template <typename Body>
void forEachView(uint16_t views, const Body& body) {
  tyq::parallelFor(0, views, [&](int v) { body(static_cast<uint16_t>(v)); });
}

std::string formatted(const char* format, double value) {
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

}  // namespace

void HAADF_ReconstructionEngine::warnOnce(int which, const std::string& message) {
  m_Warnings.send(*this, which, message);
}

// E = y - M - o[v] with M = B P (bright field) or P, and W = 1 / alpha[v]
// (W = 1 without the noise model), alpha starting at the initial variances.
void HAADF_ReconstructionEngine::computeWeights(RealVolumeType::Pointer weight,
                                                RealVolumeType::Pointer errorSino,
                                                RealVolumeType::Pointer yEst) {
  m_StartTime = tyqMilliseconds();
  const Sinogram& sino = *m_Sinogram;
  const uint64_t cellsPerView = static_cast<uint64_t>(sino.N_r) * sino.N_t;
  const bool noiseModel = m_AdvParams->noiseModel != 0;
  HAADF_ForwardModel& model = *m_ForwardModel;
  const double* offsets = model.getOffsets()->data;
  double* variances = noiseModel ? model.getVariances()->data : nullptr;
  const double* initialVariances =
      noiseModel && model.getInitialVariances() ? model.getInitialVariances()->data : nullptr;
  const bool useBF = model.getUseBFData() && m_BFSinogram && m_BFSinogram->counts;
  const double* bf = useBF ? m_BFSinogram->counts->data : nullptr;
  std::vector<double> weightSums(sino.N_theta, 0.0);
  std::vector<uint8_t> zeroVariance(sino.N_theta, 0);

  forEachView(sino.N_theta, [&](uint16_t v) {
    double w = 1.0;
    if (noiseModel) {
      variances[v] = initialVariances != nullptr ? initialVariances[v] : 1.0;
      if (variances[v] == 0.0) {
        zeroVariance[v] = 1;
      } else {
        w = 1.0 / variances[v];
      }
    }
    const uint64_t base = v * cellsPerView;
    const double* y = sino.counts->data + base;
    const double* p = yEst->data + base;
    double* e = errorSino->data + base;
    double* wv = weight->data + base;
    const double o = offsets[v];
    double sum = 0.0;
    for (uint64_t c = 0; c < cellsPerView; ++c) {
      const double m = bf != nullptr ? bf[base + c] * p[c] : p[c];
      e[c] = y[c] - m - o;
      wv[c] = w;
      sum += w;
    }
    weightSums[v] = sum;
  });

  for (uint16_t v = 0; v < sino.N_theta; ++v) {
    if (zeroVariance[v]) {
      warnOnce(kZeroInitialVariance,
               "The initial variance of a view is 0: its measurements keep the weight 1");
    }
    if (getVerbose())
      notify(formatted("Check sum of Diagonal Covariance Matrix= %lf", weightSums[v]), 0,
             kReportMessage);
  }
  m_StopTime = tyqMilliseconds();
  std::ostringstream text;
  text << " "
       << "Computing Weights"
       << ": " << (m_StopTime - m_StartTime) / 1000.0 << " seconds";
  tyqPrintLine(text.str());
}

void HAADF_ReconstructionEngine::applyMeanGainConstraint() {
  HAADF_ForwardModel& model = *m_ForwardModel;
  EngineCore::applyMeanGainConstraint(m_Sinogram->N_theta, model.getInitialGains()->data,
                                      model.getInitialOffsets()->data, model.getTargetGain(),
                                      model.getGains()->data, model.getOffsets()->data,
                                      getVerbose() ? this : nullptr);
}

int HAADF_ReconstructionEngine::jointEstimation(RealVolumeType::Pointer weight,
                                                RealVolumeType::Pointer errorSino,
                                                RealVolumeType::Pointer yEst) {
  const Sinogram& sino = *m_Sinogram;
  const uint16_t views = sino.N_theta;
  const uint64_t cellsPerView = static_cast<uint64_t>(sino.N_r) * sino.N_t;
  HAADF_ForwardModel& model = *m_ForwardModel;
  double* gains = model.getGains()->data;
  double* offsets = model.getOffsets()->data;
  const double* y = sino.counts->data;
  double* e = errorSino->data;
  double* p = yEst->data;
  const double* w = weight->data;

  if (model.getUseBFData() && m_BFSinogram && m_BFSinogram->counts) {
    // Offsets only: m = sum E W / sum W, E -= m, o[v] += m.
    std::vector<uint8_t> zeroWeights(views, 0);
    forEachView(views, [&](uint16_t v) {
      const uint64_t base = v * cellsPerView;
      double sumEW = 0.0;
      double sumW = 0.0;
      for (uint64_t c = base; c < base + cellsPerView; ++c) {
        sumEW += e[c] * w[c];
        sumW += w[c];
      }
      if (sumW == 0.0) {
        zeroWeights[v] = 1;
        return;
      }
      const double m = sumEW / sumW;
      for (uint64_t c = base; c < base + cellsPerView; ++c) e[c] -= m;
      offsets[v] += m;
    });
    for (uint16_t v = 0; v < views; ++v) {
      if (zeroWeights[v])
        warnOnce(kZeroWeightSum, "The weights of a view sum to 0: its offset keeps its value");
      if (getVeryVerbose()) {
        std::ostringstream text;
        text << "Theta: " << v << " Mu: " << offsets[v];
        tyqPrintLine(text.str());
      }
    }
    return 0;
  }

  // P = (y - E - o[v]) / g[v]: the projection A x without the gain.
  std::vector<uint8_t> zeroGain(views, 0);
  forEachView(views, [&](uint16_t v) {
    if (gains[v] == 0.0) {
      zeroGain[v] = 1;
      return;
    }
    const uint64_t base = v * cellsPerView;
    const double o = offsets[v];
    const double g = gains[v];
    for (uint64_t c = base; c < base + cellsPerView; ++c) p[c] = (y[c] - e[c] - o) / g;
  });
  for (uint16_t v = 0; v < views; ++v) {
    if (zeroGain[v])
      warnOnce(kZeroGain, "The gain of a view is 0: its projection keeps its previous value");
  }

  // Weighted sums per view.
  m_StartTime = tyqMilliseconds();
  double* qk = m_QkCost->data;
  double* bk = m_BkCost->data;
  double* d1 = m_D1->data;
  double* d2 = m_D2->data;
  std::vector<uint8_t> zeroWeights(views, 0);
  forEachView(views, [&](uint16_t v) {
    const uint64_t base = v * cellsPerView;
    double sw = 0.0, swy = 0.0, swp = 0.0, swyp = 0.0, swpp = 0.0;
    for (uint64_t c = base; c < base + cellsPerView; ++c) {
      const double wc = w[c];
      const double wy = wc * y[c];
      const double wp = wc * p[c];
      sw += wc;
      swy += wy;
      swp += wp;
      swyp += wy * p[c];
      swpp += wp * p[c];
    }
    qk[3 * v] = swpp;
    qk[3 * v + 1] = swp;
    qk[3 * v + 2] = sw;
    bk[2 * v] = swyp;
    bk[2 * v + 1] = swy;
    if (sw == 0.0) {
      zeroWeights[v] = 1;
      d1[v] = 0.0;
      d2[v] = 0.0;
    } else {
      d1[v] = swy / sw;
      d2[v] = swp / sw;
    }
  });
  m_StopTime = tyqMilliseconds();
  {
    std::ostringstream text;
    text << "  "
         << "Joint Estimation Loops Time"
         << ": " << (m_StopTime - m_StartTime) / 1000.0 << " seconds";
    tyqPrintLine(text.str());
  }

  // With D[v] = SwPP - SwP d2[v] and C[v] = SwyP - SwP d1[v], the weighted
  // least-squares fit of y = g P + o of view v alone is
  //   h[v] = C[v] / D[v],  o[v] = d1[v] - d2[v] g[v].
  // The constraint sum g = N_theta TargetGain only fixes the scale that the
  // gains share with the volume (g A x = (s g) A (x / s)), so it is met by
  // one common factor:
  //   g[v] = s h[v],  s = N_theta TargetGain / sum h.
  // (The Lagrange form g[v] = (C[v] - lambda) / D[v] moves each view by
  // lambda / D[v], which is proportional to the view's noise variance: the
  // noisiest view took the largest share, grew noisier, and its gain ran
  // away through 0.) Every gain keeps the sign of its own fit, and neither
  // the fit nor the share depends on a view's variance, since a view's
  // weights are one constant that C / D cancels.
  // Views whose fit is undetermined (weights summing to 0, D = 0: a flat
  // projection) or not positive keep their gain; their share of the gain sum
  // is taken from the target before the others are scaled. When nothing is
  // left to scale, every gain keeps its value.
  double target = views * model.getTargetGain();
  double sumFits = 0.0;
  std::vector<double> fit(views, 0.0);
  std::vector<uint8_t> fitted(views, 0);
  bool flatProjection = false;
  bool negativeFit = false;
  for (uint16_t v = 0; v < views; ++v) {
    const bool determined = zeroWeights[v] == 0 && zeroGain[v] == 0;
    const double d = qk[3 * v] - qk[3 * v + 1] * d2[v];
    const double c = bk[2 * v] - qk[3 * v + 1] * d1[v];
    if (determined && d != 0.0) fit[v] = c / d;
    if (determined && d != 0.0 && fit[v] > 0.0 && std::isfinite(fit[v])) {
      fitted[v] = 1;
      sumFits += fit[v];
    } else {
      target -= gains[v];
      if (determined && d == 0.0) flatProjection = true;
      if (determined && d != 0.0) negativeFit = true;
    }
  }
  if (std::find(zeroWeights.begin(), zeroWeights.end(), 1) != zeroWeights.end())
    warnOnce(kZeroWeightSum,
             "The weights of a view sum to 0: its gain and offset keep their values");
  if (flatProjection)
    warnOnce(kZeroProjectionSpread,
             "The projection of a view does not vary (D = 0): its gain keeps its value");
  if (negativeFit)
    warnOnce(kNegativeGainFit,
             "The fitted gain of a view is not positive: its gain keeps its value");
  const bool scalable = sumFits > 0.0 && target > 0.0;
  if (!scalable && sumFits > 0.0)
    warnOnce(kNoGainShareLeft,
             "The gains that keep their value already exceed the target gain sum: the gains "
             "keep their values");
  const double scale = scalable ? target / sumFits : 0.0;
  for (uint16_t v = 0; v < views; ++v) {
    if (fitted[v] && scalable) gains[v] = scale * fit[v];
    if (zeroWeights[v] == 0 && zeroGain[v] == 0) offsets[v] = d1[v] - d2[v] * gains[v];
  }

  // E = y - o[v] - P g[v].
  forEachView(views, [&](uint16_t v) {
    if (zeroGain[v]) return;
    const uint64_t base = v * cellsPerView;
    const double o = offsets[v];
    const double g = gains[v];
    for (uint64_t c = base; c < base + cellsPerView; ++c) e[c] = y[c] - o - p[c] * g;
  });

  if (getVeryVerbose()) {
    tyqPrintLine("Tilt\tGains\tOffsets");
    for (uint16_t v = 0; v < views; ++v) {
      std::ostringstream text;
      text << v << "\t" << gains[v] << "\t" << offsets[v];
      tyqPrintLine(text.str());
    }
  }
  return 0;
}

// alpha[v] = sum E^2 / (N_t N_r), the mean squared error of the view, and
// W = 1 / alpha[v]. A mean squared error of 0 keeps the previous variance.
void HAADF_ReconstructionEngine::updateWeights(RealVolumeType::Pointer weight,
                                               RealVolumeType::Pointer errorSino) {
  const Sinogram& sino = *m_Sinogram;
  const uint16_t views = sino.N_theta;
  const uint64_t cellsPerView = static_cast<uint64_t>(sino.N_r) * sino.N_t;
  double* variances = m_ForwardModel->getVariances()->data;
  const double* e = errorSino->data;
  double* w = weight->data;
  std::vector<double> previous(views, 0.0);
  std::vector<uint8_t> zeroVariance(views, 0);

  forEachView(views, [&](uint16_t v) {
    const uint64_t base = v * cellsPerView;
    double sum = 0.0;
    for (uint64_t c = base; c < base + cellsPerView; ++c) {
      w[c] = 1.0;
      sum += e[c] * e[c] * w[c];
    }
    const double alphaNew = sum / (static_cast<double>(sino.N_t) * sino.N_r);
    previous[v] = variances[v];
    if (alphaNew == 0.0) {
      zeroVariance[v] = 1;
    } else {
      variances[v] = alphaNew;
    }
    const double wv = variances[v] != 0.0 ? 1.0 / variances[v] : 1.0;
    for (uint64_t c = base; c < base + cellsPerView; ++c) w[c] = wv;
  });

  double change = 0.0;
  double size = 0.0;
  for (uint16_t v = 0; v < views; ++v) {
    if (zeroVariance[v])
      warnOnce(kZeroVariance,
               "The error of a view is 0 everywhere: its variance keeps its previous value");
    change += std::fabs(variances[v] - previous[v]);
    size += std::fabs(previous[v]);
  }
  if (getVeryVerbose()) {
    tyqPrintLine("Noise Model Weights:");
    tyqPrintLine("Tilt\tWeight");
    for (uint16_t v = 0; v < views; ++v) {
      std::ostringstream text;
      text << v << "\t" << variances[v];
      tyqPrintLine(text.str());
    }
    std::ostringstream text;
    text << "Ratio of change in Variance " << change / size;
    tyqPrintLine(text.str());
  }
  notify("Update Weights Complete", 0, kReportMessage);
}

// Mean prior potential of the central half of the volume in z: every pair of
// neighbours (each counted once, the half of the 26-neighbourhood after the
// voxel in (z, x, y) order) with a voxel in slices zFirst .. zEnd - 1,
// divided by (zEnd - zFirst + 1) Nx Ny.
double HAADF_ReconstructionEngine::estimateSigmaX() {
  const Geometry& geometry = *m_Geometry;
  const int nx = geometry.Nx;
  const int ny = geometry.Ny;
  const int nz = geometry.Nz;
  const int zFirst = static_cast<int>(nz * 0.25);
  const int zEnd = static_cast<int>(nz * 0.75);
  static const int kOffsets[13][3] = {{0, 0, 1},  {0, 1, -1}, {0, 1, 0},   {0, 1, 1},  {1, -1, 0},
                                      {1, 0, 0},  {1, 1, 0},  {1, -1, -1}, {1, -1, 1}, {1, 0, -1},
                                      {1, 1, -1}, {1, 1, 1},  {1, 0, 1}};
  double weights[13];
  for (int n = 0; n < 13; ++n) {
    const int dz = kOffsets[n][0], dx = kOffsets[n][1], dy = kOffsets[n][2];
    weights[n] = m_PriorWeights[9 * (dy + 1) + 3 * (dz + 1) + (dx + 1)];
  }
  const double sigmaX = m_TomoInputs->SigmaX;
  const double* object = geometry.Object->data;
  const int rows = zEnd > zFirst ? zEnd - zFirst : 0;
  std::vector<double> rowSums(rows, 0.0);
  tyq::parallelForRange(0, rows, [&](int rBegin, int rEnd) {
    for (int r = rBegin; r != rEnd; ++r) {
      const int z = zFirst + r;
      double sum = 0.0;
      for (int x = 0; x < nx; ++x) {
        for (int y = 0; y < ny; ++y) {
          const double centre = object[(static_cast<uint64_t>(z) * nx + x) * ny + y];
          for (int n = 0; n < 13; ++n) {
            const int zz = z + kOffsets[n][0], xx = x + kOffsets[n][1], yy = y + kOffsets[n][2];
            if (zz < 0 || zz >= nz || xx < 0 || xx >= nx || yy < 0 || yy >= ny) continue;
            const double other = object[(static_cast<uint64_t>(zz) * nx + xx) * ny + yy];
            sum += weights[n] * QGGMRF::value((centre - other) * sigmaX, m_Prior);
          }
        }
      }
      rowSums[r] = sum;
    }
  });
  double sum = 0.0;
  for (double s : rowSums) sum += s;
  const double mean = sum / (static_cast<double>(zEnd - zFirst + 1) * nx * ny);

  const double q = m_TomoInputs->p;
  const double estimate = std::pow(mean, 1.0 / q);
  std::ostringstream a, b, c;
  a << "Value of sigmaX = " << estimate;
  b << "Current value of sigmaX = " << sigmaX;
  c << "Ratio = " << sigmaX / estimate;
  tyqPrintLine(a.str());
  tyqPrintLine(b.str());
  tyqPrintLine(c.str());
  return mean;
}

void HAADF_ReconstructionEngine::allocateCostArrays() {
  const uint64_t views = m_Sinogram->N_theta;
  uint64_t qkDims[2] = {views, 3};
  m_QkCost = RealArray2Type::create(qkDims, "Qk_cost");
  uint64_t bkDims[2] = {views, 2};
  m_BkCost = RealArray2Type::create(bkDims, "bk_cost");
  uint64_t dDims[1] = {views};
  m_D1 = RealArray1Type::create(dDims, "d1");
  m_D2 = RealArray1Type::create(dDims, "d2");
}
