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

VolumeGeometryPlan planVolumeGeometry(const VolumeGeometryInputs& in) {
  VolumeGeometryPlan plan;
  // A length rounded to the grid of interpolateFactor * delta_r:
  // L = floor(L / g + 0.5) * g.
  const double grid = in.interpolateFactor * in.delta_r;
  auto toGrid = [grid](double length) { return std::floor(length / grid + 0.5) * grid; };

  // The voxel size, given in detector pixels, in nanometres.
  plan.delta_xz = in.delta_r * in.voxelSize;

  // Largest tilt magnitude, capped at 75 degrees, in radians.
  const double maxTilt = std::min(in.maxTilt, 75.0);
  const double theta = maxTilt * 3.141592653589793 / 180.0;

  // The sample thickness stretched (doubled by default).
  plan.LengthZ = toGrid(in.zStretchFactor * in.thickness);

  // The detector width, or with extension the width a tilted slab covers:
  // LengthX = N_r delta_r / cos(theta) * xShrinkFactor + tan(theta) LengthZ.
  plan.LengthX = in.N_r * in.delta_r;
  if (in.extendObject) {
    plan.LengthX = toGrid(in.N_r * in.delta_r / std::cos(theta) * in.xShrinkFactor +
                          std::tan(theta) * plan.LengthZ);
  }

  // The length along the tilt axis and the voxel counts (a ratio that is
  // whole but for rounding keeps its last voxel).
  plan.LengthY = in.slices * in.delta_t;
  plan.Nx = floorOfWholeRatio(plan.LengthX / plan.delta_xz);
  plan.Nz = floorOfWholeRatio(plan.LengthZ / plan.delta_xz);
  plan.Ny = floorOfWholeRatio(plan.LengthY / plan.delta_xz);
  return plan;
}

bool checkVolumeGeometry(const VolumeGeometryPlan& plan, std::string* why) {
  const double counts[3] = {plan.Nx, plan.Ny, plan.Nz};
  const char* names[3] = {"Nx", "Ny", "Nz"};
  const double lengths[3] = {plan.LengthX, plan.LengthY, plan.LengthZ};
  for (int a = 0; a < 3; ++a) {
    if (std::isfinite(lengths[a]) && std::isfinite(plan.delta_xz) && plan.delta_xz > 0.0 &&
        counts[a] >= 1.0 && counts[a] <= 65535.0) {
      continue;
    }
    if (why != nullptr) {
      std::ostringstream text;
      text << "the volume would be " << plan.Nx << " x " << plan.Ny << " x " << plan.Nz
           << " voxels (Nx x Ny x Nz) of " << plan.delta_xz << " nm over " << plan.LengthX
           << " x " << plan.LengthY << " x " << plan.LengthZ << " nm; " << names[a]
           << " must be a whole number from 1 to 65535";
      *why = text.str();
    }
    return false;
  }
  return true;
}

void InitialReconstructionInitializer::execute() {
  TomoInputs::Pointer inputs = getTomoInputs();
  Sinogram::Pointer sinogram = getSinogram();
  Geometry::Pointer geometry = getGeometry();
  AdvancedParameters::Pointer params = getAdvancedParameters();
  if (!inputs || !sinogram || !geometry || !params) {
    setFailure(-1, std::string(className()) + ": an input record was not set");
    return;
  }

  // The voxel size in nanometres and the largest kept tilt.
  VolumeGeometryInputs in;
  in.N_r = sinogram->N_r;
  in.slices = static_cast<double>(inputs->yEnd - inputs->yStart + 1);
  in.delta_r = sinogram->delta_r;
  in.delta_t = sinogram->delta_t;
  for (uint64_t i = 0; i < sinogram->N_theta && i < sinogram->angles.size(); ++i) {
    in.maxTilt = std::max(in.maxTilt, std::fabs(sinogram->angles[i]));
  }
  in.voxelSize = inputs->delta_xz;
  in.thickness = inputs->LengthZ;
  in.interpolateFactor = inputs->interpolateFactor;
  in.extendObject = inputs->extendObject;
  in.xShrinkFactor = params->xShrinkFactor;
  in.zStretchFactor = params->zStretchFactor;
  if (inputs->extendObject) tyqPrintLine("KNOWN BUG FIX NEEDED HERE IF MAX = 90 degrees");
  const VolumeGeometryPlan plan = planVolumeGeometry(in);

  // Counts that are 0 or do not fit their 16-bit fields would give an empty
  // or a wrapped volume.
  std::string why;
  if (!checkVolumeGeometry(plan, &why)) {
    setFailure(-1, std::string(className()) + ": " + why);
    return;
  }
  inputs->delta_xz = plan.delta_xz;
  inputs->delta_xy = plan.delta_xz;
  inputs->LengthZ = plan.LengthZ;
  geometry->LengthX = plan.LengthX;
  geometry->LengthY = plan.LengthY;
  geometry->Nx = static_cast<uint16_t>(plan.Nx);
  geometry->Nz = static_cast<uint16_t>(plan.Nz);
  geometry->Ny = static_cast<uint16_t>(plan.Ny);

  // The volume [Nz][Nx][Ny], centred on the origin.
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

  // The geometry lines.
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

  // The starting values.
  setErrorCondition(0);
  initializeVolume();
  if (getErrorCondition() < 0) return;
  // A start value that is not finite spreads into every voxel it touches.
  const uint64_t voxels = geometry->Object->size();
  for (uint64_t k = 0; k < voxels; ++k) {
    if (std::isfinite(geometry->Object->data[k])) continue;
    std::ostringstream text;
    text << className() << ": the initial volume holds the value " << geometry->Object->data[k]
         << " at voxel " << k << " (";
    if (inputs->initialReconFile.empty()) {
      text << "the default initial value";
    } else {
      text << "read from '" << inputs->initialReconFile << "'";
    }
    text << "); every start value must be finite";
    setFailure(-1, text.str());
    return;
  }

  // The check sum of every y slice.
  for (uint64_t j = 0; j < dims[2]; ++j) {
    double sum = 0.0;
    for (uint64_t z = 0; z < dims[0]; ++z) {
      for (uint64_t x = 0; x < dims[1]; ++x) sum += geometry->Object->getValue(z, x, j);
    }
    buffer << "Geometry check sum Y:" << j << " Value:" << sum << "\n";
  }
  if (getVeryVerbose()) tyqPrintLine(withoutLastNewline(buffer));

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
