// CompareVolumes: compares a reconstruction a with a reference volume b (both
// MRC files, e.g. a reconstruction and MakePhantom's ground truth) voxel by
// voxel and prints one line
//   CompareVolumes: nrmse N scaled_nrmse S scale F voxels V box XxYxZ offset i,j,k
// with N = ||a - b|| / ||b||, F = <a, b> / <a, a> the gain that fits a to b
// best, and S = ||F a - b|| / ||b|| (a HAADF reconstruction is defined only up
// to the detector gain). When the boxes differ in size, b is centred in a
// along each axis (or placed at the given offsets) and only the shared voxels
// count. Exit status 0; 1 when an input cannot be read, the boxes share no
// voxel or b is zero there; 2 when --max-error is given and S exceeds it.

#include <tclap/CmdLine.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "VolumeComparison.h"
#include "common/Observer.h"
#include "common/Version.h"

namespace {

int fail(const std::string& message) {
  std::cerr << "CompareVolumes: " << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pathA, pathB;
  compare::Alignment alignment;
  bool offsetSet[3] = {false, false, false};
  int offsets[3] = {0, 0, 0};
  double maxError = -1.0;
  {
    TCLAP::CmdLine cmd(
        "Prints the normalised RMS error of a volume against a reference, plain and after "
        "fitting the scale, over the voxels the two boxes share.",
        ' ', versionString());
    TCLAP::UnlabeledValueArg<std::string> a("volume", "Volume to assess (MRC)", true, "", "volume",
                                            cmd);
    TCLAP::UnlabeledValueArg<std::string> b("reference", "Reference volume (MRC)", true, "",
                                            "reference", cmd);
    TCLAP::ValueArg<int> xOffset("", "x-offset",
                                 "Column of the volume where the reference's column 0 lies "
                                 "(default: centred)",
                                 false, 0, "int", cmd);
    TCLAP::ValueArg<int> yOffset("", "y-offset", "Same for the rows (default: centred)", false, 0,
                                 "int", cmd);
    TCLAP::ValueArg<int> zOffset("", "z-offset", "Same for the sections (default: centred)", false,
                                 0, "int", cmd);
    TCLAP::ValueArg<double> maxErrorArg(
        "", "max-error", "Exit with status 2 when the scaled error exceeds this value", false, -1.0,
        "value", cmd);
    cmd.parse(argc, argv);
    pathA = a.getValue();
    pathB = b.getValue();
    const TCLAP::ValueArg<int>* args[3] = {&xOffset, &yOffset, &zOffset};
    for (int d = 0; d < 3; ++d) {
      offsetSet[d] = args[d]->isSet();
      offsets[d] = args[d]->getValue();
    }
    if (maxErrorArg.isSet()) maxError = maxErrorArg.getValue();
  }

  compare::Volume va, vb;
  std::string error;
  if (!compare::readVolume(pathA, &va, &error)) return fail(error);
  if (!compare::readVolume(pathB, &vb, &error)) return fail(error);

  alignment = compare::centredAlignment(va, vb);
  const int na[3] = {va.nx, va.ny, va.nz}, nb[3] = {vb.nx, vb.ny, vb.nz};
  const char axes[3] = {'x', 'y', 'z'};
  for (int d = 0; d < 3; ++d) {
    if (offsetSet[d]) {
      alignment.offset[d] = offsets[d];
    } else if ((na[d] - nb[d]) % 2 != 0) {
      char note[160];
      std::snprintf(note, sizeof(note),
                    "CompareVolumes: note: %c sizes %d and %d differ by an odd count; the "
                    "reference is centred half a voxel off",
                    axes[d], na[d], nb[d]);
      tyqPrintLine(note);
    }
  }

  const compare::Result result = compare::compareVolumes(va, vb, alignment);
  if (result.voxels == 0) return fail("the two boxes share no voxel at these offsets");
  if (!result.valid) return fail("the reference is zero over the shared voxels");
  char line[256];
  std::snprintf(line, sizeof(line),
                "CompareVolumes: nrmse %.6g scaled_nrmse %.6g scale %.6g voxels %lld box %dx%dx%d "
                "offset %d,%d,%d",
                result.nrmse, result.scaledNrmse, result.scale,
                static_cast<long long>(result.voxels), result.box[0], result.box[1], result.box[2],
                alignment.offset[0], alignment.offset[1], alignment.offset[2]);
  tyqPrintLine(line);
  if (maxError >= 0.0 && result.scaledNrmse > maxError) return 2;
  return 0;
}
