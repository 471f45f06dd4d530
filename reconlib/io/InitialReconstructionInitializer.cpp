#include "io/InitialReconstructionInitializer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "common/WholeCount.h"

namespace {

std::string withoutLastNewline(const std::ostringstream& buffer) {
  std::string text = buffer.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void InitialReconstructionInitializer::execute() {
  TomoInputs::Pointer inputs = getTomoInputs();
  Sinogram::Pointer sinogram = getSinogram();
  Geometry::Pointer geometry = getGeometry();
  AdvancedParameters::Pointer params = getAdvancedParameters();
  if (!inputs || !sinogram || !geometry || !params) {
    setFailure(-1, std::string(className()) + ": an input record was not set");
    return;
  }

  // A length rounded to the grid of interpolateFactor * delta_r:
  // L = floor(L / g + 0.5) * g.
  const double grid = inputs->interpolateFactor * sinogram->delta_r;
  auto toGrid = [grid](double length) { return std::floor(length / grid + 0.5) * grid; };

  // 1. The voxel size, given in detector pixels, in nanometres.
  inputs->delta_xz = sinogram->delta_r * inputs->delta_xz;
  inputs->delta_xy = inputs->delta_xz;

  // 2. Largest tilt magnitude, capped at 75 degrees, in radians.
  double maxTilt = 0.0;
  for (uint64_t i = 0; i < sinogram->N_theta && i < sinogram->angles.size(); ++i) {
    maxTilt = std::max(maxTilt, std::fabs(sinogram->angles[i]));
  }
  if (maxTilt > 75.0) maxTilt = 75.0;
  const double theta = maxTilt * 3.141592653589793 / 180.0;

  // 3. The sample thickness stretched (doubled by default).
  inputs->LengthZ = toGrid(params->zStretchFactor * inputs->LengthZ);

  // 4-5. The detector width, or with extension the width a tilted slab covers:
  // LengthX = N_r delta_r / cos(theta) * xShrinkFactor + tan(theta) LengthZ.
  geometry->LengthX = sinogram->N_r * sinogram->delta_r;
  if (inputs->extendObject) {
    tyqPrintLine("KNOWN BUG FIX NEEDED HERE IF MAX = 90 degrees");
    geometry->LengthX =
        toGrid(sinogram->N_r * sinogram->delta_r / std::cos(theta) * params->xShrinkFactor +
               std::tan(theta) * inputs->LengthZ);
  }

  // 6-7. Length along the tilt axis and the voxel counts (a ratio that is
  // whole but for rounding keeps its last voxel).
  geometry->LengthY = (inputs->yEnd - inputs->yStart + 1) * sinogram->delta_t;
  geometry->Nx = static_cast<uint16_t>(floorOfWholeRatio(geometry->LengthX / inputs->delta_xz));
  geometry->Nz = static_cast<uint16_t>(floorOfWholeRatio(inputs->LengthZ / inputs->delta_xz));
  geometry->Ny = static_cast<uint16_t>(floorOfWholeRatio(geometry->LengthY / inputs->delta_xy));

  // 8. The volume [Nz][Nx][Ny], centred on the origin.
  const uint64_t dims[3] = {geometry->Nz, geometry->Nx, geometry->Ny};
  try {
    geometry->Object = RealVolumeType::create(dims, "Geometry.Object");
  } catch (const std::bad_alloc&) {
    setFailure(-1, std::string(className()) + ": not enough memory for the volume");
    return;
  }
  geometry->X0 = -geometry->LengthX / 2.0;
  geometry->Z0 = -inputs->LengthZ / 2.0;
  geometry->Y0 = -geometry->LengthY / 2.0;

  // 9. Geometry lines.
  std::ostringstream buffer;
  buffer << "Geometry->LengthX=" << geometry->LengthX << " nm\n";
  buffer << "Geometry->LengthY=" << geometry->LengthY << " nm\n";
  buffer << "Geometry->LengthZ=" << inputs->LengthZ << " nm\n";
  buffer << "Geometry->Nz=" << geometry->Nz << "\n";
  buffer << "Geometry->Nx=" << geometry->Nx << "\n";
  buffer << "Geometry->Ny=" << geometry->Ny << "\n";
  buffer << "Geometry->X0=" << geometry->X0 << "\n";
  buffer << "Geometry->Y0=" << geometry->Y0 << "\n";
  buffer << "Geometry->Z0=" << geometry->Z0 << "\n";
  if (getVeryVerbose()) tyqPrintLine(withoutLastNewline(buffer));

  // 10. Starting values.
  setErrorCondition(0);
  initializeVolume();
  if (getErrorCondition() < 0) return;

  // 11. Check sum of every y slice.
  for (uint64_t j = 0; j < dims[2]; ++j) {
    double sum = 0.0;
    for (uint64_t z = 0; z < dims[0]; ++z) {
      for (uint64_t x = 0; x < dims[1]; ++x) sum += geometry->Object->getValue(z, x, j);
    }
    buffer << "Geometry check sum Y:" << j << " Value:" << sum << "\n";
  }
  if (getVeryVerbose()) tyqPrintLine(withoutLastNewline(buffer));

  // 12. Done.
  setErrorCondition(0);
  setErrorMessage("");
  notify(std::string(className()) + " Complete", 0, kReportMessage);
}

void InitialReconstructionInitializer::initializeVolume() {
  RealVolumeType::Pointer object = getGeometry()->Object;
  const double value = getTomoInputs()->defaultInitialRecon;
  const uint64_t n = object->size();
  for (uint64_t k = 0; k < n; ++k) object->data[k] = value;
}
