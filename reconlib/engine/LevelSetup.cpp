/*
 * Holds the per-level set-up and result checks that the engines share. The sinogram and
 * initial-volume readers are chosen by file extension, and their output is then checked: sizes and
 * counts first, then spacings and finiteness. The detector parameters are derived from the
 * sinogram's spacings and the voxel size. A finished volume is tested in two steps: every voxel
 * must fit a float, and a volume that is zero while the data vary is refused, with explainedShare
 * used to choose which scale to blame.
 */
#include "engine/LevelSetup.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>

#include "common/TyqFileSystem.h"
#include "io/InitialReconstructionBinReader.h"
#include "io/MRCSinogramInitializer.h"
#include "io/RawSinogramInitializer.h"

namespace EngineCore {

void shareLevelRecords(TomoFilter& filter, const Observable& caller, TomoInputs::Pointer inputs,
                       Sinogram::Pointer sinogram, Geometry::Pointer geometry,
                       AdvancedParameters::Pointer params) {
  filter.setTomoInputs(inputs);
  filter.setSinogram(sinogram);
  filter.setGeometry(geometry);
  filter.setAdvancedParameters(params);
  // The sub-filter gets the caller's observers, so its messages reach the same listeners as the
  // caller's.
  filter.setObservers(caller.getObservers());
}

TomoFilter::Pointer sinogramInitializer(const std::string& sinoFile) {
  // The comparison is exact and case-sensitive, so any other spelling falls through to the MRC
  // reader.
  if (TYQ_FILESYSTEM_BASE_CLASS::extension(sinoFile) == "bin")
    return RawSinogramInitializer::create();
  return MRCSinogramInitializer::create();
}

bool sinogramIsEmpty(const Sinogram& sino) {
  // The null test comes before the size test, so counts is never dereferenced when missing. The
  // product is taken in 64 bits, so large sizes do not overflow int. Fewer angles than views also
  // counts as empty.
  return sino.N_theta == 0 || sino.N_r == 0 || sino.N_t == 0 || !sino.counts ||
         sino.counts->size() != static_cast<uint64_t>(sino.N_theta) * sino.N_r * sino.N_t ||
         sino.angles.size() < sino.N_theta;
}

std::string sinogramFault(const Sinogram& sino, const char* name) {
  std::ostringstream text;
  // Written as a negation so that a NaN spacing, for which every comparison is false, fails as
  // well.
  if (!(std::isfinite(sino.delta_r) && sino.delta_r > 0.0 && std::isfinite(sino.delta_t) &&
        sino.delta_t > 0.0)) {
    text << "The " << name << " has the pixel spacings " << sino.delta_r << " x " << sino.delta_t
         << " nm; both must be finite and above 0";
    return text.str();
  }
  // Needs counts to be non-null, which holds once sinogramIsEmpty has returned false.
  const uint64_t cells = sino.counts->size();
  for (uint64_t k = 0; k < cells; ++k) {
    if (std::isfinite(sino.counts->data[k])) continue;
    // The view is the flat index over the cells per view, for example N_r 4 and N_t 5 give 20
    // cells per view, so k 45 lies in view 2. Only the first non-finite count is reported.
    const uint64_t perView = static_cast<uint64_t>(sino.N_r) * sino.N_t;
    text << "The " << name << " holds the value " << sino.counts->data[k] << " in view "
         << k / perView << "; every measured count must be finite";
    return text.str();
  }
  return std::string();
}

InitialReconstructionInitializer::Pointer initialVolumeInitializer(const std::string& file,
                                                                   std::string* failure) {
  // With no file named, the default initialiser is used and no failure is set.
  if (file.empty()) return InitialReconstructionInitializer::create();
  const std::string extension = TYQ_FILESYSTEM_BASE_CLASS::extension(file);
  if (extension == "bin") return InitialReconstructionBinReader::create();
  *failure = extension == "mrc" ? "We are not dealing with mrc volume files."
                                : "Could not find a compatible reader for the initial "
                                  "reconstruction data file. The program will now end.";
  return InitialReconstructionInitializer::Pointer();
}

std::string initialVolumeFault(const Geometry& geometry, double voxelSize) {
  // isfinite rejects a NaN or infinite voxel size, which the comparison with 0 alone would pass
  // for infinity.
  if (geometry.Object && geometry.Nx > 0 && geometry.Ny > 0 && geometry.Nz > 0 &&
      std::isfinite(voxelSize) && voxelSize > 0.0)
    return std::string();
  std::ostringstream text;
  text << "Error: The volume of " << geometry.Nx << " x " << geometry.Ny << " x " << geometry.Nz
       << " voxels of " << voxelSize << " nm is empty or its voxel size is not a finite length";
  return text.str();
}

DetectorParameters::Pointer makeDetectorParameters(Sinogram::Pointer sinogram, double deltaXZ,
                                                   AdvancedParameters::Pointer params) {
  const Sinogram& sino = *sinogram;
  const double bins = static_cast<double>(params->detectorResponseBins);
  DetectorParameters::Pointer detector = DetectorParameters::create();
  // For example deltaXZ 2, delta_r 1 and 10 bins give offsetR (2/1.732 + 0.5)/10 ≈ 0.165, and
  // delta_t 1 gives offsetT (1 + 0.5)/10 = 0.15.
  detector->setOffsetR((deltaXZ / std::sqrt(3.0) + sino.delta_r / 2.0) / bins);
  detector->setOffsetT((deltaXZ / 2.0 + sino.delta_t / 2.0) / bins);
  detector->setBeamWidth(sino.delta_r);
  detector->calculateSinCos(sinogram);
  detector->initializeBeamProfile(sinogram, params);
  return detector;
}

std::string volumeFault(const Geometry& geometry) {
  // Needs geometry.Object to be non-null.
  const RealVolumeType& object = *geometry.Object;
  for (uint64_t k = 0; k < object.size(); ++k) {
    // The volume files hold single-precision values: a finite double beyond
    // the float range would be written as an infinity.
    const double v = object.data[k];
    if (std::isfinite(v) && std::fabs(v) <= static_cast<double>(FLT_MAX)) continue;
    std::ostringstream text;
    text << "Error: The reconstructed volume holds the value " << v << " at voxel " << k;
    // Only a finite value that is too large gets this clause; NaN and infinity are reported by
    // their value alone.
    if (std::isfinite(v)) text << ", which does not fit a single-precision float";
    text << "; no result of this resolution is written";
    return text.str();
  }
  return std::string();
}

double explainedShare(const Sinogram& sinogram, const RealVolumeType& errorSino) {
  // A missing or mismatched error sinogram gives 0, which sends zeroVolumeFault to the "too small"
  // reason.
  if (!sinogram.counts || sinogram.counts->size() != errorSino.size()) return 0.0;
  const RealVolumeType& counts = *sinogram.counts;
  const uint64_t views = counts.dims[0];
  // dims[0] is taken as the view count; with no views, cells is 0 and nothing is summed.
  const uint64_t cells = views > 0 ? counts.size() / views : 0;
  double measured = 0.0, unexplained = 0.0;
  for (uint64_t v = 0; v < views; ++v) {
    const double* y = counts.data + v * cells;
    const double* e = errorSino.data + v * cells;
    double sumY = 0.0, sumE = 0.0, n = 0.0;
    for (uint64_t k = 0; k < cells; ++k) {
      // A cell is skipped when either value is non-finite, and both passes skip the same cells, so
      // the means and spreads cover one set of cells.
      if (!std::isfinite(y[k]) || !std::isfinite(e[k])) continue;
      sumY += y[k];
      sumE += e[k];
      n += 1.0;
    }
    if (n == 0.0) continue;
    const double meanY = sumY / n, meanE = sumE / n;
    for (uint64_t k = 0; k < cells; ++k) {
      if (!std::isfinite(y[k]) || !std::isfinite(e[k])) continue;
      measured += (y[k] - meanY) * (y[k] - meanY);
      unexplained += (e[k] - meanE) * (e[k] - meanE);
    }
  }
  // This also catches a NaN spread. The result is negative when the errors spread more than the
  // data.
  if (!(measured > 0.0)) return 0.0;
  return 1.0 - unexplained / measured;
}

std::string zeroVolumeFault(const Geometry& geometry, const Sinogram& sinogram,
                            const RealVolumeType* errorSino, double targetGain) {
  const RealVolumeType& object = *geometry.Object;
  const double smallest = static_cast<double>(FLT_MIN);
  double largest = 0.0;
  for (uint64_t k = 0; k < object.size(); ++k) {
    // The first voxel that reaches FLT_MIN returns at once, so largest is a full maximum only when
    // no voxel does.
    if (std::fabs(object.data[k]) >= smallest) return std::string();
    largest = std::max(largest, std::fabs(object.data[k]));
  }
  // The measurements as the level fits them (bright field: the log data).
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  if (sinogram.counts) {
    const RealVolumeType& counts = *sinogram.counts;
    for (uint64_t k = 0; k < counts.size(); ++k) {
      const double v = counts.data[k];
      if (!std::isfinite(v)) continue;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  // No finite count leaves low at +inf and high at -inf, and constant data gives high equal to
  // low; both return "".
  if (!(high > low)) return std::string();
  std::ostringstream text;
  text << "Error: The reconstructed volume is zero at every voxel as the volume files hold it (no "
       << "voxel reaches " << smallest << " in magnitude) although the measurements range from "
       << low << " to " << high;
  // A volume that explains most of the measurements holds their signal at
  // a scale below the float range: its voxels scale as 1 / gain.
  if (largest > 0.0 && errorSino != nullptr && explainedShare(sinogram, *errorSino) >= 0.5) {
    // A largest above 0 means nonzero voxels that all lie below FLT_MIN.
    text << "; the model explains them with voxels of at most " << largest
         << ", below what a single-precision float holds: the target gain (" << targetGain
         << ") is far too large for the data. No result of this resolution is written";
  } else {
    // Also taken when errorSino is null or every voxel is exactly 0.
    text << "; the prior's scale sigma-x or the target gain is far too small for the data. No "
         << "result of this resolution is written";
  }
  return text.str();
}

}  // namespace EngineCore
