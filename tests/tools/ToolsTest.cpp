// MakePhantom, CompareVolumes and EstimateSigmaX run as programs: the files they write, read
// back with the library's reader and with an independent Python reader.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PhantomModel.h"
#include "VolumeComparison.h"
#include "apps/TestMrcFile.h"
#include "io/MRCReader.h"
#include "support/TempDir.h"

namespace {

const std::string kMakePhantom = std::string(QARV_BIN_DIR) + "/MakePhantom";
const std::string kCompareVolumes = std::string(QARV_BIN_DIR) + "/CompareVolumes";
const std::string kEstimateSigmaX = std::string(QARV_BIN_DIR) + "/EstimateSigmaX";

// Runs a command line; returns its exit status and its standard output.
int run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) text += buffer;
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

compare::Volume readOrFail(const std::string& path) {
  compare::Volume volume;
  std::string error;
  EXPECT_TRUE(compare::readVolume(path, &volume, &error)) << error;
  return volume;
}

std::vector<double> readDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> values;
  double v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof(v))) values.push_back(v);
  return values;
}

// The figure after "sigma_x" in EstimateSigmaX's output, or -1.
double sigmaXOf(const std::string& output) {
  const size_t at = output.rfind("EstimateSigmaX: sigma_x ");
  return at == std::string::npos ? -1.0 : std::atof(output.c_str() + at + 24);
}

// A small series shared by the tests: 48 columns, 8 slices, 31 tilts.
const char kSmall[] =
    " --columns 48 --slices 8 --thickness 12 --tilt-min -60 --tilt-max 60 --tilt-step 4";

}  // namespace

TEST(MakePhantom, SeriesCarriesTheTiltAnglesAndPixelSizeInFeiRecords) {
  TempDir dir;
  const std::string series = dir.file("series.mrc");
  ASSERT_EQ(run(kMakePhantom + kSmall + " --pixel 0.5 -o " + series), 0);

  MRCReader::Pointer reader = MRCReader::create(true);
  MRCHeader header;
  ASSERT_EQ(reader->readHeader(series, &header), 1);
  EXPECT_EQ(header.nx, 48);
  EXPECT_EQ(header.ny, 8);
  EXPECT_EQ(header.nz, 31);
  EXPECT_EQ(header.mode, 2);
  EXPECT_EQ(header.next, 31 * 128);
  ASSERT_NE(header.feiHeaders, nullptr);
  for (int v = 0; v < 31; ++v) {
    EXPECT_FLOAT_EQ(header.feiHeaders[v].a_tilt, static_cast<float>(-60.0 + 4.0 * v));
    EXPECT_FLOAT_EQ(header.feiHeaders[v].pixel_size, 0.5e-9f);
  }
  header.freeFeiHeaders();

  // An independent reader: the extended header's float 0 and 11 of each record.
  std::string out;
  const std::string script =
      "import mrcfile, numpy as np\n"
      "m = mrcfile.open('" +
      series +
      "', permissive=True)\n"
      "e = np.frombuffer(m.extended_header.tobytes(), dtype='<f4').reshape(-1, 32)\n"
      "print(m.data.shape[0], ' '.join('%g' % a for a in e[:, 0]), '%g' % e[0, 11])\n";
  {
    std::ofstream py(dir.file("read.py"));
    py << script;
  }
  ASSERT_EQ(run(std::string(QARV_TEST_PYTHON) + " " + dir.file("read.py"), &out), 0);
  std::string expected = "31";
  for (int v = 0; v < 31; ++v) expected += " " + std::to_string(-60 + 4 * v);
  expected += " 5e-10\n";
  EXPECT_EQ(out, expected);
}

// Reprojecting the written ground truth with w = x cos(theta) - z sin(theta)
// (each voxel's mass spread over the detector columns it covers at 0 degrees,
// a point at other tilts) reproduces the series; the mirrored convention does
// not. This ties the series, the truth file's section order and the
// projector's sign together.
TEST(MakePhantom, GroundTruthReprojectsOntoTheSeriesUnderTheProjectorConvention) {
  TempDir dir;
  ASSERT_EQ(
      run(kMakePhantom + kSmall + " -o " + dir.file("s.mrc") + " --truth " + dir.file("t.mrc")), 0);
  const compare::Volume series = readOrFail(dir.file("s.mrc"));
  const compare::Volume truth = readOrFail(dir.file("t.mrc"));
  ASSERT_EQ(truth.nx, 48);
  ASSERT_EQ(truth.ny, 8);
  ASSERT_EQ(truth.nz, 24);  // 2 x 12 nm at 1 nm voxels
  const int nr = 48, nt = 8, nz = truth.nz;
  for (int v : {2, 8, 22, 28}) {  // -52, -28, 28, 52 degrees
    const double theta = phantom::degreesToRadians(-60.0 + 4.0 * v);
    double err[2] = {0.0, 0.0}, norm = 0.0;
    for (int sign = 0; sign < 2; ++sign) {
      std::vector<double> p(static_cast<size_t>(nr) * nt, 0.0);
      for (int k = 0; k < nz; ++k) {
        const double z = -nz / 2.0 + (nz - 1 - k + 0.5);  // file section k is z = Nz-1-k
        for (int i = 0; i < truth.nx; ++i) {
          const double x = -truth.nx / 2.0 + i + 0.5;
          const double w = x * std::cos(theta) - (sign == 0 ? 1 : -1) * z * std::sin(theta);
          const int r = static_cast<int>(std::floor(w + nr / 2.0));
          if (r < 0 || r >= nr) continue;
          for (int t = 0; t < nt; ++t) p[static_cast<size_t>(t) * nr + r] += truth.at(i, t, k);
        }
      }
      for (int t = 0; t < nt; ++t)
        for (int r = 0; r < nr; ++r) {
          const double d = p[static_cast<size_t>(t) * nr + r] - series.at(r, t, v);
          err[sign] += d * d;
          if (sign == 0) norm += series.at(r, t, v) * series.at(r, t, v);
        }
    }
    EXPECT_LT(std::sqrt(err[0] / norm), 0.15) << "view " << v;
    EXPECT_GT(std::sqrt(err[1] / norm), 2.0 * std::sqrt(err[0] / norm)) << "view " << v;
  }
}

// One box above the middle: the truth file's first sections (the top of the
// box) hold it, and at +60 degrees it shadows negative w.
TEST(MakePhantom, TruthFileStartsAtTheTopOfTheVolume) {
  TempDir dir;
  {
    std::ofstream shapes(dir.file("box.txt"));
    shapes << "box 0 0 8 4 100 2 0 1\n";  // z from 6 to 10 in a 24 nm volume
  }
  ASSERT_EQ(run(kMakePhantom + kSmall + " --slab-density 0 --phantom " + dir.file("box.txt") +
                " -o " + dir.file("s.mrc") + " --truth " + dir.file("t.mrc")),
            0);
  const compare::Volume truth = readOrFail(dir.file("t.mrc"));
  ASSERT_EQ(truth.nz, 24);
  // Volume z index 18..21 holds the box (centres 6.5 .. 9.5): file sections 2..5.
  for (int k = 0; k < truth.nz; ++k) {
    const double expected = k >= 2 && k <= 5 ? 1.0 : 0.0;
    EXPECT_DOUBLE_EQ(truth.at(24, 3, k), expected) << "section " << k;
  }
  const compare::Volume series = readOrFail(dir.file("s.mrc"));
  // The view at +60 degrees is number 30; the box centre projects to w = -8 sin 60.
  const int r = static_cast<int>(std::floor(-8.0 * std::sin(phantom::kPi / 3.0) + 24.0));
  EXPECT_GT(series.at(r, 4, 30), 1.0);
  EXPECT_EQ(series.at(47 - r, 4, 30), 0.0);
}

// Gains and offsets: each noise-free image is gain[v] times the plain
// projection plus offset[v]; the gains average to the mean gain asked for.
TEST(MakePhantom, GainsAndOffsetsScaleEachView) {
  TempDir dir;
  ASSERT_EQ(run(kMakePhantom + kSmall + " -o " + dir.file("plain.mrc")), 0);
  ASSERT_EQ(run(kMakePhantom + kSmall + " -o " + dir.file("scaled.mrc") +
                " --gain 3 --gain-spread 0.3 --offset 10 --offset-spread 4 --seed 7 --gains-out " +
                dir.file("g.bin") + " --offsets-out " + dir.file("o.bin")),
            0);
  const compare::Volume plain = readOrFail(dir.file("plain.mrc"));
  const compare::Volume scaled = readOrFail(dir.file("scaled.mrc"));
  const std::vector<double> gains = readDoubles(dir.file("g.bin"));
  const std::vector<double> offsets = readDoubles(dir.file("o.bin"));
  ASSERT_EQ(gains.size(), 31u);
  ASSERT_EQ(offsets.size(), 31u);
  double mean = 0.0;
  for (int v = 0; v < 31; ++v) {
    mean += gains[v] / 31.0;
    EXPECT_GE(gains[v], 3.0 * 0.7 * 0.9);
    EXPECT_LE(gains[v], 3.0 * 1.3 * 1.1);
    EXPECT_GE(offsets[v], 6.0);
    EXPECT_LE(offsets[v], 14.0);
    for (int t = 0; t < 8; ++t)
      for (int r = 0; r < 48; r += 5)
        EXPECT_NEAR(scaled.at(r, t, v), gains[v] * plain.at(r, t, v) + offsets[v], 1e-4);
  }
  EXPECT_NEAR(mean, 3.0, 1e-12);
  EXPECT_GT(gains[1] - gains[0], 1e-6);  // a real spread
}

// Offsets that drift linearly over the views in file order (rising and
// falling) or follow 1/cos(tilt); the spread's draws come on top unchanged.
TEST(MakePhantom, OffsetsDriftOverTheViewsOrFollowThePath) {
  struct Case {
    const char* options;
    double first, middle, last;  // offsets of views 0, 15 (0 degrees) and 30
  };
  const Case cases[] = {
      {" --offset 50 --offset-drift 0.2", 40.0, 50.0, 60.0},
      {" --offset 50 --offset-drift -0.4", 70.0, 50.0, 30.0},
      {" --offset 10 --offset-cos 0.5", 15.0, 10.0, 15.0},  // 1/cos(60 degrees) = 2
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(run(kMakePhantom + kSmall + c.options + " -o " + dir.file("s.mrc") +
                  " --offsets-out " + dir.file("o.bin")),
              0)
        << c.options;
    const std::vector<double> offsets = readDoubles(dir.file("o.bin"));
    ASSERT_EQ(offsets.size(), 31u);
    EXPECT_NEAR(offsets[0], c.first, 1e-9) << c.options;
    EXPECT_NEAR(offsets[15], c.middle, 1e-9) << c.options;
    EXPECT_NEAR(offsets[30], c.last, 1e-9) << c.options;
  }
  TempDir dir;
  const std::string spread = " --offset 50 --offset-spread 4 --seed 7 --offsets-out ";
  ASSERT_EQ(run(kMakePhantom + kSmall + spread + dir.file("a.bin") + " -o " + dir.file("a.mrc")),
            0);
  ASSERT_EQ(run(kMakePhantom + kSmall + spread + dir.file("b.bin") + " --offset-drift 0.1 -o " +
                dir.file("b.mrc")),
            0);
  const std::vector<double> plain = readDoubles(dir.file("a.bin"));
  const std::vector<double> drifting = readDoubles(dir.file("b.bin"));
  ASSERT_EQ(drifting.size(), 31u);
  for (int v = 0; v < 31; ++v)
    EXPECT_NEAR(drifting[v] - plain[v], 5.0 * (v / 15.0 - 1.0), 1e-9) << "view " << v;
}

// Noise: reproducible for a seed, different for another; Poisson counts are
// integers around the noise-free value (at --haadf-dose 10, tenths with a
// tenth of the variance), Gaussian noise has the asked spread.
TEST(MakePhantom, NoiseIsSeededAndHasTheAskedStatistics) {
  TempDir dir;
  const std::string base = kMakePhantom + kSmall + " --gain 20 --offset 5";
  ASSERT_EQ(run(base + " -o " + dir.file("clean.mrc")), 0);
  ASSERT_EQ(run(base + " --noise poisson --seed 3 -o " + dir.file("p1.mrc")), 0);
  ASSERT_EQ(run(base + " --noise poisson --seed 3 -o " + dir.file("p2.mrc")), 0);
  ASSERT_EQ(run(base + " --noise poisson --seed 4 -o " + dir.file("p3.mrc")), 0);
  ASSERT_EQ(run(base + " --noise gaussian --sigma 2 -o " + dir.file("g.mrc")), 0);
  ASSERT_EQ(run(base + " --noise poisson --haadf-dose 10 -o " + dir.file("d.mrc")), 0);
  const compare::Volume clean = readOrFail(dir.file("clean.mrc"));
  const compare::Volume dosed = readOrFail(dir.file("d.mrc"));
  const compare::Volume p1 = readOrFail(dir.file("p1.mrc"));
  const compare::Volume p2 = readOrFail(dir.file("p2.mrc"));
  const compare::Volume p3 = readOrFail(dir.file("p3.mrc"));
  const compare::Volume g = readOrFail(dir.file("g.mrc"));
  EXPECT_EQ(p1.values, p2.values);
  EXPECT_NE(p1.values, p3.values);
  double chi2 = 0.0, gaussVar = 0.0, dosedChi2 = 0.0;
  for (size_t n = 0; n < clean.values.size(); ++n) {
    EXPECT_EQ(p1.values[n], std::round(p1.values[n]));
    EXPECT_NEAR(10.0 * dosed.values[n], std::round(10.0 * dosed.values[n]), 1e-3);
    chi2 += (p1.values[n] - clean.values[n]) * (p1.values[n] - clean.values[n]) / clean.values[n];
    dosedChi2 += 10.0 * (dosed.values[n] - clean.values[n]) * (dosed.values[n] - clean.values[n]) /
                 clean.values[n];
    gaussVar += (g.values[n] - clean.values[n]) * (g.values[n] - clean.values[n]);
  }
  const double n = static_cast<double>(clean.values.size());
  EXPECT_NEAR(chi2 / n, 1.0, 0.05);  // Poisson: variance = mean
  EXPECT_NEAR(dosedChi2 / n, 1.0, 0.05);
  EXPECT_NEAR(std::sqrt(gaussVar / n), 2.0, 0.05);
}

// Bright-field counts: away from the patches each noise-free count is
// dose[v] exp(-attenuation * projection) of the plain projection, inside a
// patch the factor times that; the patch file lists them at distinct tilts;
// Poisson counts are integers and repeat for a seed.
TEST(MakePhantom, BrightFieldCountsFollowTheDoseAndHoldDarkPatches) {
  TempDir dir;
  const std::string bf = kMakePhantom + kSmall +
                         " --mode brightfield --dose 500 --dose-spread 0.2 --bf-attenuation 0.05"
                         " --bragg-patches 3 --bragg-patch-size 2 --bragg-factor 0.2";
  ASSERT_EQ(run(kMakePhantom + kSmall + " -o " + dir.file("plain.mrc")), 0);
  ASSERT_EQ(run(bf + " --seed 5 -o " + dir.file("bf.mrc") + " --patches-out " +
                dir.file("patches.txt") + " --doses-out " + dir.file("doses.bin")),
            0);
  const compare::Volume plain = readOrFail(dir.file("plain.mrc"));
  const compare::Volume counts = readOrFail(dir.file("bf.mrc"));
  const std::vector<double> doses = readDoubles(dir.file("doses.bin"));
  ASSERT_EQ(doses.size(), 31u);
  for (double d : doses) {
    EXPECT_GE(d, 400.0);
    EXPECT_LE(d, 600.0);
  }
  EXPECT_GT(std::fabs(doses[1] - doses[0]), 1e-6);  // a real spread

  std::ifstream list(dir.file("patches.txt"));
  std::string heading;
  ASSERT_TRUE(std::getline(list, heading));
  EXPECT_EQ(heading, "# view first_column first_slice columns slices");
  std::vector<phantom::BraggPatch> patches;
  phantom::BraggPatch p;
  while (list >> p.view >> p.r0 >> p.t0 >> p.width >> p.height) patches.push_back(p);
  ASSERT_EQ(patches.size(), 3u);
  int patchCells = 0;
  for (size_t i = 0; i < patches.size(); ++i) {
    EXPECT_EQ(patches[i].width * patches[i].height, 4);
    if (i > 0) {
      EXPECT_GT(patches[i].view, patches[i - 1].view);
    }
  }
  for (int v = 0; v < 31; ++v)
    for (int t = 0; t < 8; ++t)
      for (int r = 0; r < 48; ++r) {
        const bool inPatch = phantom::inBraggPatch(patches, v, r, t);
        patchCells += inPatch;
        const double model = doses[v] * std::exp(-0.05 * plain.at(r, t, v));
        EXPECT_NEAR(counts.at(r, t, v), inPatch ? 0.2 * model : model, 1e-5 * model)
            << v << " " << r << " " << t;
      }
  EXPECT_EQ(patchCells, 12);

  ASSERT_EQ(run(bf + " --noise poisson --seed 3 -o " + dir.file("p1.mrc")), 0);
  ASSERT_EQ(run(bf + " --noise poisson --seed 3 -o " + dir.file("p2.mrc")), 0);
  ASSERT_EQ(run(bf + " --noise poisson --seed 4 -o " + dir.file("p3.mrc")), 0);
  const compare::Volume p1 = readOrFail(dir.file("p1.mrc"));
  EXPECT_EQ(p1.values, readOrFail(dir.file("p2.mrc")).values);
  EXPECT_NE(p1.values, readOrFail(dir.file("p3.mrc")).values);
  for (double value : p1.values) ASSERT_EQ(value, std::round(value));
}

TEST(MakePhantom, RefusesBadOptions) {
  TempDir dir;
  const std::string out = " -o " + dir.file("s.mrc");
  for (const std::string& bad :
       {std::string(" --columns 0"), std::string(" --tilt-max 90"), std::string(" --tilt-step 0"),
        std::string(" --gain-spread 1"), std::string(" --noise speckle"),
        std::string(" --phantom ") + dir.file("none.txt"),
        std::string(" --mode brightfield --noise gaussian"),
        std::string(" --mode brightfield --dose 0"),
        std::string(" --patches-out ") + dir.file("p.txt")})
    EXPECT_EQ(run(kMakePhantom + kSmall + bad + out), 1) << bad;
  EXPECT_EQ(run(kMakePhantom + kSmall + " -o " + dir.file("no/such/dir.mrc")), 1);
}

TEST(CompareVolumes, ErrorsOfScaledAndShiftedVolumes) {
  compare::Volume b;
  b.nx = 4;
  b.ny = 3;
  b.nz = 2;
  for (int n = 0; n < 24; ++n) b.values.push_back(1.0 + n % 5);
  compare::Volume a = b;
  for (double& v : a.values) v *= 2.0;
  compare::Result r = compare::compareVolumes(a, b, compare::centredAlignment(a, b));
  ASSERT_TRUE(r.valid);
  EXPECT_NEAR(r.nrmse, 1.0, 1e-12);
  EXPECT_NEAR(r.scale, 0.5, 1e-12);
  EXPECT_NEAR(r.scaledNrmse, 0.0, 1e-7);
  EXPECT_EQ(r.voxels, 24);

  // a wider by 3 columns on each side, junk there: centred, only b's box counts.
  compare::Volume wide;
  wide.nx = 10;
  wide.ny = 3;
  wide.nz = 2;
  wide.values.assign(60, 99.0);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) wide.values[(k * 3 + j) * 10 + i + 3] = b.at(i, j, k);
  r = compare::compareVolumes(wide, b, compare::centredAlignment(wide, b));
  EXPECT_EQ(r.box[0], 4);
  EXPECT_NEAR(r.nrmse, 0.0, 1e-12);
  // The other way round (the reference wider) compares the same voxels.
  r = compare::compareVolumes(b, wide, compare::centredAlignment(b, wide));
  EXPECT_EQ(r.voxels, 24);
  EXPECT_NEAR(r.nrmse, 0.0, 1e-12);
  // Misplaced by one column the error is no longer 0; placed outside, nothing is shared.
  compare::Alignment off;
  off.offset[0] = 4;
  EXPECT_GT(compare::compareVolumes(wide, b, off).nrmse, 0.1);
  off.offset[0] = 10;
  EXPECT_EQ(compare::compareVolumes(wide, b, off).voxels, 0);
  // A zero reference gives no valid figure.
  compare::Volume zero = b;
  zero.values.assign(24, 0.0);
  EXPECT_FALSE(compare::compareVolumes(a, zero, compare::Alignment()).valid);
}

TEST(CompareVolumes, ProgramPrintsOneLineAndExitStatus) {
  TempDir dir;
  ASSERT_EQ(run(kMakePhantom + kSmall + " -o " + dir.file("s.mrc") + " --truth " +
                dir.file("t.mrc") + " --gain 2"),
            0);
  ASSERT_EQ(run(kMakePhantom + kSmall + " --slab-density 0.25 -o " + dir.file("s.mrc") +
                " --truth " + dir.file("u.mrc")),
            0);
  std::string out;
  EXPECT_EQ(run(kCompareVolumes + " " + dir.file("t.mrc") + " " + dir.file("t.mrc"), &out), 0);
  EXPECT_EQ(out.rfind("CompareVolumes: nrmse 0 scaled_nrmse 0 scale 1 voxels 9216 box 48x8x24 "
                      "offset 0,0,0",
                      0),
            0u)
      << out;
  EXPECT_EQ(run(kCompareVolumes + " " + dir.file("u.mrc") + " " + dir.file("t.mrc"), &out), 0);
  EXPECT_EQ(out.find("nrmse 0 "), std::string::npos) << out;
  EXPECT_EQ(
      run(kCompareVolumes + " --max-error 0.001 " + dir.file("u.mrc") + " " + dir.file("t.mrc")),
      2);
  EXPECT_EQ(run(kCompareVolumes + " " + dir.file("missing.mrc") + " " + dir.file("t.mrc")), 1);
  {
    std::ofstream junk(dir.file("junk.mrc"));
    junk << "not an MRC file";
  }
  EXPECT_EQ(run(kCompareVolumes + " " + dir.file("t.mrc") + " " + dir.file("junk.mrc")), 1);
  EXPECT_EQ(run(kCompareVolumes + " --x-offset 60 " + dir.file("t.mrc") + " " + dir.file("t.mrc")),
            1);
}

// The bright-field estimate works on the log data -ln(count + bf_offset) the
// run models, over the target gain: for a noise-free series of the same
// specimen it equals the HAADF estimate, both on the scale of the density
// (attenuation 0.05 as the bright-field target gain, gain 20 for HAADF),
// whatever the tilt doses; the output names the kind of series it assumed. A
// camera level taken off too far is undone by --bf_offset.
TEST(EstimateSigmaX, BrightFieldEstimateIsOnTheVolumeScaleAndNamesItsKind) {
  TempDir dir;
  ASSERT_EQ(run(kMakePhantom + kSmall + " --gain 20 --offset 3 -o " + dir.file("h.mrc")), 0);
  ASSERT_EQ(run(kMakePhantom + kSmall +
                " --mode brightfield --bf-attenuation 0.05 --dose 800 --dose-spread 0.3"
                " --bragg-patches 0 -o " + dir.file("b.mrc")),
            0);
  const std::string args = " --thickness 12 ";
  std::string out;
  ASSERT_EQ(run(kEstimateSigmaX + " " + dir.file("h.mrc") + args + "--target_gain 20", &out), 0);
  EXPECT_NE(out.find("EstimateSigmaX: HAADF series: the pixel values as they are, target gain "
                     "20\nEstimateSigmaX: sigma_x "),
            std::string::npos)
      << out;
  const double haadf = sigmaXOf(out);
  ASSERT_GT(haadf, 0.01);

  ASSERT_EQ(run(kEstimateSigmaX + " " + dir.file("b.mrc") + args +
                    "--mode brightfield --target_gain 0.05",
                &out),
            0);
  EXPECT_NE(out.find("EstimateSigmaX: bright-field series: -ln(count + 0) of every pixel, "
                     "target gain 0.05\nEstimateSigmaX: sigma_x "),
            std::string::npos)
      << out;
  EXPECT_NEAR(sigmaXOf(out), haadf, 1e-4 * haadf) << out;
  // The bright-field target gain is 1 unless given, as in BrightFieldRecon.
  ASSERT_EQ(run(kEstimateSigmaX + " " + dir.file("b.mrc") + args + "--mode brightfield", &out), 0);
  EXPECT_NEAR(sigmaXOf(out), 0.05 * haadf, 1e-4 * haadf) << out;

  // The same counts with 24 taken off every pixel (the float data follow the
  // header and the FEI records).
  {
    std::ifstream in(dir.file("b.mrc"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int32_t extended = 0;
    std::memcpy(&extended, bytes.data() + 92, 4);
    for (size_t at = 1024 + static_cast<size_t>(extended); at + 4 <= bytes.size(); at += 4) {
      float v;
      std::memcpy(&v, bytes.data() + at, 4);
      v -= 24.0f;
      std::memcpy(&bytes[at], &v, 4);
    }
    std::ofstream(dir.file("dark.mrc"), std::ios::binary) << bytes;
  }
  const std::string dark = kEstimateSigmaX + " " + dir.file("dark.mrc") + args +
                           "--mode brightfield --target_gain 0.05";
  ASSERT_EQ(run(dark + " --bf_offset 24", &out), 0);
  EXPECT_NE(out.find("-ln(count + 24)"), std::string::npos) << out;
  EXPECT_NEAR(sigmaXOf(out), haadf, 1e-3 * haadf) << out;
  ASSERT_EQ(run(dark, &out), 0);
  EXPECT_GT(std::fabs(sigmaXOf(out) - haadf), 0.01 * haadf) << out;

  // A HAADF series has no default gain and no log offset; bad values fail.
  for (const std::string& bad :
       {dir.file("h.mrc") + args, dir.file("h.mrc") + args + "--target_gain 20 --bf_offset 1",
        dir.file("b.mrc") + args + "--mode brightfield --bf_offset nan",
        dir.file("b.mrc") + args + "--mode darkfield --target_gain 1",
        dir.file("b.mrc") + args + "--mode brightfield --target_gain 0"})
    EXPECT_EQ(run(kEstimateSigmaX + " " + bad, &out), 1) << bad;
}

// The estimate of a phantom series; a series with fewer FEI records than
// images is refused with both counts, as the console programs refuse it.
TEST(EstimateSigmaX, PrintsTheEstimateOrWhyTheTiltAnglesAreMissing) {
  TempDir dir;
  const std::string series = dir.file("s.mrc");
  ASSERT_EQ(run(kMakePhantom + kSmall + " -o " + series + " --gain 2"), 0);
  const std::string estimate = kEstimateSigmaX + " " + series + " --thickness 12 --target_gain 2";
  std::string out;
  EXPECT_EQ(run(estimate, &out), 0);
  EXPECT_NE(out.find("\nEstimateSigmaX: sigma_x "), std::string::npos) << out;

  ASSERT_TRUE(cutExtendedHeader(series, 31 * 128 - 100));
  EXPECT_EQ(run("{ " + estimate + " 2>&1; }", &out), 1);
  EXPECT_NE(out.find("has 31 images but its extended header (next = 3868 bytes) holds 30 FEI "
                     "records of 128 bytes; one record per image (31 records, 3968 bytes)"),
            std::string::npos)
      << out;
}
