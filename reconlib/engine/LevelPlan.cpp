#include "engine/LevelPlan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>

#include "common/Constants.h"
#include "common/Parallel.h"
#include "common/TyqFileSystem.h"
#include "engine/SystemMatrix.h"

namespace EngineCore {

typedef TYQ_FILESYSTEM_BASE_CLASS FS;

LevelNumbers levelNumbers(int64_t numLevels, int64_t finalResolution, int64_t level) {
  LevelNumbers n;
  const float f = static_cast<float>(finalResolution);
  n.interpolateFactor = static_cast<double>(std::pow(2.0f, static_cast<float>(numLevels - 1)) * f);
  // 2^L is a whole power of two, so it is kept as a float: an int would
  // overflow from L = 31 on.
  n.levelFactor =
      n.interpolateFactor / static_cast<double>(std::pow(2.0f, static_cast<float>(level)));
  n.voxelSize = static_cast<double>(std::pow(2.0f, static_cast<float>(numLevels - level - 1))) *
                static_cast<double>(finalResolution);
  return n;
}

double levelSigmaX(int64_t numLevels, int64_t level, double p, double sigmaX) {
  const double exponent = static_cast<double>(numLevels - level - 1) * (1.0 - 3.0 / p);
  return std::pow(2.0, exponent) * sigmaX;
}

double levelStopThreshold(int64_t level, float stopThreshold) {
  return level < 2 ? static_cast<double>(stopThreshold) : 2.0 * static_cast<double>(stopThreshold);
}

namespace {

std::atomic<uint64_t> g_columnEntriesCounts{0};

// The numbers of one view that the count and the bounds share: the
// projection of a voxel line's centre on the detector, in columns from the
// first column's centre, is u = u0 + kx x + kz z for the line (x, z); the
// line reaches the columns r with |u - r| < sigma.
struct ViewStep {
  double c = 0.0, s = 0.0, support = 0.0;
  double u0 = 0.0, kx = 0.0, kz = 0.0, sigma = 0.0;
};

ViewStep viewStep(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR, double angle) {
  ViewStep v;
  const double deltaXZ = volume.delta_xz;
  const double a = angle * kDegreesToRadians;
  v.c = std::cos(a);
  v.s = std::sin(a);
  v.support = std::min(deltaXZ * (std::fabs(v.c) + std::fabs(v.s)) / 2.0 + deltaR / 2.0,
                       deltaXZ / std::sqrt(3.0) + deltaR / 2.0);
  const double x0 = -volume.Nx * deltaXZ / 2.0;
  const double z0 = -volume.Nz * deltaXZ / 2.0;
  const double r0 = -static_cast<double>(N_r) * deltaR / 2.0;
  v.u0 = ((x0 + 0.5 * deltaXZ) * v.c - (z0 + 0.5 * deltaXZ) * v.s - r0) / deltaR - 0.5;
  v.kx = deltaXZ * v.c / deltaR;
  v.kz = -deltaXZ * v.s / deltaR;
  v.sigma = v.support / deltaR;
  return v;
}

// A run of consecutive lines of a row: u = a + k x along a z row is
// monotonic in x, so the lines of a row inside any band of u are
// consecutive.
struct LineRun {
  double from = 0.0, to = -1.0;  // the first and the last x
  double count = 0.0;
  double sumU = 0.0;  // the sum of u over the run
};

// The lines of one row, x in [0, n), with u = a + k x: band(lo, hi) is the
// run with lo < u <= hi, from one multiplication and a check or two per
// end (every band leaves room for rounding, so a line exactly on an end
// may fall either way).
class Row {
 public:
  Row(double a, double k, double n) : m_A(a), m_K(k), m_N(n), m_Falling(k < 0.0) {
    // A falling row is the rising one read backwards.
    if (m_Falling) {
      m_A = a + k * (n - 1.0);
      m_K = -k;
    }
    m_InvK = m_K > 0.0 ? 1.0 / m_K : 0.0;
  }
  LineRun band(double lo, double hi) const {
    LineRun run;
    const double from = atOrBelow(lo);
    const double to = atOrBelow(hi) - 1.0;
    if (to < from) return run;
    run.from = m_Falling ? m_N - 1.0 - to : from;
    run.to = m_Falling ? m_N - 1.0 - from : to;
    run.count = to - from + 1.0;
    run.sumU = run.count * (m_A + m_K * (from + to) / 2.0);
    return run;
  }

 private:
  // The number of lines with u <= value.
  double atOrBelow(double value) const {
    if (m_K == 0.0) return m_A <= value ? m_N : 0.0;
    const double t = std::min(std::max((value - m_A) * m_InvK, -1.0), m_N);
    double p = std::min(std::floor(t) + 1.0, m_N);
    while (p > 0.0 && m_A + m_K * (p - 1.0) > value) p -= 1.0;
    while (p < m_N && m_A + m_K * p <= value) p += 1.0;
    return p;
  }
  double m_A, m_K, m_N;
  bool m_Falling;
  double m_InvK;
};

// Room for the rounding of the count's arithmetic (and of the bounds'), in
// columns: far above the error of a few roundings of the largest projection.
double roundingRoom(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR) {
  return 1e-11 * (1.0 + (volume.Nx + volume.Nz) * volume.delta_xz / deltaR +
                  static_cast<double>(N_r));
}

// The rational approximations p/q of k (the convergents of its continued
// fraction, and the nearest integer), q up to qMax. Every pair is coprime:
// the recurrence keeps p_n q_(n-1) - p_(n-1) q_n = +-1 whatever the partial
// quotients, so the rounding of the expansion cannot break it.
struct Fraction {
  double p, q;
};
std::vector<Fraction> approximations(double k, double qMax) {
  std::vector<Fraction> out;
  if (!std::isfinite(k) || std::fabs(k) > 1e12) return out;
  out.push_back({std::round(k), 1.0});
  double p1 = 1.0, q1 = 0.0, p2 = 0.0, q2 = 1.0;
  double x = k;
  for (int i = 0; i < 60; ++i) {
    const double a = std::floor(x);
    const double p = a * p1 + p2;
    const double q = a * q1 + q2;
    if (q > qMax) break;
    out.push_back({p, q});
    p2 = p1;
    q2 = q1;
    p1 = p;
    q1 = q;
    const double rest = x - a;
    if (rest < 1e-9) break;
    x = 1.0 / rest;
  }
  return out;
}

// How far q steps of k stray from the whole number p, with room for the
// rounding of k itself.
double strayOf(const Fraction& f, double k) {
  return std::fabs(f.q * k - f.p) + 1e-14 * f.q * (1.0 + std::fabs(k));
}

// Points b + k x, x over a run of n consecutive whole numbers, whose
// fractional part falls in an open arc of the circle of length f. Over a
// block of q consecutive points the offsets j p / q (mod 1) are the q points
// i / q, and each point lies within eta of its own, so a block has at most
// (f + 2 eta) q + 1 and at least (f - 2 eta) q - 1 points in the arc. A run
// holds ceil(n / q) blocks, whole or part, and floor(n / q) whole ones.
struct ArcBlocks {
  std::vector<Fraction> fractions;
  std::vector<double> stray;
  std::vector<double> someBlocks;   // sum of ceil(n / q) over the runs
  std::vector<double> wholeBlocks;  // sum of floor(n / q)
  ArcBlocks(double k, double longestRun) : fractions(approximations(k, longestRun)) {
    for (const Fraction& f : fractions) stray.push_back(strayOf(f, k));
    someBlocks.assign(fractions.size(), 0.0);
    wholeBlocks.assign(fractions.size(), 0.0);
  }
  // runs[n]: how many runs hold n points (runs of a row's inner lines
  // differ little in length, so few lengths occur).
  void addRuns(const std::vector<double>& runs) {
    for (size_t n = 1; n < runs.size(); ++n) {
      if (runs[n] == 0.0) continue;
      for (size_t i = 0; i < fractions.size(); ++i) {
        someBlocks[i] += runs[n] * std::ceil(static_cast<double>(n) / fractions[i].q);
        wholeBlocks[i] += runs[n] * std::floor(static_cast<double>(n) / fractions[i].q);
      }
    }
  }
  double atMost(double f, double points) const {
    double best = points;
    for (size_t i = 0; i < fractions.size(); ++i) {
      const double q = fractions[i].q;
      best = std::min(best, someBlocks[i] * std::min((f + 2.0 * stray[i]) * q + 1.0, q));
    }
    return best;
  }
  double atLeast(double f) const {
    double best = 0.0;
    for (size_t i = 0; i < fractions.size(); ++i) {
      const double perBlock = (f - 2.0 * stray[i]) * fractions[i].q - 1.0;
      if (perBlock > 0.0) best = std::max(best, wholeBlocks[i] * perBlock);
    }
    return best;
  }
};

// An open interval of length L holds m or m + 1 whole numbers, with
// m = ceil(L) - 1 and f = L - m in (0, 1]: m + 1 exactly when the
// fractional part of its lower end lies in the open arc (1 - f, 1).
void wholeNumbersIn(double L, double* m, double* f) {
  *m = std::ceil(L) - 1.0;
  *f = L - *m;
}

}  // namespace

double columnEntries(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR,
                     const std::vector<double>& anglesDegrees) {
  g_columnEntriesCounts.fetch_add(1);
  const double deltaXZ = volume.delta_xz;
  const double x0 = -volume.Nx * deltaXZ / 2.0;
  const double z0 = -volume.Nz * deltaXZ / 2.0;
  const double r0 = -static_cast<double>(N_r) * deltaR / 2.0;
  const double lastColumn = static_cast<double>(N_r) - 1.0;
  const int64_t nx = static_cast<int64_t>(volume.Nx);
  const int nz = static_cast<int>(volume.Nz);
  const double eps = roundingRoom(volume, N_r, deltaR);
  std::vector<ViewStep> views;
  for (double angle : anglesDegrees) views.push_back(viewStep(volume, N_r, deltaR, angle));
  // Whole counts per task, added once: the sum is exact and does not depend
  // on how the rows were shared.
  std::atomic<uint64_t> total{0};
  tyq::parallelForRange(0, nz, [&](int zBegin, int zEnd) {
    uint64_t entries = 0;
    for (const ViewStep& v : views) {
      for (int z = zBegin; z < zEnd; ++z) {
        const double zc = z0 + (static_cast<double>(z) + 0.5) * deltaXZ;
        // Only the lines of the row that may reach the detector: the others
        // have no column.
        const LineRun reach =
            Row(v.u0 + v.kz * z, v.kx, static_cast<double>(nx))
                .band(-v.sigma - 4.0 * eps, static_cast<double>(N_r) - 1.0 + v.sigma + 4.0 * eps);
        for (int64_t x = static_cast<int64_t>(reach.from); x <= static_cast<int64_t>(reach.to);
             ++x) {
          const double w = (x0 + (static_cast<double>(x) + 0.5) * deltaXZ) * v.c - zc * v.s;
          // Columns r with |w - (r0 + (r + 0.5) deltaR)| < support.
          const double first =
              std::max(std::floor((w - v.support - r0) / deltaR - 0.5) + 1.0, 0.0);
          const double last =
              std::min(std::ceil((w + v.support - r0) / deltaR - 0.5) - 1.0, lastColumn);
          if (last >= first) entries += static_cast<uint64_t>(last - first + 1.0);
        }
      }
    }
    total.fetch_add(entries);
  });
  return static_cast<double>(total.load());
}

uint64_t columnEntriesCounts() { return g_columnEntriesCounts.load(); }

double linesReachingTheDetector(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR,
                                const std::vector<double>& anglesDegrees) {
  const double nx = volume.Nx;
  const int nz = static_cast<int>(volume.Nz);
  const double n = static_cast<double>(N_r);
  const double eps = roundingRoom(volume, N_r, deltaR);
  std::vector<ViewStep> views;
  for (double angle : anglesDegrees) views.push_back(viewStep(volume, N_r, deltaR, angle));
  // The lines of a row that a view reaches are one run of x (as the count
  // takes them); a row's lines reached in some view are the union of the
  // views' runs. Whole counts per task, added once.
  std::atomic<uint64_t> total{0};
  tyq::parallelForRange(0, nz, [&](int zBegin, int zEnd) {
    std::vector<std::pair<double, double>> runs;
    runs.reserve(views.size());
    uint64_t reached = 0;
    for (int z = zBegin; z < zEnd; ++z) {
      runs.clear();
      for (const ViewStep& v : views) {
        const LineRun run = Row(v.u0 + v.kz * z, v.kx, nx)
                                .band(-v.sigma - 4.0 * eps, n - 1.0 + v.sigma + 4.0 * eps);
        if (run.count > 0.0) runs.emplace_back(run.from, run.to);
      }
      std::sort(runs.begin(), runs.end());
      double end = -1.0;  // the last line counted
      for (const auto& run : runs) {
        if (run.second <= end) continue;
        reached += static_cast<uint64_t>(run.second - std::max(run.first, end + 1.0) + 1.0);
        end = run.second;
      }
    }
    total.fetch_add(reached);
  });
  return static_cast<double>(total.load());
}

namespace {

// The bounds of one view, and the lines it reaches.
EntryBounds viewEntryBounds(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR,
                            double angle, double eps) {
  const double nx = volume.Nx;
  const double nz = volume.Nz;
  const double n = static_cast<double>(N_r);
  const ViewStep v = viewStep(volume, N_r, deltaR, angle);
  const double sg = v.sigma;
  // The count computes the ends u -+ sigma within eps. Inner lines
  // (u - sigma - eps > -1 and u + sigma + eps < N_r) are clipped by neither
  // edge of the detector: they get the whole numbers of (u - sigma,
  // u + sigma). A line that may be clipped on the left gets at most
  // ceil(u + sigma) < u + sigma + eps + 1 columns, and at least
  // u + sigma - eps when it surely is (u - sigma + eps <= -1) and not on the
  // right; the same on the right with N_r - u + sigma.
  EntryBounds b;
  // How many runs of each length, along x and along z.
  std::vector<double> runsAlongX(static_cast<size_t>(nx) + 1, 0.0);
  double inner = 0.0, upperEdges = 0.0, lowerEdges = 0.0;
  // A detector that holds no inner line (narrower than the response).
  const bool narrow = !(n - sg - eps > -1.0 + sg + eps);
  double mostColumns, arcLength;
  wholeNumbersIn(2.0 * sg + 2.0 * eps, &mostColumns, &arcLength);
  mostColumns += 1.0;
  for (double z = 0.0; z < nz; z += 1.0) {
    const Row row(v.u0 + v.kz * z, v.kx, nx);
    const double reached = row.band(-sg - 4.0 * eps, n - 1.0 + sg + 4.0 * eps).count;
    b.linesReached += reached;
    const LineRun in = row.band(-1.0 + sg + eps, n - sg - eps);
    inner += in.count;
    runsAlongX[static_cast<size_t>(in.count)] += 1.0;
    if (narrow) {
      // Every line may be clipped on both sides: at most all columns, and
      // at most the whole numbers of (u - sigma, u + sigma).
      upperEdges += reached * std::min(mostColumns, n);
    } else {
      const LineRun left = row.band(-sg - eps, -1.0 + sg + 2.0 * eps);
      upperEdges += left.sumU + left.count * (sg + eps + 1.0);
      const LineRun right = row.band(n - sg - 2.0 * eps, n - 1.0 + sg + eps);
      upperEdges += right.count * (n + sg + eps) - right.sumU;
    }
    const LineRun leftSure = row.band(-sg + eps, std::min(-1.0 + sg - eps, n - sg - eps));
    lowerEdges += leftSure.sumU + leftSure.count * (sg - eps);
    const LineRun rightSure =
        row.band(std::max(n - sg + eps, -1.0 + sg + eps), n - 1.0 + sg - eps);
    lowerEdges += rightSure.count * (n - 1.0 + sg - eps) - rightSure.sumU;
  }
  const auto longest = [](const std::vector<double>& runs) {
    size_t n = runs.size() - 1;
    while (n > 1 && runs[n] == 0.0) --n;
    return 4.0 * static_cast<double>(n);
  };
  ArcBlocks alongX(v.kx, longest(runsAlongX));
  alongX.addRuns(runsAlongX);
  // The inner lines also form runs along z, which step by kz: the arcs are
  // bounded by the runs of either direction, whichever bounds closer (a step
  // near a fraction of small denominator in one direction, 0.5 at 60
  // degrees, is seldom one in the other).
  std::vector<double> runsAlongZ(static_cast<size_t>(nz) + 1, 0.0);
  for (double x = 0.0; x < nx; x += 1.0) {
    const double run = Row(v.u0 + v.kx * x, v.kz, nz).band(-1.0 + sg + eps, n - sg - eps).count;
    runsAlongZ[static_cast<size_t>(run)] += 1.0;
  }
  ArcBlocks alongZ(v.kz, longest(runsAlongZ));
  alongZ.addRuns(runsAlongZ);
  double m, f;
  wholeNumbersIn(2.0 * sg + 2.0 * eps, &m, &f);
  b.upper = m * inner + std::min(alongX.atMost(f, inner), alongZ.atMost(f, inner)) + upperEdges;
  wholeNumbersIn(2.0 * sg - 2.0 * eps, &m, &f);
  b.lower = m * inner + std::max(alongX.atLeast(f), alongZ.atLeast(f)) + lowerEdges;
  return b;
}

}  // namespace

EntryBounds columnEntryBounds(const VolumeGeometryPlan& volume, uint64_t N_r, double deltaR,
                              const std::vector<double>& anglesDegrees) {
  const double eps = roundingRoom(volume, N_r, deltaR);
  // The views in parallel, added in their order.
  std::vector<EntryBounds> views(anglesDegrees.size());
  tyq::parallelFor(0, static_cast<int>(views.size()), [&](int i) {
    views[static_cast<size_t>(i)] =
        viewEntryBounds(volume, N_r, deltaR, anglesDegrees[static_cast<size_t>(i)], eps);
  });
  EntryBounds bounds;
  for (const EntryBounds& b : views) {
    bounds.upper += b.upper;
    bounds.lower += b.lower;
    bounds.linesReached += b.linesReached;
  }
  bounds.upper = std::ceil(bounds.upper);
  bounds.lower = std::floor(bounds.lower);
  return bounds;
}

bool settleLevelMemory(LevelPlan& level, double deltaR, const std::vector<double>& anglesDegrees,
                       double limitBytes, double* neededBytes,
                       const std::function<void(const std::string&)>& announce,
                       const EntryCountCosts& costs) {
  const bool limited = limitBytes > 0.0;
  auto settle = [&](double entries) {
    level.columnEntries = entries;
    *neededBytes = levelMemoryBytes(level);
    return !limited || *neededBytes <= limitBytes;
  };
  const EntryBounds bounds = columnEntryBounds(level.volume, level.N_r, deltaR, anglesDegrees);
  level.linesWithEntries = linesReachingTheDetector(level.volume, level.N_r, deltaR, anglesDegrees);
  if (bounds.linesReached > costs.quick) {
    if (!settle(bounds.lower)) return false;
    if (settle(bounds.upper)) return true;
    const double perSecond =
        kLineViewsPerSecond * static_cast<double>(tyq::schedulerThreadCount());
    const double announced = costs.announced > 0.0 ? costs.announced : perSecond;
    if (announce && bounds.linesReached > announced) {
      std::ostringstream line;
      line << "At resolution " << level.name << " the memory needed lies close to the "
           << limitBytes / 1e9 << " GB of the limit: counting the projector entries of "
           << bounds.linesReached << " voxel line views, about "
           << std::ceil(bounds.linesReached / perSecond) << " s ...";
      announce(line.str());
    }
  }
  return settle(columnEntries(level.volume, level.N_r, deltaR, anglesDegrees));
}

VoxelLineBytes voxelLineBytes(bool brightFieldEngine, double tasks) {
  VoxelLineBytes bytes;
  // Every line's column is an object of its own, held by a shared pointer:
  // the pointer in the column list (16), the object (80) and its count
  // block (24), the latter two as the allocator rounds them (96 + 32); the
  // pass's direct table of the columns (24) and the line mask (1).
  bytes.everyLine = 16.0 + 128.0 + 24.0 + 1.0;
  // A line with entries is padded to whole cache lines of 64 bytes: 32 on
  // average (a line without entries takes no room).
  bytes.withEntries = 32.0;
  if (brightFieldEngine) {
    // The shuffled list of every line (8), the change map, its filtered
    // copy and the visit marks (8 + 8 + 1), and per task a change map (8).
    // A pass's own lists hold a twentieth of the lines, or those that
    // changed most.
    bytes.everyLine += 8.0 + 17.0 + tasks * 8.0;
  } else {
    // Per task the lines still to draw and the drawn order (4 + 4; the
    // order keeps room for every line).
    bytes.everyLine += tasks * 8.0;
  }
  return bytes;
}

double levelMemoryBytes(const LevelPlan& level, int threads) {
  const double views = static_cast<double>(level.N_theta);
  const double sinogram = views * static_cast<double>(level.N_r) * level.N_t * 8.0;
  const double lines = level.volume.Nz * level.volume.Nx;
  const double volume = lines * level.volume.Ny * 8.0;
  // In a volume much wider or deeper than the detector sees, most lines
  // reach it in no view.
  const double reached = level.linesWithEntries >= 0.0 ? level.linesWithEntries : lines;
  // One task per share of slices, at most one per slice.
  const double tasks =
      std::min(static_cast<double>(threads > 0 ? threads : tyq::schedulerThreadCount()),
               std::max(level.volume.Ny, 1.0));
  const VoxelLineBytes perLine = voxelLineBytes(level.brightFieldEngine, tasks);
  const double columns = level.columnEntries * 12.0 + lines * perLine.everyLine +
                         reached * perLine.withEntries;
  const double program = 12.0e6;
  const double sinograms =
      (level.brightField ? 7.0 : 6.0) + (level.brightFieldEngine ? 0.375 : 0.0);
  return sinograms * sinogram + volume + columns + views * 3.0 * 8.0 + program;
}

std::string memoryEstimateLine(const LevelPlan& level) {
  const double gigabytes = levelMemoryBytes(level) / 1e9;
  std::ostringstream ss;
  ss << "Total Max Mem needed = " << static_cast<float>(gigabytes) << " Gb";
  return ss.str();
}

std::string numberToString(double value) {
  std::ostringstream ss;
  ss << value;
  return ss.str();
}

std::string levelFolderName(const LevelNumbers& numbers) {
  return numberToString(numbers.levelFactor) + "x";
}

std::vector<std::string> finalOutputNames(const std::string& outputFile) {
  const std::string base =
      FS::joinPath(FS::parentDirectory(outputFile), FS::fileNameWithoutExtension(outputFile));
  return {outputFile, base + ".vtk", base + ".am"};
}

void applySubvolume(TomoInputs& record, const std::vector<uint16_t>& subvolume) {
  if (subvolume.size() < 6) return;
  record.useSubvolume = true;
  record.xStart = subvolume[0];
  record.xEnd = subvolume[3];
  record.yStart = subvolume[1];
  record.yEnd = subvolume[4];
  record.zStart = subvolume[2];
  record.zEnd = subvolume[5];
}

void fillLevelRecord(TomoInputs& record, const TomoInputs& previous, const LevelParameters& run,
                     int32_t level) {
  record.extendObject = run.extendObject;
  // Start values come from what the previous level wrote.
  record.gainsInputFile = previous.gainsOutputFile;
  record.offsetsInputFile = previous.offsetsOutputFile;
  record.varianceInputFile = previous.varianceOutputFile;
  if (level > 0) {
    record.initialReconFile = previous.reconstructedOutputFile;
    record.InterpFlag = 1;
  } else {
    record.initialReconFile = run.initialReconstructionFile;
    record.InterpFlag = run.interpolateInitialRecon ? 1 : 0;
  }
  const LevelNumbers numbers = levelNumbers(run.numResolutions, run.finalResolution, level);
  record.interpolateFactor = numbers.interpolateFactor;
  record.sinoFile = run.inputFile;
  record.tempDir = FS::joinPath(run.outputDirectory, levelFolderName(numbers));

  record.NumOuterIter = static_cast<uint16_t>(run.outerIterations);
  record.NumIter = static_cast<uint16_t>(level == 0 ? run.innerIterations : 1);
  record.p = static_cast<double>(run.diffuseness + 1.0f);
  record.StopThreshold = levelStopThreshold(level, run.stopThreshold);
  record.SigmaX = levelSigmaX(run.numResolutions, level, record.p, static_cast<double>(run.sigmaX));
  record.delta_xy = numbers.voxelSize;
  record.delta_xz = numbers.voxelSize;
  record.LengthZ = run.sampleThickness;
  record.tilts = run.tilts;
  applySubvolume(record, run.subvolume);
  record.excludedViews = run.viewMask;
}

namespace {

// Every name a level folder can hold besides the intermediate volumes.
const char* const kLevelFileNames[] = {
    ReconFiles::FinalGainParametersFile, ReconFiles::FinalOffsetParametersFile,
    ReconFiles::FinalVariancesFile,      ReconFiles::BraggSelectorFile,
    ReconFiles::ReconstructedSinogramFile, ReconFiles::CostFunctionFile,
    ReconFiles::DetectorResponseFile,    ReconFiles::ReconstructedObjectFile,
    ReconFiles::VoxelProfileFile,        ReconFiles::UpsampledObjectFile,
    ReconFiles::FilteredMagMapFile,      ReconFiles::MagnitudeMapFile,
    ReconFiles::CostFunctionCoefficientsFile, ReconFiles::ForwardProjectedObjectFile,
    ReconFiles::ReconstructedVtkFile};

}  // namespace

bool isLevelFileName(const std::string& name) {
  for (const char* fixed : kLevelFileNames)
    if (name == fixed) return true;
  // "<digits>_<digits>_ReconstructedVolume.rec"
  const std::string volume = std::string("_") + ReconFiles::ReconstructedMrcFile;
  if (name.size() <= volume.size() ||
      name.compare(name.size() - volume.size(), volume.size(), volume) != 0)
    return false;
  const std::string numbers = name.substr(0, name.size() - volume.size());
  const size_t underscore = numbers.find('_');
  if (underscore == std::string::npos || underscore == 0 || underscore + 1 == numbers.size())
    return false;
  for (size_t k = 0; k < numbers.size(); ++k)
    if (k != underscore && (numbers[k] < '0' || numbers[k] > '9')) return false;
  return true;
}

size_t longestLevelFileName(int64_t outerIterations, int64_t innerIterations) {
  size_t longest = 0;
  for (const char* fixed : kLevelFileNames) longest = std::max(longest, std::string(fixed).size());
  const size_t volume = std::to_string(std::max<int64_t>(outerIterations - 1, 0)).size() + 1 +
                        std::to_string(std::max<int64_t>(innerIterations - 1, 0)).size() + 1 +
                        std::string(ReconFiles::ReconstructedMrcFile).size();
  return std::max(longest, volume);
}

void nameLevelFiles(TomoInputs& record, bool lastLevel, const std::string& outputFile,
                    std::vector<std::string>& removalList) {
  const std::string& folder = record.tempDir;
  if (lastLevel) {
    const std::vector<std::string> finals = finalOutputNames(outputFile);
    record.mrcOutputFile = finals[0];
    record.vtkOutputFile = finals[1];
    record.avizoOutputFile = finals[2];
  } else {
    record.reconstructedOutputFile = FS::joinPath(folder, ReconFiles::ReconstructedObjectFile);
  }
  record.gainsOutputFile = FS::joinPath(folder, ReconFiles::FinalGainParametersFile);
  removalList.push_back(record.gainsOutputFile);
  record.offsetsOutputFile = FS::joinPath(folder, ReconFiles::FinalOffsetParametersFile);
  removalList.push_back(record.offsetsOutputFile);
  record.varianceOutputFile = FS::joinPath(folder, ReconFiles::FinalVariancesFile);
  removalList.push_back(record.varianceOutputFile);
  record.braggSelectorFile = FS::joinPath(folder, ReconFiles::BraggSelectorFile);
  removalList.push_back(record.braggSelectorFile);
  for (const char* name : {ReconFiles::ReconstructedSinogramFile, ReconFiles::CostFunctionFile,
                           ReconFiles::DetectorResponseFile, ReconFiles::ReconstructedObjectFile,
                           ReconFiles::VoxelProfileFile, ReconFiles::UpsampledObjectFile,
                           ReconFiles::FilteredMagMapFile, ReconFiles::MagnitudeMapFile}) {
    removalList.push_back(FS::joinPath(folder, name));
  }
}

void printInputs(const TomoInputs& in, std::ostream& out, InputsForm form) {
  out << "------------------ TomoInputs Begin ------------------\n";
  out << "NumIter: " << in.NumIter << "\n";
  out << "NumOuterIter: " << in.NumOuterIter << "\n";
  out << "SigmaX: " << in.SigmaX << "\n";
  out << "p: " << in.p << "\n";
  out << "StopThreshold: " << in.StopThreshold << "\n";
  out << "InterpFlag: " << static_cast<unsigned>(in.InterpFlag) << "\n";
  out << "useSubvolume: " << (in.useSubvolume ? 1 : 0) << "\n";
  out << "xStart: " << in.xStart << "\n";
  out << "xEnd: " << in.xEnd << "\n";
  out << "yStart: " << in.yStart << "\n";
  out << "yEnd: " << in.yEnd << "\n";
  out << "zStart: " << in.zStart << "\n";
  out << "zEnd: " << in.zEnd << "\n";
  out << "fileXSize: " << in.fileXSize << "\n";
  out << "fileYSize: " << in.fileYSize << "\n";
  out << "fileZSize: " << in.fileZSize << "\n";
  out << "LengthZ: " << in.LengthZ << "\n";
  out << "delta_xz: " << in.delta_xz << "\n";
  out << "delta_xy: " << in.delta_xy << "\n";
  out << "extendObject: " << (in.extendObject ? 1 : 0) << "\n";
  out << "interpolateFactor: " << in.interpolateFactor << "\n";
  out << "defaultInitialRecon: " << in.defaultInitialRecon << "\n";
  if (form == InputsForm::HAADF) {
    out << "targetGain: " << in.targetGain << "\n";
    out << "useDefaultOffset: " << (in.useDefaultOffset ? 1 : 0) << "\n";
    out << "defaultOffset: " << in.defaultOffset << "\n";
    out << "defaultVariance: " << in.defaultVariance << "\n";
  }
  out << "sinoFile: " << in.sinoFile << "\n";
  out << "initialReconFile: " << in.initialReconFile << "\n";
  out << "gainsInputFile: " << in.gainsInputFile << "\n";
  out << "offsetsInputFile: " << in.offsetsInputFile << "\n";
  out << "varianceInputFile: " << in.varianceInputFile << "\n";
  out << "tempDir: " << in.tempDir << "\n";
  out << "reconstructedOutputFile: " << in.reconstructedOutputFile << "\n";
  out << "gainsOutputFile: " << in.gainsOutputFile << "\n";
  out << "offsetsOutputFile: " << in.offsetsOutputFile << "\n";
  out << "varianceOutputFile: " << in.varianceOutputFile << "\n";
  out << "------------------ TomoInputs End ------------------\n";
}

}  // namespace EngineCore
