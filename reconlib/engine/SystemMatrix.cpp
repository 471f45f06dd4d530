#include "engine/SystemMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "common/AtomicFile.h"
#include "common/LargeBlock.h"
#include "common/Observer.h"
#include "common/Parallel.h"

namespace EngineCore {

namespace {
const double kPi = 3.141592653589793;

// The tabulated response at a distance, interpolated linearly between bins
// of the given width; false beyond the last bin.
inline bool interpolateResponse(const double* table, int bins, double width, double distance,
                                double& value) {
  const double bin = std::floor(distance / width);
  if (bin >= bins) return false;
  const int i1 = static_cast<int>(bin);
  const double frac = (distance - i1 * width) / width;
  const int i2 = std::min(i1 + 1, bins - 1);
  value = (1.0 - frac) * table[i1] + frac * table[i2];
  return true;
}

// For every view the line's centre projects to w = xc cos - zc sin on the
// detector axis; every column r within delta_xz of w gets the detector
// response at distance |w - r centre|, interpolated linearly between bins of
// width offsetR. Calls entry(value, view * N_r + r) for each positive
// weight, ordered by view and then by r.
template <class Entry>
void visitColumnEntries(const SystemMatrixRecords& records, uint16_t z, uint16_t x,
                        const RealVolumeType& response, Entry&& entry) {
  if (records.params.calculateAMatrix == 0) return;
  const Sinogram& sino = records.sinogram;
  const double deltaXZ = records.inputs.delta_xz;
  const double deltaR = sino.delta_r;
  const double offsetR = records.detector.getOffsetR();
  const int bins = records.params.detectorResponseBins;
  const double* cosine = records.detector.getCosine()->data;
  const double* sine = records.detector.getSine()->data;
  const double xc = records.geometry.X0 + (x + 0.5) * deltaXZ;
  const double zc = records.geometry.Z0 + (z + 0.5) * deltaXZ;
  for (uint32_t v = 0; v < sino.N_theta; ++v) {
    const double w = xc * cosine[v] - zc * sine[v];
    if (sino.R0 > w + deltaXZ || w - deltaXZ > sino.RMax) continue;
    const int rFirst = std::max(0, static_cast<int>(std::floor((w - deltaXZ - sino.R0) / deltaR)));
    const int rLast = std::min(static_cast<int>(std::floor((w + deltaXZ - sino.R0) / deltaR)),
                               static_cast<int>(sino.N_r) - 1);
    const double* table = response.data + static_cast<uint64_t>(v) * response.dims[2];
    for (int r = rFirst; r <= rLast; ++r) {
      const double distance = std::fabs(w - (sino.R0 + (r + 0.5) * deltaR));
      double value = 0.0;
      if (!interpolateResponse(table, bins, offsetR, distance, value)) continue;
      if (value > 0.0) entry(value, v * sino.N_r + static_cast<uint32_t>(r));
    }
  }
}

}  // namespace

void anglesToRadians(Sinogram& sinogram) {
  for (uint16_t i = 0; i < sinogram.N_theta; ++i)
    sinogram.angles[i] = sinogram.angles[i] * kDegreesToRadians;
}

// For a square voxel of side delta_xz seen under angle b (reduced into
// [0, pi/2]) the projected length across the detector is a trapezoid centred
// at 1 (in voxel widths, g in [0, 2)): support half-width (cos b + sin b)/2,
// plateau half-width |cos b - sin b|/2, plateau height delta_xz / max(cos b, sin b).
RealArray2Type::Pointer voxelProfile(const Sinogram& sinogram, double deltaXZ, int32_t samples,
                                     const std::string& filePath, bool explainUnwritten) {
  const uint16_t nTheta = sinogram.N_theta;
  uint64_t dims[2] = {nTheta, static_cast<uint64_t>(samples > 0 ? samples : 0)};
  RealArray2Type::Pointer profile = RealArray2Type::create(dims, "VoxelProfile");

  AtomicFile file(filePath);
  if (!file.open()) {
    const int error = file.error();
    std::ostringstream line;
    line << "Error " << error << " Opening Output file " << filePath;
    tyqPrintLine(line.str());
    if (error != 0 && explainUnwritten)
      tyqPrintLine("VoxelProfile will NOT be written to file '" + filePath);
    const std::string stale = removeStaleFile(filePath);
    if (!stale.empty()) tyqPrintLine(stale);
  }

  const double a = std::cos(kPi / 4.0);
  for (uint16_t i = 0; i < nTheta; ++i) {
    double b = sinogram.angles[i];
    while (b > kPi / 2.0) b -= kPi / 2.0;
    while (b < 0.0) b += kPi / 2.0;

    const double c = b <= kPi / 4.0 ? std::cos(b) : std::cos(kPi / 2.0 - b);
    const double e = std::cos(kPi / 4.0 - b);
    const double f = std::cos(b + kPi / 4.0);
    const double height = deltaXZ / c;
    const double lo = 1.0 - e * a;
    const double hi = 1.0 + e * a;
    const double m = std::fabs(f) * a;
    double* row = profile->data + static_cast<uint64_t>(i) * dims[1];
    for (int32_t j = 0; j < samples; ++j) {
      const double g = 2.0 * j / samples;
      double value;
      if (g <= lo || g >= hi) {
        value = 0.0;
      } else if (g > 1.0 + m) {
        value = (hi - g) * height / (hi - (1.0 + m));
      } else if (g >= 1.0 - m) {
        value = height;
      } else {
        value = (g - lo) * height / (1.0 - m - lo);
      }
      row[j] = value;
    }
    if (file.isOpen()) file.write(row, dims[1] * sizeof(double));
  }
  if (file.isOpen() && !file.commit()) {
    tyqPrintLine("VoxelProfile could not be written to file '" + filePath +
                 "': " + file.errorText());
    const std::string stale = removeStaleFile(filePath);
    if (!stale.empty()) tyqPrintLine(stale);
  }
  return profile;
}

// Columns whose centre X0 + (x + 0.5) delta_xz lies within the detector
// width N_r * delta_r, centred on 0.
void objectXRange(const Sinogram& sinogram, const Geometry& geometry, double deltaXZ,
                  uint16_t& first, uint16_t& last) {
  const double halfWidth = sinogram.N_r * sinogram.delta_r / 2.0;
  const uint16_t nx = geometry.Nx;
  auto inside = [&](int x) {
    const double centre = geometry.X0 + (x + 0.5) * deltaXZ;
    return centre >= -halfWidth && centre <= halfWidth;
  };
  for (int x = 0; x < nx; ++x) {
    if (inside(x)) {
      first = static_cast<uint16_t>(x);
      break;
    }
  }
  for (int x = nx - 1; x >= 0; --x) {
    if (inside(x)) {
      last = static_cast<uint16_t>(x);
      break;
    }
  }
}

void roiMask(const Sinogram& sinogram, const Geometry& geometry, double deltaXZ, double thickness,
             UInt8Array2Type& mask) {
  const double halfWidth = sinogram.N_r * sinogram.delta_r / 2.0;
  const double halfThickness = thickness / 2.0;
  const uint16_t nx = geometry.Nx;
  for (uint16_t z = 0; z < geometry.Nz; ++z) {
    const double zc = geometry.Z0 + (z + 0.5) * deltaXZ;
    for (uint16_t x = 0; x < nx; ++x) {
      const double xc = geometry.X0 + (x + 0.5) * deltaXZ;
      const bool in =
          xc >= -halfWidth && xc <= halfWidth && zc >= -halfThickness && zc <= halfThickness;
      mask.data[static_cast<uint64_t>(z) * nx + x] = in ? 1 : 0;
    }
  }
}

// With e = delta_xy / 2, f = delta_t / 2 and d = j * step:
//   delta_xy >= delta_t: delta_t while d <= e - f, else e - d + f,
//   delta_xy <  delta_t: delta_xy while d <= f - e, else e - d + f,
// never below 0.
void responseAlongT(RealVolumeType& H_t, double deltaXY, double deltaT, double step) {
  const double e = deltaXY / 2.0;
  const double f = deltaT / 2.0;
  const uint64_t views = H_t.dims[1];
  const uint64_t bins = H_t.dims[2];
  for (uint64_t i = 0; i < views; ++i) {
    double* row = H_t.data + i * bins;
    for (uint64_t j = 0; j < bins; ++j) {
      const double d = j * step;
      double value;
      if (deltaXY >= deltaT) {
        value = d <= e - f ? deltaT : e - d + f;
      } else {
        value = d <= f - e ? deltaXY : e - d + f;
      }
      row[j] = value < 0.0 ? 0.0 : value;
    }
  }
}

AMatrixCol::Pointer aMatrixColumn(const SystemMatrixRecords& records, uint16_t z, uint16_t x,
                                  const RealVolumeType& response) {
  uint32_t count = 0;
  visitColumnEntries(records, z, x, response, [&](double, uint32_t) { ++count; });
  uint64_t dims[1] = {count};
  AMatrixCol::Pointer column = AMatrixCol::create(dims, count);
  uint32_t k = 0;
  visitColumnEntries(records, z, x, response, [&](double value, uint32_t index) {
    column->valuesPtr[k] = value;
    column->indexPtr[k] = index;
    ++k;
  });
  return column;
}

// Line after line, each line's values and then its indices, every line
// starting on a cache line. The update tasks visit the lines at random, and
// one block of large pages spares them a page walk per line (separate small
// arrays scatter the columns over many pages). The entries are counted in a
// first sweep and written in a second; both sweep the z rows in parallel,
// the rows being independent. A voxel line without entries is never
// updated, so its voxels are set to 0.
uint64_t aMatrixColumns(const SystemMatrixRecords& records, const RealVolumeType& response,
                        ColumnList& columns, double* volume) {
  const uint16_t nz = records.geometry.Nz;
  const uint16_t nx = records.geometry.Nx;
  const uint16_t ny = records.geometry.Ny;
  const size_t lines = static_cast<size_t>(nz) * nx;
  columns.assign(lines, AMatrixCol::Pointer());
  std::vector<uint32_t> counts(lines, 0);
  tyq::parallelForRange(0, nz, [&](int zBegin, int zEnd) {
    for (int z = zBegin; z != zEnd; ++z) {
      for (uint16_t x = 0; x < nx; ++x) {
        uint32_t& count = counts[static_cast<size_t>(z) * nx + x];
        visitColumnEntries(records, static_cast<uint16_t>(z), x, response,
                           [&count](double, uint32_t) { ++count; });
      }
    }
  });

  // Byte offset of every line in the block.
  const auto lineBytes = [](uint32_t count) {
    const uint64_t bytes = static_cast<uint64_t>(count) * (sizeof(double) + sizeof(uint32_t));
    return (bytes + 63) / 64 * 64;
  };
  std::vector<uint64_t> start(lines + 1, 0);
  uint64_t total = 0;
  for (size_t line = 0; line < lines; ++line) {
    start[line + 1] = start[line] + lineBytes(counts[line]);
    total += counts[line];
  }
  std::shared_ptr<tyq::LargeBlock> block = std::make_shared<tyq::LargeBlock>();
  char* base = static_cast<char*>(block->reserve(start[lines]));

  tyq::parallelForRange(0, nz, [&](int zBegin, int zEnd) {
    for (int z = zBegin; z != zEnd; ++z) {
      for (uint16_t x = 0; x < nx; ++x) {
        const size_t line = static_cast<size_t>(z) * nx + x;
        const uint32_t count = counts[line];
        double* values = reinterpret_cast<double*>(base + start[line]);
        uint32_t* index = reinterpret_cast<uint32_t*>(values + count);
        uint32_t k = 0;
        visitColumnEntries(records, static_cast<uint16_t>(z), x, response,
                           [&](double value, uint32_t d) {
                             values[k] = value;
                             index[k] = d;
                             ++k;
                           });
        columns[line] = AMatrixCol::createInBlock(block, values, index, count);
        if (count == 0) {
          double* voxels = volume + line * ny;
          for (uint16_t y = 0; y < ny; ++y) voxels[y] = 0.0;
        }
      }
    }
  });
  return total;
}

// Response of slice y along t: the overlap H_t of the voxel (centre cy,
// height delta_xy) with each row t, interpolated between bins of width
// offsetT by the distance of the row centre from cy. The kept rows of a slice
// are consecutive, since H_t falls off monotonically with the distance.
void voxelLineResponses(const SystemMatrixRecords& records, const RealVolumeType& H_t,
                        ColumnList& responses, bool printRows) {
  if (printRows) {
    tyqPrintLine("Voxel Response by Y Slice");
    tyqPrintLine("Y\tProfile Thickness");
  }
  const Sinogram& sino = records.sinogram;
  const Geometry& geometry = records.geometry;
  const double deltaXY = records.inputs.delta_xy;
  const double deltaT = sino.delta_t;
  const double offsetT = records.detector.getOffsetT();
  const int bins = records.params.detectorResponseBins;
  const double* table = H_t.data;  // every view's row is the same: use view 0
  const uint16_t ny = geometry.Ny;
  if (responses.size() < ny) {
    uint64_t dims[1] = {static_cast<uint16_t>(deltaXY / deltaT + 2)};
    for (size_t y = responses.size(); y < ny; ++y) responses.push_back(AMatrixCol::create(dims, 0));
  }
  for (uint16_t y = 0; y < ny; ++y) {
    AMatrixCol& column = *responses[y];
    const double cy = geometry.Y0 + (y + 0.5) * deltaXY;
    const double lo = std::max(sino.T0, cy - deltaXY / 2.0);
    const double hi = std::min(sino.TMax, cy + deltaXY / 2.0);
    const int tFirst = std::max(0, static_cast<int>(std::floor((lo - sino.T0) / deltaT)));
    const int tLast = std::min(static_cast<int>(std::floor((hi - sino.T0) / deltaT)),
                               static_cast<int>(sino.N_t) - 1);
    for (int t = tFirst; t <= tLast; ++t) {
      const double distance = std::fabs(sino.T0 + (t + 0.5) * deltaT - cy);
      double value = 0.0;
      if (!interpolateResponse(table, bins, offsetT, distance, value)) continue;
      if (value == 0.0) continue;
      if (printRows) {
        std::ostringstream line;
        line << t << "\t" << value;
        tyqPrintLine(line.str());
      }
      if (column.count < column.capacity()) {
        column.valuesPtr[column.count] = value;
        column.indexPtr[column.count] = static_cast<uint32_t>(t);
      }
      column.setCount(column.count + 1);
    }
  }
}

}  // namespace EngineCore
