// MakePhantom: writes a synthetic HAADF or bright-field tilt series of an
// analytic specimen (ellipsoids and boxes of different densities in a slab)
// and, on request, the specimen's ground-truth volume in the layout of a
// reconstruction's MRC output.
//
// Geometry convention, the one of the reconstruction's system matrix:
//   tilt theta about the y axis maps (x, y, z) to the detector position
//   w = x cos(theta) - z sin(theta) across the axis and t = y along it;
//   detector column r is centred at -N_r dr / 2 + (r + 0.5) dr. Each pixel of
//   image v is the exact line integral of the density (in nm) along the ray
//   (w cos(theta) + s sin(theta), t, -w sin(theta) + s cos(theta)), s in R,
//   computed from the chord lengths of that ray through every shape, so the
//   series does not depend on any discretised projector. A feature at
//   positive z therefore appears at negative w at positive tilts.
//
// Tilt series file: nx = N_r detector columns, ny = N_t slices along the tilt
// axis, nz = one image per tilt, 32-bit floats, one 128-byte FEI record per
// image holding the tilt angle (degrees, alpha tilt) and the pixel size
// (metres). Image v holds gain[v] * projection + offset[v], then noise:
// Gaussian (--sigma), or Poisson counts of --haadf-dose quanta per unit of
// the image, divided by that dose (a low dose gives a noisy series).
//
// Bright-field counts series (--mode brightfield): image v holds the counts
//   dose[v] * exp(-attenuation * projection),
// Poisson-distributed with --noise poisson, where the tilt doses dose[v] are
// drawn uniformly from dose * (1 +- dose-spread). A few Bragg-like patches
// (--bragg-patches of up to --bragg-patch-size x --bragg-patch-size cells, at
// distinct tilts, inside the middle half of the columns) have their expected
// counts scaled by --bragg-factor, so they are much darker than the model.
// --patches-out writes their positions as text: a first line starting with
// '#' that names the columns, then one line per patch of five integers
//   view first_column first_slice columns slices
// (view: the 0-based image index; the patch covers the detector columns
// first_column .. first_column + columns - 1, file x, and the slices
// first_slice .. first_slice + slices - 1, file y, of that image).
// --doses-out writes the tilt doses, one double per image.
//
// Bright-field co-series (on request, HAADF mode): the same tilts and pixels holding the
// transmitted fraction B = exp(-attenuation * projection) of every pixel;
// the HAADF series then holds gain[v] * B * projection + offset[v], the model
// the reconstruction uses when it is given the bright-field series.
//
// Ground-truth file: the volume a reconstruction of this series builds at its
// finest level without extending the object (Nx = N_r / F, Ny = N_t / F and
// Nz = the stretched thickness rounded to the coarsest grid, over F, for a
// final resolution of F pixels), each voxel the mean density over n^3 points,
// written by the library's MRC writer: sections from the top of the box down.

#include <tclap/CmdLine.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "PhantomModel.h"
#include "common/Observer.h"
#include "common/Parallel.h"
#include "common/Timing.h"
#include "common/TomoRecords.h"
#include "common/TyqFileIO64.h"
#include "common/Version.h"
#include "io/MRCHeader.h"
#include "io/MRCWriter.h"

namespace {

struct Options {
  std::string output;
  std::string truth;
  std::string phantomFile;
  std::string gainsOut;
  std::string offsetsOut;
  std::string brightField;
  double bfAttenuation = 0.02;
  std::string mode = "haadf";
  double dose = 1000.0;
  double doseSpread = 0.0;
  int braggPatches = 3;
  int braggPatchSize = 2;
  double braggFactor = 0.2;
  std::string patchesOut;
  std::string dosesOut;
  int columns = 128;
  int slices = 32;
  double pixel = 1.0;
  double thickness = 32.0;
  double slabWidth = -1.0;  // negative: the field width
  double slabDensity = 0.2;
  double tiltMin = -60.0;
  double tiltMax = 60.0;
  double tiltStep = 2.0;
  double gain = 1.0;
  double gainSpread = 0.0;
  double offset = 0.0;
  double offsetSpread = 0.0;
  double offsetDrift = 0.0;
  double offsetCos = 0.0;
  std::string noise = "none";
  double sigma = 1.0;
  double haadfDose = 1.0;
  unsigned seed = 1;
  int subpixels = 1;
  int finalResolution = 1;
  int levels = 3;
  int zStretch = 2;
  int truthSamples = 4;
};

int fail(const std::string& message) {
  std::cerr << "MakePhantom: " << message << std::endl;
  return 1;
}

// Every option's bounds; an empty text when they all hold.
std::string checkOptions(const Options& o, size_t tilts) {
  if (o.columns < 1 || o.columns > 65535) return "--columns must lie in 1..65535";
  if (o.slices < 1 || o.slices > 65535) return "--slices must lie in 1..65535";
  if (!(o.pixel > 0.0)) return "--pixel must be positive";
  if (!(o.thickness > 0.0)) return "--thickness must be positive";
  if (tilts < 1 || tilts > 65535) return "the tilt range must give 1 to 65535 tilts";
  if (!(o.tiltMin > -90.0) || !(o.tiltMax < 90.0)) return "tilts must lie strictly within +-90";
  if (!(o.gainSpread >= 0.0 && o.gainSpread < 1.0)) return "--gain-spread must lie in [0, 1)";
  if (!(o.offsetSpread >= 0.0)) return "--offset-spread must not be negative";
  if (!std::isfinite(o.offsetDrift)) return "--offset-drift must be finite";
  if (!std::isfinite(o.offsetCos)) return "--offset-cos must be finite";
  if (!(o.sigma >= 0.0)) return "--sigma must not be negative";
  if (!(o.haadfDose > 0.0) || !std::isfinite(o.haadfDose))
    return "--haadf-dose must be a finite value above 0";
  if (!(o.bfAttenuation >= 0.0) || !std::isfinite(o.bfAttenuation))
    return "--bf-attenuation must be a finite value not below 0";
  if (o.mode == "brightfield") {
    if (o.noise == "gaussian") return "bright-field counts take --noise none or poisson";
    if (!o.brightField.empty()) return "--brightfield belongs to the HAADF mode";
    if (!(o.dose > 0.0) || !std::isfinite(o.dose)) return "--dose must be a finite value above 0";
    if (!(o.doseSpread >= 0.0 && o.doseSpread < 1.0)) return "--dose-spread must lie in [0, 1)";
    if (o.braggPatches < 0 || static_cast<size_t>(o.braggPatches) > tilts)
      return "--bragg-patches must lie in 0..the number of tilts";
    if (o.braggPatchSize < 1) return "--bragg-patch-size must be at least 1";
    if (!(o.braggFactor >= 0.0 && o.braggFactor < 1.0)) return "--bragg-factor must lie in [0, 1)";
  } else if (!o.patchesOut.empty() || !o.dosesOut.empty()) {
    return "--patches-out and --doses-out belong to the bright-field mode";
  }
  if (o.subpixels < 1 || o.subpixels > 16) return "--subpixels must lie in 1..16";
  if (o.truthSamples < 1 || o.truthSamples > 16) return "--truth-samples must lie in 1..16";
  if (o.finalResolution < 1) return "--final-resolution must be at least 1";
  if (o.levels < 1 || o.levels > 16) return "--num-resolutions must lie in 1..16";
  if (o.zStretch < 1) return "--z-stretch must be at least 1";
  return "";
}

// Per-view gains drawn uniformly from gain * (1 +- spread) and rescaled so
// that their mean is exactly the gain (the reconstruction constrains the mean
// gain to its target), and offsets drawn uniformly from offset +- spread.
// A drift D moves the offsets linearly over the views in file order, from
// offset * (1 - D) at the first to offset * (1 + D) at the last (a falling
// drift has D < 0); --offset-cos K adds K * offset * (1/cos(theta) - 1), a
// level that grows with the path through the specimen.
void drawGainsAndOffsets(const Options& o, const std::vector<double>& angles,
                         std::vector<double>* gains, std::vector<double>* offsets) {
  const size_t views = angles.size();
  std::mt19937_64 rng(o.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  gains->resize(views);
  offsets->resize(views);
  double sum = 0.0;
  for (size_t v = 0; v < views; ++v) {
    (*gains)[v] = o.gain * (1.0 + o.gainSpread * unit(rng));
    sum += (*gains)[v];
  }
  if (sum != 0.0)
    for (double& g : *gains) g *= o.gain * static_cast<double>(views) / sum;
  for (size_t v = 0; v < views; ++v) {
    const double along = views > 1 ? 2.0 * v / static_cast<double>(views - 1) - 1.0 : 0.0;
    const double path = 1.0 / std::cos(angles[v] * 3.141592653589793 / 180.0) - 1.0;
    (*offsets)[v] = o.offset * (1.0 + o.offsetDrift * along + o.offsetCos * path) +
                    o.offsetSpread * unit(rng);
  }
}

// image[v][t][r] = noise(gain[v] * projection(theta_v, r, t) + offset[v]). Each
// view draws its noise from its own generator seeded by (seed, v), so the
// series does not depend on the number of threads. With bright != null the
// projection is first multiplied by B = exp(-bfAttenuation * projection),
// which bright receives, noise-free.
std::vector<float> makeSeries(const Options& o, const phantom::Phantom& specimen,
                              const std::vector<double>& angles, const std::vector<double>& gains,
                              const std::vector<double>& offsets, double pixel,
                              std::vector<float>* bright) {
  const size_t nr = static_cast<size_t>(o.columns), nt = static_cast<size_t>(o.slices);
  std::vector<float> data(angles.size() * nt * nr);
  if (bright != nullptr) bright->assign(data.size(), 1.0f);
  const int noise = o.noise == "poisson" ? 1 : (o.noise == "gaussian" ? 2 : 0);
  tyq::parallelFor(0, static_cast<int>(angles.size()), [&](int v) {
    const double theta = phantom::degreesToRadians(angles[v]);
    const double c = std::cos(theta), s = std::sin(theta);
    std::seed_seq seq{static_cast<uint32_t>(o.seed), static_cast<uint32_t>(v), 0x9e3779b9u};
    std::mt19937_64 rng(seq);
    std::normal_distribution<double> gauss(0.0, o.sigma);
    float* image = data.data() + v * nt * nr;
    float* transmitted = bright != nullptr ? bright->data() + v * nt * nr : nullptr;
    for (size_t t = 0; t < nt; ++t) {
      for (size_t r = 0; r < nr; ++r) {
        double p =
            phantom::pixelProjection(specimen, c, s, static_cast<int>(r), static_cast<int>(t),
                                     o.columns, o.slices, pixel, o.subpixels);
        if (transmitted != nullptr) {
          const float b = static_cast<float>(std::exp(-o.bfAttenuation * p));
          transmitted[t * nr + r] = b;
          p *= static_cast<double>(b);
        }
        double value = gains[v] * p + offsets[v];
        if (noise == 1) {
          // Poisson counts of dose quanta per unit of the image, in image units.
          const double quanta = value * o.haadfDose;
          value = quanta > 0.0
                      ? static_cast<double>(std::poisson_distribution<int64_t>(quanta)(rng)) /
                            o.haadfDose
                      : 0.0;
        } else if (noise == 2 && o.sigma > 0.0) {
          value += gauss(rng);
        }
        image[t * nr + r] = static_cast<float>(value);
      }
    }
  });
  return data;
}

// image[v][t][r] = noise(dose[v] * exp(-bfAttenuation * projection(theta_v,
// r, t)), times braggFactor inside a patch); each view draws from its own
// generator seeded by (seed, v), as for the HAADF series.
std::vector<float> makeCounts(const Options& o, const phantom::Phantom& specimen,
                              const std::vector<double>& angles, const std::vector<double>& doses,
                              const std::vector<phantom::BraggPatch>& patches, double pixel) {
  const size_t nr = static_cast<size_t>(o.columns), nt = static_cast<size_t>(o.slices);
  std::vector<float> data(angles.size() * nt * nr);
  const bool poisson = o.noise == "poisson";
  tyq::parallelFor(0, static_cast<int>(angles.size()), [&](int v) {
    const double theta = phantom::degreesToRadians(angles[v]);
    const double c = std::cos(theta), s = std::sin(theta);
    std::seed_seq seq{static_cast<uint32_t>(o.seed), static_cast<uint32_t>(v), 0x9e3779b9u};
    std::mt19937_64 rng(seq);
    float* image = data.data() + v * nt * nr;
    for (size_t t = 0; t < nt; ++t) {
      for (size_t r = 0; r < nr; ++r) {
        const int ri = static_cast<int>(r), ti = static_cast<int>(t);
        const double p = phantom::pixelProjection(specimen, c, s, ri, ti, o.columns, o.slices,
                                                  pixel, o.subpixels);
        const double mean =
            phantom::brightFieldMean(p, doses[v], o.bfAttenuation,
                                     phantom::inBraggPatch(patches, v, ri, ti), o.braggFactor);
        image[t * nr + r] = static_cast<float>(
            poisson ? static_cast<double>(std::poisson_distribution<int64_t>(mean)(rng)) : mean);
      }
    }
  });
  return data;
}

bool writePatches(const std::string& path, const std::vector<phantom::BraggPatch>& patches) {
  std::ofstream out(path);
  out << "# view first_column first_slice columns slices\n";
  for (const phantom::BraggPatch& p : patches)
    out << p.view << ' ' << p.r0 << ' ' << p.t0 << ' ' << p.width << ' ' << p.height << '\n';
  out.close();
  return static_cast<bool>(out);
}

void copyLabel(MRCHeader* header, int index, const std::string& text) {
  // The header was cleared, so the label stays NUL-padded.
  std::memcpy(header->labels[index], text.data(),
              std::min(text.size(), sizeof(header->labels[index])));
}

bool writeSeries(const std::string& path, const std::vector<float>& data, int columns, int slices,
                 const std::vector<double>& angles, double pixelNm, const char* label) {
  MRCHeader header;
  std::memset(static_cast<void*>(&header), 0, sizeof(header));
  const int32_t nz = static_cast<int32_t>(angles.size());
  header.nx = columns;
  header.ny = slices;
  header.nz = nz;
  header.mode = 2;
  header.mx = columns;
  header.my = slices;
  header.mz = nz;
  // Cell size in Angstrom, so that viewers show the pixel size.
  header.xlen = static_cast<float>(columns * pixelNm * 10.0);
  header.ylen = static_cast<float>(slices * pixelNm * 10.0);
  header.zlen = static_cast<float>(nz);
  header.alpha = header.beta = header.gamma = 90.0f;
  header.mapc = 1;
  header.mapr = 2;
  header.maps = 3;
  double minimum = data.empty() ? 0.0 : data[0], maximum = minimum, sum = 0.0, sum2 = 0.0;
  for (float value : data) {
    minimum = std::min(minimum, static_cast<double>(value));
    maximum = std::max(maximum, static_cast<double>(value));
    sum += value;
    sum2 += static_cast<double>(value) * value;
  }
  const double n = static_cast<double>(data.size());
  const double mean = sum / n;
  header.amin = static_cast<float>(minimum);
  header.amax = static_cast<float>(maximum);
  header.amean = static_cast<float>(mean);
  header.rms = static_cast<float>(std::sqrt(std::max(0.0, sum2 / n - mean * mean)));
  header.next = nz * kFEIHeaderRecordSize;
  std::memcpy(header.map, "MAP ", 4);
  const char stamp[4] = {0x44, 0x41, 0x00, 0x00};
  std::memcpy(header.machst, stamp, 4);
  header.nlabl = 2;
  copyLabel(&header, 0, MRCLabels::FeiRightsNotice);
  copyLabel(&header, 1, label);

  std::vector<FEIHeader> records(angles.size());
  std::memset(static_cast<void*>(records.data()), 0, records.size() * sizeof(FEIHeader));
  for (size_t v = 0; v < angles.size(); ++v) {
    records[v].a_tilt = static_cast<float>(angles[v]);
    records[v].pixel_size = static_cast<float>(pixelNm * 1e-9);
  }

  TyqFileWriter64 file(path);
  if (!file.open()) return false;
  const int64_t recordBytes = static_cast<int64_t>(records.size() * sizeof(FEIHeader));
  const int64_t dataBytes = static_cast<int64_t>(data.size() * sizeof(float));
  return file.write(&header, kMRCHeaderSize) == kMRCHeaderSize &&
         file.write(records.data(), recordBytes) == recordBytes &&
         file.write(data.data(), dataBytes) == dataBytes && file.close();
}

bool writeDoubles(const std::string& path, const std::vector<double>& values) {
  TyqFileWriter64 file(path);
  const int64_t bytes = static_cast<int64_t>(values.size() * sizeof(double));
  return file.open() && file.write(values.data(), bytes) == bytes && file.close();
}

// The ground truth as the Object of a Geometry record, [Nz][Nx][Ny].
Geometry::Pointer makeTruth(const Options& o, const phantom::Phantom& specimen,
                            const phantom::VolumeGeometry& g) {
  Geometry::Pointer geometry(new Geometry);
  const uint64_t dims[3] = {static_cast<uint64_t>(g.nz), static_cast<uint64_t>(g.nx),
                            static_cast<uint64_t>(g.ny)};
  geometry->Object = RealVolumeType::create(dims, "Geometry.Object");
  geometry->LengthX = g.lengthX;
  geometry->LengthY = g.lengthY;
  geometry->Nx = static_cast<uint16_t>(g.nx);
  geometry->Nz = static_cast<uint16_t>(g.nz);
  geometry->Ny = static_cast<uint16_t>(g.ny);
  geometry->X0 = g.x0;
  geometry->Z0 = g.z0;
  geometry->Y0 = g.y0;
  double* object = geometry->Object->data;
  tyq::parallelFor(0, g.nz, [&](int z) {
    for (int x = 0; x < g.nx; ++x)
      for (int y = 0; y < g.ny; ++y)
        object[(static_cast<uint64_t>(z) * g.nx + x) * g.ny + y] =
            phantom::voxelAverage(specimen, g, z, x, y, o.truthSamples);
  });
  return geometry;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    TCLAP::CmdLine cmd(
        "Writes a synthetic HAADF or bright-field tilt series of ellipsoids and boxes in a slab "
        "by exact line integrals (tilt about y), and the ground-truth volume in the layout of a "
        "reconstruction's MRC output.",
        ' ', versionString());
    TCLAP::ValueArg<std::string> output("o", "output", "Tilt series MRC file to write", true, "",
                                        "path", cmd);
    TCLAP::ValueArg<std::string> truth("", "truth", "Ground-truth volume MRC file to write", false,
                                       "", "path", cmd);
    TCLAP::ValueArg<std::string> phantomFile(
        "", "phantom",
        "Shapes in place of the built-in ones, one per line: 'ellipsoid|box cx cy cz sx sy sz "
        "phi density' (nm from the volume centre; semi-axes or half-sizes; phi in degrees about "
        "y)",
        false, "", "path", cmd);
    TCLAP::ValueArg<int> columns("", "columns", "Detector columns N_r (file nx)", false, o.columns,
                                 "int", cmd);
    TCLAP::ValueArg<int> slices("", "slices", "Slices along the tilt axis N_t (file ny)", false,
                                o.slices, "int", cmd);
    TCLAP::ValueArg<double> pixel("", "pixel", "Pixel size in nm", false, o.pixel, "nm", cmd);
    TCLAP::ValueArg<double> thickness("", "thickness", "Slab (sample) thickness in nm", false,
                                      o.thickness, "nm", cmd);
    TCLAP::ValueArg<double> slabWidth(
        "", "slab-width",
        "Slab width along x in nm; 0: unbounded (extended object); default: the field width", false,
        o.slabWidth, "nm", cmd);
    TCLAP::ValueArg<double> slabDensity("", "slab-density", "Density of the slab", false,
                                        o.slabDensity, "value", cmd);
    TCLAP::ValueArg<double> tiltMin("", "tilt-min", "First tilt, degrees", false, o.tiltMin, "deg",
                                    cmd);
    TCLAP::ValueArg<double> tiltMax("", "tilt-max", "Last tilt, degrees", false, o.tiltMax, "deg",
                                    cmd);
    TCLAP::ValueArg<double> tiltStep("", "tilt-step", "Tilt increment, degrees", false, o.tiltStep,
                                     "deg", cmd);
    TCLAP::ValueArg<double> gain("", "gain", "HAADF: mean gain of the views", false, o.gain, "value", cmd);
    TCLAP::ValueArg<double> gainSpread(
        "", "gain-spread",
        "Relative spread of the gains: uniform in gain*(1 +- spread), rescaled to the mean gain",
        false, o.gainSpread, "fraction", cmd);
    TCLAP::ValueArg<double> offset("", "offset", "HAADF: mean offset of the views", false, o.offset,
                                   "value", cmd);
    TCLAP::ValueArg<double> offsetSpread("", "offset-spread",
                                         "Spread of the offsets: uniform in offset +- spread",
                                         false, o.offsetSpread, "value", cmd);
    TCLAP::ValueArg<double> offsetDrift(
        "", "offset-drift",
        "Linear drift of the offsets over the views: offset*(1 - D) at the first view to "
        "offset*(1 + D) at the last (negative: falling)",
        false, o.offsetDrift, "fraction", cmd);
    TCLAP::ValueArg<double> offsetCos(
        "", "offset-cos", "Offsets that follow the path: offset*(1 + K*(1/cos(tilt) - 1))",
        false, o.offsetCos, "fraction", cmd);
    std::vector<std::string> noiseKinds{"none", "poisson", "gaussian"};
    TCLAP::ValuesConstraint<std::string> noiseConstraint(noiseKinds);
    TCLAP::ValueArg<std::string> noise("", "noise",
                                       "Noise: none, poisson (of the counts) or gaussian", false,
                                       o.noise, &noiseConstraint, cmd);
    TCLAP::ValueArg<double> sigma("", "sigma", "Standard deviation of the Gaussian noise", false,
                                  o.sigma, "value", cmd);
    TCLAP::ValueArg<double> haadfDose(
        "", "haadf-dose",
        "HAADF with --noise poisson: quanta per unit of the image; each pixel is "
        "Poisson(dose * value) / dose (1: the value itself is the mean count)",
        false, o.haadfDose, "quanta", cmd);
    TCLAP::ValueArg<unsigned> seed("", "seed", "Seed of the gain, offset, dose, patch and noise draws", false,
                                   o.seed, "int", cmd);
    TCLAP::ValueArg<int> subpixels("", "subpixels",
                                   "Rays per detector pixel along each direction (1: centre)",
                                   false, o.subpixels, "int", cmd);
    TCLAP::ValueArg<int> finalResolution("", "final-resolution",
                                         "Ground truth: the reconstruction's voxel size in pixels",
                                         false, o.finalResolution, "int", cmd);
    TCLAP::ValueArg<int> levels("", "num-resolutions",
                                "Ground truth: the reconstruction's number of resolutions", false,
                                o.levels, "int", cmd);
    TCLAP::ValueArg<int> zStretch("", "z-stretch",
                                  "Ground truth: volume z extent over the thickness", false,
                                  o.zStretch, "int", cmd);
    TCLAP::ValueArg<int> truthSamples("", "truth-samples",
                                      "Ground truth: sample points per voxel along each axis",
                                      false, o.truthSamples, "int", cmd);
    TCLAP::ValueArg<std::string> gainsOut("", "gains-out",
                                          "Raw file of the views' gains (one double per view)",
                                          false, "", "path", cmd);
    TCLAP::ValueArg<std::string> offsetsOut("", "offsets-out",
                                            "Raw file of the views' offsets (one double per view)",
                                            false, "", "path", cmd);
    TCLAP::ValueArg<std::string> brightField(
        "", "brightfield",
        "Bright-field co-series MRC file to write: the transmitted fraction "
        "exp(-attenuation * projection) of every pixel, which then multiplies the HAADF signal",
        false, "", "path", cmd);
    TCLAP::ValueArg<double> bfAttenuation(
        "", "bf-attenuation", "Bright field: attenuation per unit of projected density", false,
        o.bfAttenuation, "value", cmd);
    std::vector<std::string> modes{"haadf", "brightfield"};
    TCLAP::ValuesConstraint<std::string> modeConstraint(modes);
    TCLAP::ValueArg<std::string> mode(
        "", "mode",
        "haadf: gain * projection + offset; brightfield: counts dose * exp(-bf-attenuation * "
        "projection) with Bragg-like dark patches",
        false, o.mode, &modeConstraint, cmd);
    TCLAP::ValueArg<double> dose("", "dose", "Bright field: mean counts of a pixel without specimen",
                                 false, o.dose, "counts", cmd);
    TCLAP::ValueArg<double> doseSpread(
        "", "dose-spread", "Bright field: tilt doses uniform in dose*(1 +- spread)", false,
        o.doseSpread, "fraction", cmd);
    TCLAP::ValueArg<int> braggPatches("", "bragg-patches",
                                      "Bright field: number of Bragg-like patches", false,
                                      o.braggPatches, "int", cmd);
    TCLAP::ValueArg<int> braggPatchSize("", "bragg-patch-size",
                                        "Bright field: patch size in cells along x and y", false,
                                        o.braggPatchSize, "int", cmd);
    TCLAP::ValueArg<double> braggFactor("", "bragg-factor",
                                        "Bright field: the patches' counts scaled by it", false,
                                        o.braggFactor, "fraction", cmd);
    TCLAP::ValueArg<std::string> patchesOut(
        "", "patches-out",
        "Bright field: text file of the patches, one line 'view first_column first_slice columns "
        "slices' each",
        false, "", "path", cmd);
    TCLAP::ValueArg<std::string> dosesOut(
        "", "doses-out", "Bright field: raw file of the tilt doses (one double per image)", false,
        "", "path", cmd);
    cmd.parse(argc, argv);
    o.mode = mode.getValue();
    o.dose = dose.getValue();
    o.doseSpread = doseSpread.getValue();
    o.braggPatches = braggPatches.getValue();
    o.braggPatchSize = braggPatchSize.getValue();
    o.braggFactor = braggFactor.getValue();
    o.patchesOut = patchesOut.getValue();
    o.dosesOut = dosesOut.getValue();
    o.output = output.getValue();
    o.truth = truth.getValue();
    o.phantomFile = phantomFile.getValue();
    o.gainsOut = gainsOut.getValue();
    o.offsetsOut = offsetsOut.getValue();
    o.brightField = brightField.getValue();
    o.bfAttenuation = bfAttenuation.getValue();
    o.columns = columns.getValue();
    o.slices = slices.getValue();
    o.pixel = pixel.getValue();
    o.thickness = thickness.getValue();
    o.slabWidth = slabWidth.getValue();
    o.slabDensity = slabDensity.getValue();
    o.tiltMin = tiltMin.getValue();
    o.tiltMax = tiltMax.getValue();
    o.tiltStep = tiltStep.getValue();
    o.gain = gain.getValue();
    o.gainSpread = gainSpread.getValue();
    o.offset = offset.getValue();
    o.offsetSpread = offsetSpread.getValue();
    o.offsetDrift = offsetDrift.getValue();
    o.offsetCos = offsetCos.getValue();
    o.noise = noise.getValue();
    o.sigma = sigma.getValue();
    o.haadfDose = haadfDose.getValue();
    o.seed = seed.getValue();
    o.subpixels = subpixels.getValue();
    o.finalResolution = finalResolution.getValue();
    o.levels = levels.getValue();
    o.zStretch = zStretch.getValue();
    o.truthSamples = truthSamples.getValue();
  } catch (TCLAP::ArgException& e) {
    return fail(e.error() + " for " + e.argId());
  }

  const uint64_t start = tyqMilliseconds();
  const std::vector<double> angles = phantom::tiltAngles(o.tiltMin, o.tiltMax, o.tiltStep);
  const std::string problem = checkOptions(o, angles.size());
  if (!problem.empty()) return fail(problem);

  // Lengths as the reconstruction reads them back from the file.
  const double pixel = phantom::pixelSizeAsRead(o.pixel);
  const double width = o.columns * pixel, length = o.slices * pixel;
  phantom::Phantom specimen;
  specimen.shapes.push_back(
      phantom::slab(o.thickness, o.slabWidth < 0.0 ? width : o.slabWidth, o.slabDensity));
  if (o.phantomFile.empty()) {
    for (const phantom::Shape& shape :
         phantom::defaultInclusions(width, length, o.thickness, o.slabDensity))
      specimen.shapes.push_back(shape);
  } else {
    std::string error;
    if (!phantom::readShapes(o.phantomFile, &specimen.shapes, &error)) return fail(error);
  }

  if (o.mode == "brightfield") {
    std::mt19937 doseDraws(o.seed);
    const int views = static_cast<int>(angles.size());
    const std::vector<double> doses = phantom::tiltDoses(views, o.dose, o.doseSpread, doseDraws);
    const std::vector<phantom::BraggPatch> patches = phantom::braggPatches(
        o.braggPatches, views, o.columns, o.slices, o.braggPatchSize, o.seed);
    const std::vector<float> counts = makeCounts(o, specimen, angles, doses, patches, pixel);
    if (!writeSeries(o.output, counts, o.columns, o.slices, angles, o.pixel,
                     "MakePhantom: bright-field counts, exact line integrals"))
      return fail("cannot write the tilt series '" + o.output + "'");
    if (!o.patchesOut.empty() && !writePatches(o.patchesOut, patches))
      return fail("cannot write the patches '" + o.patchesOut + "'");
    if (!o.dosesOut.empty() && !writeDoubles(o.dosesOut, doses))
      return fail("cannot write the doses '" + o.dosesOut + "'");
  } else {
    std::vector<double> gains, offsets;
    drawGainsAndOffsets(o, angles, &gains, &offsets);
    std::vector<float> bright;
    const std::vector<float> series = makeSeries(o, specimen, angles, gains, offsets, pixel,
                                                 o.brightField.empty() ? nullptr : &bright);
    if (!writeSeries(o.output, series, o.columns, o.slices, angles, o.pixel,
                     "MakePhantom: synthetic HAADF tilt series, exact line integrals"))
      return fail("cannot write the tilt series '" + o.output + "'");
    if (!o.brightField.empty() &&
        !writeSeries(o.brightField, bright, o.columns, o.slices, angles, o.pixel,
                     "MakePhantom: bright-field co-series, transmitted fraction"))
      return fail("cannot write the bright-field series '" + o.brightField + "'");
    if (!o.gainsOut.empty() && !writeDoubles(o.gainsOut, gains))
      return fail("cannot write the gains '" + o.gainsOut + "'");
    if (!o.offsetsOut.empty() && !writeDoubles(o.offsetsOut, offsets))
      return fail("cannot write the offsets '" + o.offsetsOut + "'");
  }
  char line[512];
  std::snprintf(line, sizeof(line),
                "MakePhantom: %s tilt series '%s': %d x %d pixels of %g nm, %zu tilts %g..%g deg, "
                "noise %s",
                o.mode == "brightfield" ? "bright-field" : "HAADF", o.output.c_str(), o.columns,
                o.slices, o.pixel, angles.size(), angles.front(), angles.back(), o.noise.c_str());
  tyqPrintLine(line);

  if (!o.truth.empty()) {
    const phantom::VolumeGeometry g = phantom::reconstructionGeometry(
        o.columns, o.slices, pixel, o.thickness, o.finalResolution, o.levels, o.zStretch);
    if (g.nx < 1 || g.ny < 1 || g.nz < 1 || g.nx > 65535 || g.ny > 65535 || g.nz > 65535)
      return fail("the ground-truth volume would have no voxels or more than 65535 along an axis");
    Geometry::Pointer geometry;
    try {
      geometry = makeTruth(o, specimen, g);
    } catch (const std::bad_alloc&) {
      return fail("not enough memory for the ground-truth volume");
    }
    MRCWriter::Pointer writer = MRCWriter::create();
    writer->setOutputFile(o.truth);
    writer->setGeometry(geometry);
    VoxelSize voxel;
    voxel.x = voxel.y = voxel.z = g.voxel;
    writer->setVoxelSize(voxel);
    writer->setXStart(0);
    writer->setXEnd(geometry->Nx);
    writer->setYStart(0);
    writer->setYEnd(geometry->Ny);
    writer->setZStart(0);
    writer->setZEnd(geometry->Nz);
    if (writer->write() < 0) return fail(writer->getErrorMessage());
    std::snprintf(line, sizeof(line),
                  "MakePhantom: ground truth '%s': Nx %d, Ny %d, Nz %d voxels of %g nm (z extent "
                  "%g nm)",
                  o.truth.c_str(), g.nx, g.ny, g.nz, g.voxel, g.lengthZ);
    tyqPrintLine(line);
  }
  std::snprintf(line, sizeof(line), "MakePhantom: done in %g s",
                static_cast<double>(tyqMilliseconds() - start) / 1000.0);
  tyqPrintLine(line);
  return 0;
}
