#pragma once

// Analytic phantom of a thin specimen and its exact parallel-beam
// projections, shared by the MakePhantom tool, its tests and the engine
// tests' synthetic series.
//
// Geometry convention (the one the reconstruction's system matrix uses):
//   - x runs across the tilt axis, y along the tilt axis, z along the beam at
//     zero tilt; all lengths are nanometres, the origin is the centre of the
//     volume and of the detector.
//   - A tilt by theta about the y axis projects the point (x, y, z) onto the
//     detector column coordinate
//         w = x cos(theta) - z sin(theta)
//     and the detector row coordinate t = y. The ray that reaches (w, t) is
//         (x, z)(s) = (w cos(theta) + s sin(theta), -w sin(theta) + s cos(theta)),  y = t,
//     s being the arc length, so a projection value is the line integral of
//     the density along that ray in nanometres times density.
//   - Detector column r (0-based) is centred at R0 + (r + 0.5) dr with
//     R0 = -N_r dr / 2, row t at T0 + (t + 0.5) dt with T0 = -N_t dt / 2.
//   - Voxel (z, x, y) of the reconstructed volume is centred at
//     (X0 + (x + 0.5) d, Y0 + (y + 0.5) d, Z0 + (z + 0.5) d) with X0 = -LengthX / 2,
//     Y0 = -LengthY / 2, Z0 = -LengthZ / 2; z = 0 is the bottom (most negative z).
// So at +90 degrees a feature at positive z lands at negative w, and a
// reconstruction of this series is not mirrored.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/WholeCount.h"

namespace phantom {

const double kPi = 3.141592653589793;

inline double degreesToRadians(double degrees) {
  return degrees * kPi / 180.0;
}

// One ray in the x-z plane at height y: foot point (x0, z0) on the detector
// axis and unit direction (dx, dz).
struct Ray {
  double x0 = 0.0;
  double z0 = 0.0;
  double dx = 0.0;
  double dz = 1.0;
  double y = 0.0;
};

// The ray that reaches detector coordinate (w, y) at tilt theta (radians).
inline Ray rayFor(double cosTheta, double sinTheta, double w, double y) {
  Ray ray;
  ray.x0 = w * cosTheta;
  ray.z0 = -w * sinTheta;
  ray.dx = sinTheta;
  ray.dz = cosTheta;
  ray.y = y;
  return ray;
}

// An ellipsoid or a box of uniform density, rotated by phi about the y axis.
// Its local axis u points along (cos phi, sin phi) in (x, z), v along
// (-sin phi, cos phi); half[0], half[1], half[2] are the semi-axes (ellipsoid)
// or half-sizes (box) along u, y and v. A half-size may be +infinity.
struct Shape {
  enum Kind { Ellipsoid, Box };
  Kind kind = Box;
  double cx = 0.0, cy = 0.0, cz = 0.0;
  double half[3] = {0.0, 0.0, 0.0};
  double phi = 0.0;  // radians
  double density = 0.0;

  static Shape ellipsoid(double cx, double cy, double cz, double ax, double ay, double az,
                         double phiDegrees, double density) {
    return make(Ellipsoid, cx, cy, cz, ax, ay, az, phiDegrees, density);
  }
  static Shape box(double cx, double cy, double cz, double hx, double hy, double hz,
                   double phiDegrees, double density) {
    return make(Box, cx, cy, cz, hx, hy, hz, phiDegrees, density);
  }

  // Length of the part of the ray inside the shape.
  double chord(const Ray& ray) const {
    const double c = std::cos(phi), s = std::sin(phi);
    const double px = ray.x0 - cx, pz = ray.z0 - cz;
    const double o[3] = {px * c + pz * s, ray.y - cy, -px * s + pz * c};
    const double d[3] = {ray.dx * c + ray.dz * s, 0.0, -ray.dx * s + ray.dz * c};
    if (kind == Ellipsoid) {
      // |o + s d|^2 = 1 in coordinates scaled by the semi-axes:
      // a s^2 + 2 b s + q = 0, chord = 2 sqrt(b^2 - a q) / a (d is a unit vector).
      double a = 0.0, b = 0.0, q = -1.0;
      for (int i = 0; i < 3; ++i) {
        const double h2 = half[i] * half[i];
        a += d[i] * d[i] / h2;
        b += o[i] * d[i] / h2;
        q += o[i] * o[i] / h2;
      }
      const double disc = b * b - a * q;
      return disc > 0.0 && a > 0.0 ? 2.0 * std::sqrt(disc) / a : 0.0;
    }
    // Box: intersect the ray's parameter intervals of the three slabs.
    double tMin = -std::numeric_limits<double>::infinity();
    double tMax = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(d[i]) < 1e-15) {
        if (std::fabs(o[i]) > half[i]) return 0.0;
        continue;
      }
      double t1 = (-half[i] - o[i]) / d[i];
      double t2 = (half[i] - o[i]) / d[i];
      if (t1 > t2) std::swap(t1, t2);
      tMin = std::max(tMin, t1);
      tMax = std::min(tMax, t2);
    }
    return tMax > tMin ? tMax - tMin : 0.0;
  }

  bool contains(double x, double y, double z) const {
    const double c = std::cos(phi), s = std::sin(phi);
    const double px = x - cx, pz = z - cz;
    const double u = px * c + pz * s, v = -px * s + pz * c, w = y - cy;
    if (kind == Ellipsoid) {
      const double e = (u / half[0]) * (u / half[0]) + (w / half[1]) * (w / half[1]) +
                       (v / half[2]) * (v / half[2]);
      return e <= 1.0;
    }
    return std::fabs(u) <= half[0] && std::fabs(w) <= half[1] && std::fabs(v) <= half[2];
  }

 private:
  static Shape make(Kind kind, double cx, double cy, double cz, double h0, double h1, double h2,
                    double phiDegrees, double density) {
    Shape shape;
    shape.kind = kind;
    shape.cx = cx;
    shape.cy = cy;
    shape.cz = cz;
    shape.half[0] = h0;
    shape.half[1] = h1;
    shape.half[2] = h2;
    shape.phi = degreesToRadians(phiDegrees);
    shape.density = density;
    return shape;
  }
};

// A specimen: the sum of the densities of its shapes (densities add, so a
// negative density carves a hole into what lies below it).
struct Phantom {
  std::vector<Shape> shapes;

  // Line integral of the density along the ray, exact.
  double lineIntegral(const Ray& ray) const {
    double sum = 0.0;
    for (const Shape& shape : shapes) sum += shape.density * shape.chord(ray);
    return sum;
  }

  double density(double x, double y, double z) const {
    double sum = 0.0;
    for (const Shape& shape : shapes)
      if (shape.contains(x, y, z)) sum += shape.density;
    return sum;
  }
};

// The slab of the specimen: thickness along z, width along x (0 or less:
// unbounded, an extended object), unbounded along y, centred on the origin.
inline Shape slab(double thickness, double width, double density) {
  const double inf = std::numeric_limits<double>::infinity();
  return Shape::box(0.0, 0.0, 0.0, width > 0.0 ? width / 2.0 : inf, inf, thickness / 2.0, 0.0,
                    density);
}

// The built-in specimen inside a field of width x length (x, y) and a slab of
// the given thickness and density: two ellipsoids, a tilted box, an upright
// box and a hole that empties the slab, placed asymmetrically so that a
// mirrored or flipped reconstruction shows. The tilted shapes are kept inside
// the slab whatever the field's aspect.
inline std::vector<Shape> defaultInclusions(double width, double length, double thickness,
                                            double slabDensity) {
  const double W = width, L = length, T = thickness;
  return {Shape::ellipsoid(-0.25 * W, 0.05 * L, 0.12 * T, std::min(0.12 * W, 0.8 * T), 0.3 * L,
                           0.25 * T, 20.0, 1.0),
          Shape::ellipsoid(0.2 * W, 0.15 * L, -0.15 * T, 0.08 * W, 0.2 * L, 0.2 * T, 0.0, 0.6),
          Shape::box(0.02 * W, -0.1 * L, 0.0, std::min(0.07 * W, 0.6 * T), 0.25 * L, 0.15 * T,
                     -30.0, 0.8),
          Shape::box(0.36 * W, -0.2 * L, 0.2 * T, 0.04 * W, 0.15 * L, 0.2 * T, 0.0, 0.5),
          Shape::ellipsoid(-0.05 * W, 0.3 * L, -0.25 * T, 0.05 * W, 0.1 * L, 0.15 * T, 0.0,
                           -slabDensity)};
}

// Reads shapes from a text file, one per line, lengths in nm, angles in degrees:
//   ellipsoid cx cy cz ax ay az phi density
//   box       cx cy cz hx hy hz phi density
// Empty lines and lines starting with '#' are skipped. Returns false with a
// message naming the line on any other content or on a non-positive size.
inline bool readShapes(const std::string& path, std::vector<Shape>* shapes, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open phantom file '" + path + "'";
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream fields(line);
    std::string kind;
    if (!(fields >> kind) || kind[0] == '#') continue;
    double v[8];
    bool ok = kind == "ellipsoid" || kind == "box";
    for (int i = 0; ok && i < 8; ++i) ok = static_cast<bool>(fields >> v[i]);
    std::string extra;
    if (ok && fields >> extra) ok = false;
    if (ok) ok = v[3] > 0.0 && v[4] > 0.0 && v[5] > 0.0;
    if (!ok) {
      *error = path + ":" + std::to_string(number) +
               ": expected 'ellipsoid|box cx cy cz sx sy sz " + "phi density' with positive sizes";
      return false;
    }
    shapes->push_back(kind == "ellipsoid"
                          ? Shape::ellipsoid(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7])
                          : Shape::box(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
  }
  return true;
}

// Tilt angles min, min + step, ... up to max (inclusive within a millionth of
// a step), in degrees.
inline std::vector<double> tiltAngles(double minDegrees, double maxDegrees, double step) {
  std::vector<double> angles;
  if (!(step > 0.0) || maxDegrees < minDegrees) return angles;
  const int64_t count =
      static_cast<int64_t>(std::floor((maxDegrees - minDegrees) / step + 1e-6)) + 1;
  for (int64_t i = 0; i < count; ++i) angles.push_back(minDegrees + static_cast<double>(i) * step);
  return angles;
}

// Pixel size in nm as the reconstruction sees it: the tilt series stores it in
// metres as a 32-bit float and the reader multiplies by 1e9.
inline double pixelSizeAsRead(double pixelNm) {
  return static_cast<double>(static_cast<float>(pixelNm * 1e-9)) * 1e9;
}

// Size and origin of the finest-level volume a reconstruction of the series
// builds without extending the object in x, computed with the same arithmetic
// so that the voxel counts agree exactly.
struct VolumeGeometry {
  double voxel = 0.0;  // nm
  double lengthX = 0.0, lengthY = 0.0, lengthZ = 0.0;
  int nx = 0, ny = 0, nz = 0;
  double x0 = 0.0, y0 = 0.0, z0 = 0.0;
};

// columns, slices: the series' N_r and N_t; pixel: nm as read back; thickness:
// the sample thickness given to the reconstruction (nm); finalResolution: its
// voxel size in pixels; levels: its number of resolutions; zStretch: the
// volume's z extent over the thickness.
inline VolumeGeometry reconstructionGeometry(int columns, int slices, double pixel,
                                             double thickness, int finalResolution, int levels,
                                             int zStretch) {
  VolumeGeometry g;
  // The thickness and the interpolate factor pass through single precision.
  const double lengthZ0 = static_cast<double>(static_cast<float>(thickness));
  const float interpolate =
      std::pow(2.0f, static_cast<float>(levels) - 1.0f) * static_cast<float>(finalResolution);
  const double grid = static_cast<double>(interpolate) * pixel;
  g.voxel = pixel * static_cast<double>(finalResolution);
  // The z extent, the stretched thickness, rounded to the coarsest grid.
  g.lengthZ = std::floor(static_cast<double>(zStretch) * lengthZ0 / grid + 0.5) * grid;
  g.lengthX = static_cast<double>(columns) * pixel;
  g.lengthY = static_cast<double>(slices) * pixel;
  g.nx = static_cast<int>(floorOfWholeRatio(g.lengthX / g.voxel));
  g.nz = static_cast<int>(floorOfWholeRatio(g.lengthZ / g.voxel));
  g.ny = static_cast<int>(floorOfWholeRatio(g.lengthY / g.voxel));
  g.x0 = -g.lengthX / 2.0;
  g.z0 = -g.lengthZ / 2.0;
  g.y0 = -g.lengthY / 2.0;
  return g;
}

// Average density over voxel (iz, ix, iy), sampled at n x n x n points.
inline double voxelAverage(const Phantom& phantom, const VolumeGeometry& g, int iz, int ix, int iy,
                           int n) {
  double sum = 0.0;
  for (int a = 0; a < n; ++a) {
    const double z = g.z0 + (iz + (a + 0.5) / n) * g.voxel;
    for (int b = 0; b < n; ++b) {
      const double x = g.x0 + (ix + (b + 0.5) / n) * g.voxel;
      for (int c = 0; c < n; ++c) {
        const double y = g.y0 + (iy + (c + 0.5) / n) * g.voxel;
        sum += phantom.density(x, y, z);
      }
    }
  }
  return sum / (static_cast<double>(n) * n * n);
}

// Projection of one detector pixel (r, t) at one tilt: the mean of the line
// integrals through n x n points spread evenly over the pixel (n = 1: the
// pixel centre).
inline double pixelProjection(const Phantom& phantom, double cosTheta, double sinTheta, int r,
                              int t, int columns, int slices, double pixel, int n) {
  const double r0 = -columns * pixel * 0.5, t0 = -slices * pixel * 0.5;
  double sum = 0.0;
  for (int a = 0; a < n; ++a) {
    const double y = t0 + (t + (a + 0.5) / n) * pixel;
    for (int b = 0; b < n; ++b) {
      const double w = r0 + (r + (b + 0.5) / n) * pixel;
      sum += phantom.lineIntegral(rayFor(cosTheta, sinTheta, w, y));
    }
  }
  return sum / (static_cast<double>(n) * n);
}

// ---- Bright field ----
// A bright-field pixel counts the electrons that pass the specimen:
//   count = dose_v * exp(-attenuation * projection),
// Poisson-distributed, with dose_v the dose of tilt v. A Bragg-like patch is
// a block of cells of one tilt where diffraction takes much of the beam out
// of the detector: their counts are scaled by a factor well below 1, so
// they are much darker than the model.
struct BraggPatch {
  int view = 0;
  int r0 = 0;  // first detector column
  int t0 = 0;  // first detector row
  int width = 1;
  int height = 1;
  bool contains(int v, int r, int t) const {
    return v == view && r >= r0 && r < r0 + width && t >= t0 && t < t0 + height;
  }
};

// count patches of up to size x size cells at distinct tilts, inside the
// middle half of the detector columns, placed by the seed.
inline std::vector<BraggPatch> braggPatches(int count, int views, int columns, int slices, int size,
                                            unsigned seed) {
  std::vector<BraggPatch> patches;
  if (count <= 0 || views <= 0 || columns <= 0 || slices <= 0) return patches;
  uint64_t state = 0x9e3779b97f4a7c15ull ^ seed;
  auto next = [&state](int n) {  // splitmix64, uniform in 0 .. n-1
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<int>((z ^ (z >> 31)) % static_cast<uint64_t>(n));
  };
  const int width = std::min(size, std::max(1, columns / 2));
  const int height = std::min(size, slices);
  for (int i = 0; i < count && i < views; ++i) {
    BraggPatch p;
    p.view = static_cast<int>((static_cast<int64_t>(i) * views) / count +
                              next(std::max(1, views / count)));
    p.view = std::min(p.view, views - 1);
    p.width = width;
    p.height = height;
    p.r0 = columns / 4 + next(std::max(1, columns / 2 - width + 1));
    p.t0 = next(std::max(1, slices - height + 1));
    patches.push_back(p);
  }
  return patches;
}

inline bool inBraggPatch(const std::vector<BraggPatch>& patches, int view, int r, int t) {
  for (const BraggPatch& p : patches)
    if (p.contains(view, r, t)) return true;
  return false;
}

// The doses of the tilts, drawn uniformly from dose * (1 +- spread) in tilt
// order from the generator.
template <class Generator>
std::vector<double> tiltDoses(int views, double dose, double spread, Generator& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> doses(static_cast<size_t>(std::max(0, views)));
  for (double& d : doses) d = dose * (1.0 + spread * unit(random));
  return doses;
}

// The expected count of a bright-field pixel.
inline double brightFieldMean(double projection, double dose, double attenuation, bool inPatch,
                              double patchFactor) {
  const double count = dose * std::exp(-attenuation * projection);
  return inPatch ? count * patchFactor : count;
}

}  // namespace phantom
