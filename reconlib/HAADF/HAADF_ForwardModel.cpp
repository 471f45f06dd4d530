/*
 * Sets up and writes out the per-view nuisance parameters and the results of the HAADF forward
 * model. Each initialize method allocates a view-length array. It fills the array from a file when
 * the inputs name one, otherwise from a default (offsets may instead be estimated). These methods
 * return 0 or -1 and record the failing condition in m_ErrorCondition. The write methods pass the
 * engine-core helpers' results on to the model's error state. prepareFilter gives every reader or
 * estimator the model's level records before it runs.
 */
#include "HAADF/HAADF_ForwardModel.h"

#include <sstream>
#include <vector>

#include "common/Observer.h"
#include "engine/LevelSetup.h"
#include "engine/ResultWriters.h"
#include "engine/SystemMatrix.h"
#include "io/NuisanceParamReader.h"
#include "io/NuisanceParamWriter.h"
#include "io/SinogramBinWriter.h"
#include "model/ComputeInitialOffsets.h"

namespace {

RealArray1Type::Pointer newViewArray(uint16_t views, const char* name) {
  // One dimension: one value per view, N_theta long.
  uint64_t dims[1] = {views};
  return RealArray1Type::create(dims, name);
}

}  // namespace

// Hands a filter the model's records and observers (and verbosity flags when
// asked).
void HAADF_ForwardModel::prepareFilter(TomoFilter& filter, bool withVerbosity) {
  EngineCore::shareLevelRecords(filter, *this, m_TomoInputs, m_Sinogram, m_Geometry, m_AdvParams);
  // Callers decide: the gain and offset readers get no verbosity flags, while the variance reader
  // and the offset estimator do.
  if (withVerbosity) {
    filter.setVerbose(m_Verbose);
    filter.setVeryVerbose(m_VeryVerbose);
  }
}

// Reads one value per view from a nuisance-parameter file into data; on
// failure reports text as an error and keeps the reader's error condition.
int HAADF_ForwardModel::readViewValues(const std::string& file, RealArray1Type::Pointer data,
                                       const char* failureText, bool passVerbosity) {
  NuisanceParamReader::Pointer reader = NuisanceParamReader::create();
  prepareFilter(*reader, passVerbosity);
  const int condition = readNuisanceValues(*reader, file, data, *this, failureText);
  // Only a negative condition counts as failure. The reader's own condition, not -1, is stored so
  // the caller can tell which error occurred.
  if (condition < 0) {
    m_ErrorCondition = condition;
    return -1;
  }
  return 0;
}

int HAADF_ForwardModel::initializeGains() {
  const uint16_t views = m_Sinogram->N_theta;
  m_InitialGain = newViewArray(views, "sinogram->InitialGain");
  if (!m_TomoInputs->gainsInputFile.empty()) {
    if (readViewValues(m_TomoInputs->gainsInputFile, m_InitialGain,
                       "Error initializing Input Gains from Data file", false) < 0)
      return -1;
  } else {
    // Without a gains file every view starts at targetGain, so the initial and target gains agree.
    for (uint16_t v = 0; v < views; ++v) m_InitialGain->data[v] = m_TomoInputs->targetGain;
  }
  // The target gain is set whether or not a file supplied the initial gains.
  m_TargetGain = m_TomoInputs->targetGain;
  if (m_VeryVerbose) {
    std::ostringstream text;
    text << "HARD WIRED TARGET GAIN\nTarget Gain: " << m_TargetGain;
    tyqPrintLine(text.str());
  }
  return 0;
}

int HAADF_ForwardModel::initializeOffsets() {
  const uint16_t views = m_Sinogram->N_theta;
  m_InitialOffset = newViewArray(views, "sinogram->InitialOffset");
  // Three sources in order: a named file wins, then the fixed default when useDefaultOffset is
  // set, and only otherwise the estimator working on the level records shared with it.
  if (!m_TomoInputs->offsetsInputFile.empty()) {
    if (readViewValues(m_TomoInputs->offsetsInputFile, m_InitialOffset,
                       "Error initializing Input Offsets from Data file", false) < 0)
      return -1;
  } else if (m_TomoInputs->useDefaultOffset) {
    for (uint16_t v = 0; v < views; ++v) m_InitialOffset->data[v] = m_TomoInputs->defaultOffset;
  } else {
    ComputeInitialOffsets::Pointer estimate = ComputeInitialOffsets::create();
    prepareFilter(*estimate, true);
    // The estimator is handed the freshly allocated array before execute runs.
    estimate->setInitialOffset(m_InitialOffset);
    estimate->execute();
    // Unlike the file path, this failure is reported here through notify, and the estimator's own
    // condition is copied.
    if (estimate->getErrorCondition() < 0) {
      notify("Error initializing Input Offsets Data file", 0, kReportError);
      m_ErrorCondition = estimate->getErrorCondition();
      return -1;
    }
  }
  return 0;
}

int HAADF_ForwardModel::initializeVariances() {
  const uint16_t views = m_Sinogram->N_theta;
  m_InitialVariance = newViewArray(views, "sinogram->InitialVariance");
  if (m_TomoInputs->varianceInputFile.empty()) {
    std::ostringstream text;
    // From the second view on, each line is preceded by a line end, so the text carries no
    // trailing line end for tyqPrintLine.
    for (uint16_t v = 0; v < views; ++v) {
      m_InitialVariance->data[v] = m_TomoInputs->defaultVariance;
      text << (v > 0 ? "\n" : "") << "Tilt: " << v << "  Variance: " << m_InitialVariance->data[v];
    }
    // The text is built even when it is not printed. With zero views nothing is printed.
    if (m_VeryVerbose && views > 0) tyqPrintLine(text.str());
    return 0;
  }
  // With a file, the reader's 0 or -1 is returned directly.
  return readViewValues(m_TomoInputs->varianceInputFile, m_InitialVariance,
                        "Error initializing Input Variances from Data file", true);
}

void HAADF_ForwardModel::calculateH_t(RealVolumeType::Pointer H_t, double step) {
  // The response for voxel height delta_xy and row height delta_t at offset step is written into
  // the caller's H_t.
  EngineCore::responseAlongT(*H_t, m_TomoInputs->delta_xy, m_Sinogram->delta_t, step);
}

void HAADF_ForwardModel::writeNuisanceParameters(Sinogram::Pointer sinogram) {
  // Any negative result is recorded as -1, not as the writer's own value.
  if (writeFinalNuisanceParameters(*this, *m_TomoInputs, *m_AdvParams, sinogram->N_theta, m_I_0,
                                   m_Mu, m_Alpha, m_Verbose) < 0)
    m_ErrorCondition = -1;
}

void HAADF_ForwardModel::writeSinogram(Sinogram::Pointer sinogram, RealVolumeType::Pointer data) {
  if (writeReconstructedSinogram(*this, sinogram, m_TomoInputs, m_AdvParams, data, m_I_0, m_Mu) < 0)
    m_ErrorCondition = -1;
}

void HAADF_ForwardModel::writeRawGeometry(const std::string& filePath) {
  keepFailure(EngineCore::writeRawVolume(*this, m_Geometry, m_AdvParams, filePath));
}

void HAADF_ForwardModel::writeVtkFile(const std::string& vtkFile, uint16_t xStart, uint16_t xEnd) {
  // The VTK and MRC writers receive the level's voxel size; the raw and Avizo writers receive the
  // records instead.
  keepFailure(EngineCore::writeVtkVolume(*this, m_Geometry, levelVoxelSize(*m_TomoInputs), vtkFile,
                                         xStart, xEnd));
}

void HAADF_ForwardModel::writeMRCFile(const std::string& mrcFile, uint16_t xStart, uint16_t xEnd,
                                      int failureKind) {
  keepFailure(EngineCore::writeMrcVolume(*this, m_Geometry, levelVoxelSize(*m_TomoInputs),
                                         m_AdvParams, mrcFile, xStart, xEnd, failureKind));
}

void HAADF_ForwardModel::writeAvizoFile(const std::string& file, uint16_t xStart, uint16_t xEnd) {
  keepFailure(EngineCore::writeAvizoVolume(*this, m_Geometry, m_AdvParams, m_TomoInputs, file,
                                           xStart, xEnd));
}

// Sets gains, offsets and variances to null pointers, leaving the model without any of them.
void resetNuisanceParameters(HAADF_ForwardModel::Pointer model) {
  model->setGains(RealArray1Type::Pointer());
  model->setOffsets(RealArray1Type::Pointer());
  model->setVariances(RealArray1Type::Pointer());
}
