// ZeverOzazi and BrightFieldRecon as subprocesses on a series of 0.25 nm
// pixels reconstructed at a final resolution of 2 pixels over two levels
// (folders "4x" and "2x"): every volume they write states its true voxel
// size, checked by an independent reader (mrcfile) and by parsing the VTK
// and AmiraMesh headers.

#include <gtest/gtest.h>

#include <string>

#include "apps/ZeverOzaziTestSupport.h"
#include "support/TempDir.h"

namespace {

// Arguments: the tilt series, the output folder (vol.rec, vol.vtk and vol.am
// in it), the final resolution, then glob patterns of further MRC files
// inside the folder, each "=<multiple>", the voxel size in detector pixels
// it must state. The pixel size is that of the series' first FEI record.
const char* kCheckScript = R"PY(
import glob, sys
import mrcfile, numpy as np

def pixel_sizes(m):
    return np.frombuffer(m.extended_header.tobytes(), "<f4").reshape(-1, 32)[:, 11]

def close(a, b):
    return abs(a - b) <= 1e-5 * abs(b)

with mrcfile.open(sys.argv[1], permissive=True) as s:
    pixel_nm = float(pixel_sizes(s)[0]) * 1e9
folder, final = sys.argv[2], int(sys.argv[3])
voxel = pixel_nm * final

for spec in ["vol.rec=%d" % final] + sys.argv[4:]:
    pattern, multiple = spec.rsplit("=", 1)
    size = pixel_nm * float(multiple)
    paths = sorted(glob.glob(folder + "/" + pattern))
    assert paths, "no file " + pattern
    for path in paths:
        with mrcfile.open(path, permissive=False) as m:
            v = m.voxel_size
            assert all(close(float(a), size * 10) for a in (v.x, v.y, v.z)), (path, v, size)
            p = pixel_sizes(m)
            assert len(p) == m.header.nz, (path, len(p))
            assert all(close(float(a), size * 1e-9) for a in p), (path, p)
    print("%s %.4f A" % (pattern, size * 10))

with mrcfile.open(folder + "/vol.rec", permissive=False) as m:
    nz, ny, nx = m.data.shape

vtk = open(folder + "/vol.vtk", "rb").read().split(b"\nPOINT_DATA")[0].decode().split("\n")
assert "DIMENSIONS %d %d %d" % (nx, ny, nz) in vtk, vtk
spacing = [line for line in vtk if line.startswith("SPACING ")]
assert len(spacing) == 1, vtk
assert all(close(float(a), voxel) for a in spacing[0].split()[1:]), spacing
print(spacing[0])

am = open(folder + "/vol.am", "rb").read().split(b"\n@1\n")[0].decode()
assert "define Lattice %d %d %d\n" % (nx, ny, nz) in am, am
assert 'Coordinates "microns"' in am, am
content = 'Content "%dx%dx%d float, uniform coordinates",' % (nx, ny, nz)
assert content in am, am
box = [float(a) for a in am.split("BoundingBox ")[1].split(",")[0].split()]
want = [0, (nx - 1) * voxel * 1e-3, 0, (ny - 1) * voxel * 1e-3, 0, (nz - 1) * voxel * 1e-3]
assert all(a == b if b == 0 else close(a, b) for a, b in zip(box, want)), (box, want)
print("BoundingBox", *box)
)PY";

// 32 columns by 12 slices of 0.25 nm, 13 tilts from -60 to 60 degrees, a
// 4 nm slab, and its bright-field co-series (a dose of 1).
struct QuarterNanometreOptions {
  static const char* text() {
    return "--pixel 0.25 --columns 32 --slices 12 --thickness 4 --slab-width 16 --tilt-min -60"
           " --tilt-max 60 --tilt-step 10 --seed 3 --num-resolutions 2 --final-resolution 2"
           " --bf-attenuation 0.05";
  }
};

class WrittenVolumeScale : public SharedPhantomTest<QuarterNanometreOptions, true> {
 protected:
  // Runs the program on the series with the options of a run at a final
  // resolution of 2 over two levels into out/vol.rec, then the check script
  // on the result; its output, or "failed: " and what went wrong.
  std::string reconstructAndCheck(const std::string& program, const std::string& series,
                                  const std::string& options, const std::string& patterns) {
    const ProcessResult r = runProgram(
        program,
        "-s " + shellQuote(series) + " --outputfile " + shellQuote(work.file("out/vol.rec")) +
            " --thickness 4 --sigma_x 0.1 --num_resolutions 2 --final_resolution 2 " + options,
        capture.path(), work.path());
    if (r.status != 0)
      return "failed: " + program + " " +
             r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    return runPythonCheck(
        kCheckScript, shellQuote(series) + " " + shellQuote(work.file("out")) + " 2 " + patterns,
        capture);
  }

  TempDir capture;
  TempDir work;
};

// The final volume of 0.5 nm voxels (16 x 6 x 16), the intermediate volumes
// of both levels: 1 nm at "4x", 0.5 nm at "2x".
TEST_F(WrittenVolumeScale, ZeverOzaziVolumesStateTheirVoxelSize) {
  EXPECT_EQ(
      reconstructAndCheck("ZeverOzazi", s_Phantom->series(),
                          "--target_gain 1 --outer_iterations 2 --inner_iterations 2",
                          "'4x/*_ReconstructedVolume.rec=4' '2x/*_ReconstructedVolume.rec=2'"),
      "vol.rec 5.0000 A\n"
      "4x/*_ReconstructedVolume.rec 10.0000 A\n"
      "2x/*_ReconstructedVolume.rec 5.0000 A\n"
      "SPACING 0.500000 0.500000 0.500000\n"
      "BoundingBox 0.0 0.0075 0.0 0.0025 0.0 0.0075\n");
}

// The same for BrightFieldRecon (20 passes make an intermediate volume),
// whose Bragg selectors (one section per tilt of detector pixels) state the
// pixel size of the series at every level.
TEST_F(WrittenVolumeScale, BrightFieldReconVolumesAndSelectorsStateTheirVoxelSize) {
  EXPECT_EQ(reconstructAndCheck("BrightFieldRecon", s_Phantom->brightField(),
                                "--subvolume 0,0,0,31,11,12 --target_gain 0.05 --default_dosage 1"
                                " --outer_iterations 20 --inner_iterations 20",
                                "'4x/*_ReconstructedVolume.rec=4' '2x/*_ReconstructedVolume.rec=2'"
                                " '*/BraggSelector.mrc=1'"),
            "vol.rec 5.0000 A\n"
            "4x/*_ReconstructedVolume.rec 10.0000 A\n"
            "2x/*_ReconstructedVolume.rec 5.0000 A\n"
            "*/BraggSelector.mrc 2.5000 A\n"
            "SPACING 0.500000 0.500000 0.500000\n"
            "BoundingBox 0.0 0.0075 0.0 0.0025 0.0 0.0075\n");
}

}  // namespace
