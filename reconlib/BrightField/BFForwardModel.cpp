/*
 * Builds the bright-field forward model: per-tilt gains, offsets and variances, log-transformed
 * counts, weights, Bragg selectors, per-voxel thetas and error corrections, and offset and
 * noise-variance updates. Counts are overwritten in place by logTransformCounts, so
 * estimateOffsets, which takes logarithms of the raw counts itself, has to run before it.
 * logTransformCounts also fills m_UnusableCells in ascending cell order, and computeWeights
 * searches that list to zero the weights of those cells. m_Weight, m_Selector and the error
 * sinogram are laid out as [tilt][r][t] and are shared by every method. m_TiltSumA, m_TiltSumB and
 * m_TiltFlag are per-tilt scratch that parallel tilt loops write and a serial loop then reads.
 */
#include "BrightField/BFForwardModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>

#include "BrightField/BFDataTerm.h"
#include "BrightField/BraggRule.h"
#include "common/Observer.h"
#include "common/Parallel.h"
#include "common/Timing.h"
#include "common/TyqFileSystem.h"
#include "engine/ForwardProjection.h"
#include "engine/LevelSetup.h"
#include "io/MRCWriter.h"
#include "io/NuisanceParamReader.h"
#include "io/NuisanceParamWriter.h"
#include "io/SinogramBinWriter.h"
#include "model/ComputeInitialOffsets.h"

namespace {

// The name is relative to the current working folder, not to the input files.
const char kRaDEDOffsetsFile[] = "RaDEDOffsets.bin";

// Keys handed to warnOnce, one for each kind of tilt-level warning raised after a parallel loop.
enum OnceWarning {
  kZeroInitialVariance = 0,
  kZeroWeightSum,
  kZeroVariance,
};

RealArray1Type::Pointer newTiltArray(uint16_t tilts, const char* name) {
  const uint64_t dims[1] = {tilts};
  return RealArray1Type::create(dims, name);
}

// snprintf truncates the text to 127 characters plus the terminator.
std::string formatted(const char* format, double value) {
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

uint64_t cellsPerTilt(const Sinogram& sinogram) {
  // N_r is widened before the multiply, so large detectors do not overflow; 128 x 32 gives 4096
  // cells per tilt.
  return static_cast<uint64_t>(sinogram.N_r) * sinogram.N_t;
}

// y = -ln(count + offset) when count + offset is a positive finite number;
// false when the measurement has no logarithm.
inline bool negativeLog(double count, double offset, double* y) {
  const double sum = count + offset;
  // !(sum > 0.0) also rejects NaN. Count 0 with offset 0 fails; count 9 with offset 1 gives y =
  // -ln 10 ≈ -2.303.
  if (!(sum > 0.0) || !std::isfinite(sum)) return false;
  *y = -std::log(sum);
  return true;
}

// Runs body(i) for every tilt in parallel.
template <typename Body>
void forEachTilt(uint16_t tilts, const Body& body) {
  // The tilt range runs as ints, and each body call gets its tilt back as uint16_t.
  tyq::parallelFor(0, tilts, [&](int i) { body(static_cast<uint16_t>(i)); });
}

void printTiming(const char* what, uint64_t startMs) {
  std::ostringstream text;
  text << "  " << what << ": " << (tyqMilliseconds() - startMs) / 1000.0 << " seconds";
  tyqPrintLine(text.str());
}

}  // namespace

void BFForwardModel::warnOnce(int which, const std::string& message) {
  m_Warnings.send(*this, which, message);
}

void BFForwardModel::prepareFilter(TomoFilter& filter, Sinogram::Pointer sinogram,
                                   bool withVerbosity) {
  // Passes an empty geometry, because these filters do not take one from this model.
  EngineCore::shareLevelRecords(filter, *this, m_TomoInputs, sinogram, Geometry::Pointer(), m_AdvParams);
  if (withVerbosity) {
    filter.setVerbose(m_Verbose);
    filter.setVeryVerbose(m_VeryVerbose);
  }
}

// Reads one value per tilt from a nuisance-parameter file into data; on
// failure reports failureText and keeps the reader's error condition.
int BFForwardModel::readTiltValues(Sinogram::Pointer sinogram, const std::string& file,
                                   RealArray1Type::Pointer data, const char* failureText,
                                   bool passVerbosity) {
  NuisanceParamReader::Pointer reader = NuisanceParamReader::create();
  prepareFilter(*reader, sinogram, passVerbosity);
  const int condition = readNuisanceValues(*reader, file, data, *this, failureText);
  if (condition < 0) {
    m_ErrorCondition = condition;
    return -1;
  }
  return 0;
}

// All three steps run even when one fails, so every tilt array exists afterwards; the result is -1
// if any step failed.
int BFForwardModel::initializeNuisanceParameters(Sinogram::Pointer sinogram) {
  const int gains = initializeGains(sinogram);
  const int offsets = initializeOffsets(sinogram);
  const int variances = initializeVariances(sinogram);
  return gains == 0 && offsets == 0 && variances == 0 ? 0 : -1;
}

int BFForwardModel::initializeGains(Sinogram::Pointer sinogram) {
  const uint16_t tilts = sinogram->N_theta;
  // The array is created before the file is read, so it exists even when the read fails.
  m_InitialGain = newTiltArray(tilts, "sinogram->InitialGain");
  if (!m_TomoInputs->gainsInputFile.empty()) {
    if (readTiltValues(sinogram, m_TomoInputs->gainsInputFile, m_InitialGain,
                       "Error initializing Input Gains from Data file", false) < 0)
      return -1;
  } else {
    std::fill(m_InitialGain->data, m_InitialGain->data + tilts, m_TargetGain);
  }
  if (m_VeryVerbose) {
    std::ostringstream text;
    text << "HARD WIRED TARGET GAIN\nTarget Gain: " << m_TargetGain;
    tyqPrintLine(text.str());
  }
  return 0;
}

int BFForwardModel::initializeOffsets(Sinogram::Pointer sinogram) {
  const uint16_t tilts = sinogram->N_theta;
  m_InitialOffset = newTiltArray(tilts, "sinogram->InitialOffset");
  if (!m_TomoInputs->offsetsInputFile.empty()) {
    return readTiltValues(sinogram, m_TomoInputs->offsetsInputFile, m_InitialOffset,
                          "Error initializing Input Offsets from Data file", false);
  }
  if (m_UseDefaultOffset) {
    std::fill(m_InitialOffset->data, m_InitialOffset->data + tilts, m_DefaultOffset);
    return 0;
  }
  // The fitted estimate comes first, and readRaDEDOffsets may then replace some or all of its
  // values.
  if (estimateOffsets(sinogram) < 0) return -1;
  readRaDEDOffsets(tilts);
  return 0;
}

// The offsets are applied to the log data, so they are fitted to it: the
// least-squares fit of the mean of view i as a / cos(theta_i) + b runs on
// the mean of -ln(count + bfOffset) over the measurements of the view that
// have a logarithm. Only the view means enter that fit, so the filter is
// handed a record of one mean per view instead of a log copy of the counts.
int BFForwardModel::estimateOffsets(Sinogram::Pointer sinogram) {
  const uint16_t tilts = sinogram->N_theta;
  const uint64_t cells = cellsPerTilt(*sinogram);
  // A 1 x 1 sinogram per tilt holds only the view means, keeping the filter's input at one value
  // per view.
  Sinogram::Pointer means(new Sinogram);
  means->N_theta = tilts;
  means->N_r = 1;
  means->N_t = 1;
  means->angles = sinogram->angles;
  const uint64_t dims[3] = {tilts, 1, 1};
  means->counts = RealVolumeType::create(dims, "Mean log counts");
  const double offset = m_BfOffset;
  forEachTilt(tilts, [&](uint16_t i) {
    const double* counts = sinogram->counts->data + i * cells;
    double sum = 0.0;
    uint64_t used = 0;
    for (uint64_t c = 0; c < cells; ++c) {
      double y;
      if (negativeLog(counts[c], offset, &y)) {
        sum += y;
        ++used;
      }
    }
    // A view with no usable measurement enters the fit with a mean of 0.
    means->counts->data[i] = used > 0 ? sum / static_cast<double>(used) : 0.0;
  });

  ComputeInitialOffsets::Pointer estimate = ComputeInitialOffsets::create();
  prepareFilter(*estimate, means, true);
  // The filter writes its fitted offsets straight into m_InitialOffset.
  estimate->setInitialOffset(m_InitialOffset);
  estimate->execute();
  if (estimate->getErrorCondition() < 0) {
    notify("Error initializing Input Offsets Data file", 100, kReportError);
    m_ErrorCondition = estimate->getErrorCondition();
    return -1;
  }
  return 0;
}

// "RaDEDOffsets.bin" in the working folder: headerless little-endian
// doubles, one per kept tilt, each the negative of that tilt's offset. The
// values it holds replace the estimate; tilts beyond its end, and tilts whose
// value is not a finite number, keep the estimate.
void BFForwardModel::readRaDEDOffsets(uint16_t tilts) {
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable path from throwing.
  const std::filesystem::file_status status = std::filesystem::status(kRaDEDOffsetsFile, ec);
  if (ec || !std::filesystem::exists(status)) {
    tyqPrintLine(std::string("File not found '") + kRaDEDOffsetsFile + "'");
    return;
  }
  const std::string path = TYQ_FILESYSTEM_BASE_CLASS::toAbsolutePath(kRaDEDOffsetsFile);
  if (!std::filesystem::is_regular_file(status)) {
    notify("'" + path + "' is not a regular file: the estimated initial offsets stay", 0,
           kReportWarning);
    return;
  }
  FILE* file = std::fopen(kRaDEDOffsetsFile, "rb");
  if (file == nullptr) {
    notify("'" + path + "' cannot be opened: the estimated initial offsets stay", 0,
           kReportWarning);
    return;
  }
  std::vector<double> values(tilts);
  // A short file gives read < tilts, and only the first read values are used.
  const size_t read = tilts > 0 ? std::fread(values.data(), sizeof(double), tilts, file) : 0;
  std::fclose(file);

  notify("Initial offsets read from '" + path + "'", 0, kReportMessage);
  if (m_VeryVerbose) {
    std::ostringstream text;
    text << "------ Printing Tilt Angles --------";
    for (size_t i = 0; i < read; ++i) text << "\n" << i;
    tyqPrintLine(text.str());
  }
  size_t notFinite = 0;
  for (size_t i = 0; i < read; ++i) {
    if (std::isfinite(values[i])) {
      // Stored negated: a file value of 0.25 makes that tilt's offset -0.25.
      m_InitialOffset->data[i] = -values[i];
    } else {
      ++notFinite;
    }
  }
  if (read < tilts) {
    std::ostringstream text;
    text << "'" << path << "' holds " << read << " offsets for " << tilts
         << " tilts: the tilts from " << read << " on keep the estimated initial offset";
    notify(text.str(), 0, kReportWarning);
  }
  if (notFinite > 0) {
    std::ostringstream text;
    text << "'" << path << "' holds " << notFinite
         << " values that are not finite numbers: their tilts keep the estimated initial offset";
    notify(text.str(), 0, kReportWarning);
  }
}

int BFForwardModel::initializeVariances(Sinogram::Pointer sinogram) {
  const uint16_t tilts = sinogram->N_theta;
  m_InitialVariance = newTiltArray(tilts, "sinogram->InitialVariance");
  if (!m_TomoInputs->varianceInputFile.empty()) {
    return readTiltValues(sinogram, m_TomoInputs->varianceInputFile, m_InitialVariance,
                          "Error initializing Input Variances from Data file", true);
  }
  std::ostringstream text;
  for (uint16_t i = 0; i < tilts; ++i) {
    // With no variance file, every tilt gets m_DefaultVariance.
    m_InitialVariance->data[i] = m_DefaultVariance;
    text << (i > 0 ? "\n" : "") << "Tilt: " << i << "  Variance: " << m_DefaultVariance;
  }
  if (m_VeryVerbose && tilts > 0) tyqPrintLine(text.str());
  return 0;
}

void BFForwardModel::printNuisanceParameters(Sinogram::Pointer sinogram) {
  if (!m_VeryVerbose) return;
  std::ostringstream text;
  text << "---------------- Initial Gains, Offsets, Variances -------------------\n";
  text << "Tilt\tGain\tOffset" << (m_InitialVariance ? "\tVariance" : "");
  for (uint16_t i = 0; i < sinogram->N_theta; ++i) {
    text << "\n" << i << "\t" << m_InitialGain->data[i] << "\t" << m_InitialOffset->data[i];
    if (m_InitialVariance) text << "\t" << m_InitialVariance->data[i];
  }
  tyqPrintLine(text.str());
}

void BFForwardModel::logTransformCounts(Sinogram::Pointer sinogram) {
  const uint16_t tilts = sinogram->N_theta;
  const uint64_t cells = cellsPerTilt(*sinogram);
  const double offset = m_BfOffset;
  std::vector<double> sums(tilts, 0.0);
  std::vector<double> maxima(tilts, -std::numeric_limits<double>::infinity());
  std::vector<std::vector<uint64_t>> unusable(tilts);
  // Each task writes only its own unusable[i]. Joining them in tilt order, each already in
  // ascending cell order, keeps m_UnusableCells sorted for computeWeights.
  forEachTilt(tilts, [&](uint16_t i) {
    double* counts = sinogram->counts->data + i * cells;
    double sum = 0.0;
    double maximum = -std::numeric_limits<double>::infinity();
    for (uint64_t c = 0; c < cells; ++c) {
      double y;
      if (negativeLog(counts[c], offset, &y)) {
        counts[c] = y;
        sum += y;
        maximum = std::max(maximum, y);
      } else {
        // An unusable cell is set to 0, and computeWeights later gives it weight 0.
        counts[c] = 0.0;
        unusable[i].push_back(i * cells + c);
      }
    }
    sums[i] = sum;
    maxima[i] = maximum;
  });

  m_UnusableCells.clear();
  double total = 0.0;
  double maximum = -std::numeric_limits<double>::infinity();
  for (uint16_t i = 0; i < tilts; ++i) {
    m_UnusableCells.insert(m_UnusableCells.end(), unusable[i].begin(), unusable[i].end());
    total += sums[i];
    maximum = std::max(maximum, maxima[i]);
  }
  // used counts only the cells that kept a logarithm, and it is the divisor for both the mean here
  // and the variance in updateWeights.
  const uint64_t used = static_cast<uint64_t>(tilts) * cells - m_UnusableCells.size();
  if (!m_UnusableCells.empty()) {
    std::ostringstream text;
    text << "Error: Negative counts! The offset value is not correctly set: "
         << m_UnusableCells.size()
         << " measurements have a count plus bright-field offset of zero or less (or not "
            "finite) and no logarithm; they get the value 0 and the weight 0";
    notify(text.str(), 0, kReportWarning);
  }
  std::ostringstream text;
  text << "Mean log value =" << (used > 0 ? total / static_cast<double>(used) : 0.0) << "\n"
       << "Max -log value =" << maximum + 0.0;  // + 0.0: -ln 1 prints as 0
  tyqPrintLine(text.str());
}

void BFForwardModel::allocateNuisanceParameters(Sinogram::Pointer sinogram) {
  const uint16_t tilts = sinogram->N_theta;
  m_I_0 = newTiltArray(tilts, "HAADF::NuisanceParams->I_0");
  m_Mu = newTiltArray(tilts, "HAADF::NuisanceParams->mu");
  // alpha exists only when a noise model is chosen; updateWeights returns at once without it.
  m_Alpha = m_AdvParams->noiseModel != 0 ? newTiltArray(tilts, "HAADF::NuisanceParams->alpha")
                                         : RealArray1Type::Pointer();
  // Per-tilt scratch is sized here, so this must run before computeWeights, updateOffsets and
  // updateWeights.
  m_TiltSumA.assign(tilts, 0.0);
  m_TiltSumB.assign(tilts, 0.0);
  m_TiltFlag.assign(tilts, 0);
}

void BFForwardModel::allocateWeightAndSelector(const uint64_t* dims) {
  m_Weight = RealVolumeType::create(dims, "Weight");
  m_Selector = UInt8Array3Type::create(dims, "Selector");
}

void BFForwardModel::applyMeanGainConstraint(uint16_t tilts) {
  EngineCore::applyMeanGainConstraint(tilts, m_InitialGain->data, m_InitialOffset->data,
                                      m_TargetGain, m_I_0->data, m_Mu->data,
                                      m_Verbose ? this : nullptr);
}

int BFForwardModel::forwardProject(Sinogram::Pointer sinogram, Geometry::Pointer geometry,
                                   const ColumnList& columns, const ColumnList& voxelLineResponses,
                                   RealVolumeType::Pointer estimate,
                                   RealVolumeType::Pointer errorSino) {
  notify("Starting Forward Projection", 10, kReportProgressMessage);
  const uint64_t start = tyqMilliseconds();
  if (m_Verbose) {
    std::ostringstream text;
    text << "Default Number of Threads to Use: " << tyq::schedulerThreadCount()
         << "\nForward Projection Running in Parallel.";
    tyqPrintLine(text.str());
  }
  const EngineCore::ProjectionInputs inputs{*geometry, sinogram->N_r, columns, voxelLineResponses,
                                            m_I_0->data};
  EngineCore::forwardProject(inputs, *estimate, this);
  printTiming("Forward Project Time", start);
  // The weights need the fresh projection and the log counts, so logTransformCounts must already
  // have run.
  computeWeights(sinogram, errorSino, estimate);
  return 0;
}

void BFForwardModel::computeWeights(Sinogram::Pointer sinogram, RealVolumeType::Pointer errorSino,
                                    RealVolumeType::Pointer estimate) {
  tyqPrintLine("Starting weight assignment");
  const uint64_t start = tyqMilliseconds();
  const uint16_t tilts = sinogram->N_theta;
  const uint64_t cells = cellsPerTilt(*sinogram);
  const bool noiseModel = m_AdvParams->noiseModel != 0 && m_Alpha;
  const uint64_t* unusableBegin = m_UnusableCells.data();
  const uint64_t* unusableEnd = unusableBegin + m_UnusableCells.size();
  forEachTilt(tilts, [&](uint16_t i) {
    double scale = 1.0;
    m_TiltFlag[i] = 0;
    if (noiseModel) {
      // A variance that is not a positive number cannot scale the weights;
      // the tilt then starts from the variance 1.
      double variance = m_InitialVariance ? m_InitialVariance->data[i] : 1.0;
      // !(variance > 0.0) also catches NaN. The flag is reported serially after the parallel loop.
      if (!(variance > 0.0) || !std::isfinite(variance)) {
        variance = 1.0;
        m_TiltFlag[i] = 1;
      }
      m_Alpha->data[i] = variance;
      scale = 1.0 / variance;
    }
    const uint64_t base = i * cells;
    const double* y = sinogram->counts->data + base;
    const double* p = estimate->data + base;
    double* e = errorSino->data + base;
    double* w = m_Weight->data + base;
    uint8_t* selector = m_Selector->data + base;
    const double mu = m_Mu->data[i];
    double sum = 0.0;
    for (uint64_t c = 0; c < cells; ++c) {
      // The error is the log measurement minus the projection minus the tilt's offset mu.
      e[c] = y[c] - p[c] - mu;
      // Since y = -ln(count + offset), exp(-y) is count + offset; a count plus offset of 100 gives
      // a weight of 100 / variance.
      w[c] = std::exp(-y[c]) * scale;
      // Every cell starts selected; updateSelector applies the Bragg rule later.
      selector[c] = 1;
      sum += w[c];
    }
    // lower_bound finds this tilt's first unusable cell in the sorted list. Each unusable cell's
    // weight is removed from the sum and set to 0.
    const uint64_t* u = std::lower_bound(unusableBegin, unusableEnd, base);
    for (; u != unusableEnd && *u < base + cells; ++u) {
      sum -= w[*u - base];
      w[*u - base] = 0.0;
    }
    // m_TiltSumA holds this tilt's weight sum, printed below as the covariance check.
    m_TiltSumA[i] = sum;
  });
  for (uint16_t i = 0; i < tilts; ++i) {
    if (m_TiltFlag[i]) {
      warnOnce(kZeroInitialVariance,
               "The initial variance of a tilt is not a positive number: the tilt starts from "
               "the variance 1");
    }
    if (m_Verbose)
      tyqPrintLine(formatted("Check sum of Diagonal Covariance Matrix= %lf", m_TiltSumA[i]));
  }
  printTiming("Computing Weights", start);
}

void BFForwardModel::updateSelector(Sinogram::Pointer sinogram, RealVolumeType::Pointer errorSino) {
  const uint64_t cells = cellsPerTilt(*sinogram);
  const double threshold = m_BraggT;
  forEachTilt(sinogram->N_theta, [&](uint16_t i) {
    const uint64_t base = i * cells;
    const double* e = errorSino->data + base;
    const double* w = m_Weight->data + base;
    uint8_t* selector = m_Selector->data + base;
    // Every cell is re-evaluated from its current error and weight, which is the starting state
    // BFDataTerm expects of a task.
    for (uint64_t c = 0; c < cells; ++c) selector[c] = BraggRule::selected(e[c], w[c], threshold);
  });
}

BFDataTerm BFForwardModel::dataTerm(RealVolumeType::Pointer errorSino) const {
  // The term holds raw pointers into the arrays, so it is valid only while the error sinogram and
  // this model's weight and selector arrays live.
  return BFDataTerm(errorSino->data, m_Weight->data, m_Selector->data, m_BraggT, m_BraggDelta);
}

namespace {

// The cells of voxel (c, y): cell (d, t) = d * N_t + t for every column entry
// d = tilt * N_r + r and every row t of the slice's response, which are
// consecutive from its first index.
template <class Body>
void forEachVoxelCell(const AMatrixCol& column, const AMatrixCol& response, uint32_t nR,
                      uint64_t nT, const double* gains, const Body& body) {
  // With an empty response, no row of the slice is reached and nothing is visited.
  if (response.count == 0) return;
  const uint64_t firstRow = response.indexPtr[0];
  for (uint32_t k = 0; k < column.count; ++k) {
    const uint32_t d = column.indexPtr[k];
    // With nR = 128, entry d = 300 is tilt 2, r = 44. Its cells start at 300 * nT + firstRow, and
    // each value is scaled by tilt 2's gain.
    const double g = gains[d / nR] * column.valuesPtr[k];
    const uint64_t base = d * nT + firstRow;
    for (uint32_t i = 0; i < response.count; ++i) body(base + i, g * response.valuesPtr[i]);
  }
}

}  // namespace

void BFForwardModel::computeThetas(uint64_t c, const ColumnList& columns, uint16_t y,
                                   const ColumnList& voxelLineResponses,
                                   RealVolumeType::Pointer errorSino, Sinogram::Pointer sinogram,
                                   double* thetas) const {
  const BFDataTerm term = dataTerm(errorSino);
  const double* e = errorSino->data;
  const double* w = m_Weight->data;
  double theta2 = 0.0;
  double s = 0.0;
  forEachVoxelCell(*columns[c], *voxelLineResponses[y], sinogram->N_r, sinogram->N_t, m_I_0->data,
                   [&](uint64_t cell, double a) { term.accumulate(cell, a, w[cell], e[cell], theta2, s); });
  // theta1 is the negated weighted error sum and theta2 the weighted sum of squares, as
  // BFDataTerm's header defines them.
  thetas[0] = -s;
  thetas[1] = theta2;
}

void BFForwardModel::updateErrorSinogram(double delta, uint64_t c, const ColumnList& columns,
                                         uint16_t y, const ColumnList& voxelLineResponses,
                                         RealVolumeType::Pointer errorSino,
                                         Sinogram::Pointer sinogram) {
  const BFDataTerm term = dataTerm(errorSino);
  double* e = errorSino->data;
  forEachVoxelCell(*columns[c], *voxelLineResponses[y], sinogram->N_r, sinogram->N_t, m_I_0->data,
                   [&](uint64_t cell, double a) {
                     e[cell] -= a * delta;
                     // shared is false, so the selector is written plainly; this path is for one
                     // writer per cell.
                     term.corrected(cell, e[cell], false);
                   });
}

void BFForwardModel::updateOffsets(Sinogram::Pointer sinogram, RealVolumeType::Pointer errorSino,
                                   RealVolumeType::Pointer /*estimate*/,
                                   CostData::Pointer /*cost*/) {
  const uint16_t tilts = sinogram->N_theta;
  const uint64_t cells = cellsPerTilt(*sinogram);
  const double threshold = m_BraggT;
  const double delta = m_BraggDelta;
  // The offset step is the effective-weighted mean error of the tilt. A numerator of 2 over a
  // denominator of 4 gives d = 0.5, which lowers each error by 0.5 and raises mu by 0.5, keeping e
  // = y - p - mu.
  forEachTilt(tilts, [&](uint16_t i) {
    const uint64_t base = i * cells;
    double* e = errorSino->data + base;
    const double* w = m_Weight->data + base;
    const uint8_t* selector = m_Selector->data + base;
    double numerator = 0.0;
    double denominator = 0.0;
    for (uint64_t c = 0; c < cells; ++c) {
      const double weight =
          BraggRule::effectiveWeight(selector[c] != 0, e[c], w[c], threshold, delta);
      numerator += weight * e[c];
      denominator += weight;
    }
    m_TiltFlag[i] = 0;
    // A zero or NaN weight sum leaves both the errors and mu of the tilt unchanged.
    if (!(denominator > 0.0)) {
      m_TiltFlag[i] = 1;
      return;
    }
    const double d = numerator / denominator;
    for (uint64_t c = 0; c < cells; ++c) e[c] -= d;
    m_Mu->data[i] += d;
  });
  for (uint16_t i = 0; i < tilts; ++i) {
    if (m_TiltFlag[i])
      warnOnce(kZeroWeightSum, "The weights of a tilt sum to 0: its offset keeps its value");
    if (m_VeryVerbose) {
      std::ostringstream text;
      text << " Mu: " << m_Mu->data[i];
      tyqPrintLine(text.str());
    }
  }
}

void BFForwardModel::updateWeights(Sinogram::Pointer sinogram, RealVolumeType::Pointer errorSino) {
  if (!m_Alpha) return;
  const uint16_t tilts = sinogram->N_theta;
  const uint64_t cells = cellsPerTilt(*sinogram);
  forEachTilt(tilts, [&](uint16_t i) {
    const uint64_t base = i * cells;
    const double* e = errorSino->data + base;
    const double* w = m_Weight->data + base;
    const uint8_t* selector = m_Selector->data + base;
    const double alpha = m_Alpha->data[i];
    double selected = 0.0;
    double rejected = 0.0;
    for (uint64_t c = 0; c < cells; ++c) {
      // The weights hold W0 / alpha, so w * alpha recovers the unscaled weight W0.
      const double w0 = w[c] * alpha;
      if (selector[c] != 0) {
        selected += e[c] * e[c] * w0;
      } else {
        // A rejected cell adds sqrt(alpha * w0) |e| instead of e^2 w0.
        rejected += std::sqrt(alpha * w0) * std::fabs(e[c]);
      }
    }
    m_TiltSumA[i] = selected;
    m_TiltSumB[i] = rejected;
  });
  double s1 = 0.0;
  double s2 = 0.0;
  for (uint16_t i = 0; i < tilts; ++i) {
    s1 += m_TiltSumA[i];
    s2 += m_TiltSumB[i];
  }
  const uint64_t used = static_cast<uint64_t>(tilts) * cells - m_UnusableCells.size();
  // One variance is shared by all tilts. Take s1 = 500, s2 = 0 and used = 1000: then v = 0.5.
  const double v = used > 0 ? (m_BraggT * m_BraggDelta * s2 + s1) / static_cast<double>(used) : 0.0;
  if (v > 0.0 && std::isfinite(v)) {
    // W = W0 / v = W * alpha[i] / v.
    forEachTilt(tilts, [&](uint16_t i) {
      // Scaling by alpha / v and then setting alpha = v keeps w * alpha equal to W0 on the next
      // call.
      const double factor = m_Alpha->data[i] / v;
      double* w = m_Weight->data + i * cells;
      for (uint64_t c = 0; c < cells; ++c) w[c] *= factor;
      m_Alpha->data[i] = v;
    });
  } else {
    // A zero, negative or non-finite estimate leaves both the weights and alpha unchanged.
    warnOnce(kZeroVariance,
             "The noise variance estimate is not a positive number: the variances keep their "
             "values");
  }
  if (m_VeryVerbose) {
    std::ostringstream text;
    text << "Noise Model Weights:\nTilt\tWeight";
    for (uint16_t i = 0; i < tilts; ++i) text << "\n" << i << "\t" << m_Alpha->data[i];
    tyqPrintLine(text.str());
  }
  notify("Update Weights Complete", 0, kReportMessage);
}

void BFForwardModel::writeNuisanceParameters(Sinogram::Pointer sinogram) {
  if (writeFinalNuisanceParameters(*this, *m_TomoInputs, *m_AdvParams, sinogram->N_theta, m_I_0,
                                   m_Mu, m_Alpha, m_Verbose) < 0)
    m_ErrorCondition = -1;
}

// The estimate carries the gains already: the writer is given the gain 1 so
// that they are applied once, and the offsets.
void BFForwardModel::writeSinogram(Sinogram::Pointer sinogram, RealVolumeType::Pointer estimate) {
  RealArray1Type::Pointer unitGains = newTiltArray(sinogram->N_theta, "Unit gains");
  std::fill(unitGains->data, unitGains->data + sinogram->N_theta, 1.0);
  if (writeReconstructedSinogram(*this, sinogram, m_TomoInputs, m_AdvParams, estimate, unitGains,
                                 m_Mu) < 0)
    m_ErrorCondition = -1;
}

void BFForwardModel::writeSelectorMrc(const std::string& path, Sinogram::Pointer sinogram,
                                      Geometry::Pointer geometry,
                                      RealVolumeType::Pointer /*errorSino*/) {
  const uint16_t tilts = sinogram->N_theta;
  const uint16_t nR = sinogram->N_r;
  const uint16_t nT = sinogram->N_t;
  // A copy, so the reconstruction geometry keeps its own sizes and object.
  Geometry::Pointer selectorGeometry(new Geometry(*geometry));
  selectorGeometry->Nx = nR;
  selectorGeometry->Ny = nT;
  selectorGeometry->Nz = tilts;
  // The dimensions follow the selector's [tilt][r][t] layout, so the flat copy below keeps each
  // cell in place.
  const uint64_t dims[3] = {tilts, nR, nT};
  selectorGeometry->Object = RealVolumeType::create(dims, "Bragg selector");
  const uint64_t count = selectorGeometry->Object->size();
  // Each byte selector becomes 0.0 or 1.0 in the real volume the writer takes.
  for (uint64_t c = 0; c < count; ++c) selectorGeometry->Object->data[c] = m_Selector->data[c];

  notify("Writing selector MRC file to '" + path + "'", 0, kReportMessage);
  MRCWriter::Pointer writer = MRCWriter::create();
  writer->setOutputFile(path);
  writer->setGeometry(selectorGeometry);
  // A section per tilt of detector pixels: the pixel size across and along
  // the tilt axis, and between sections the pixel size across it, as a stack
  // of images states it.
  VoxelSize pixel;
  pixel.x = sinogram->delta_r;
  pixel.y = sinogram->delta_t;
  pixel.z = sinogram->delta_r;
  writer->setVoxelSize(pixel);
  writer->setAdvancedParameters(m_AdvParams);
  writer->setXStart(0);
  writer->setXEnd(nR);
  writer->setYStart(0);
  writer->setYEnd(nT);
  writer->setZStart(0);
  writer->setZEnd(tilts);
  writer->setObservers(getObservers());
  writer->execute();
  if (writer->getErrorCondition() < 0) {
    m_ErrorCondition = writer->getErrorCondition();
    notify("Error writing Selector MRC file\n    '" + path + "'\n", 0, kReportError);
  }
}
