#include "HAADF/HAADF_ForwardModel.h"

#include <sstream>
#include <vector>

#include "common/Observer.h"
#include "engine/SystemMatrix.h"
#include "io/AvizoUniformCoordinateWriter.h"
#include "io/MRCWriter.h"
#include "io/NuisanceParamReader.h"
#include "io/NuisanceParamWriter.h"
#include "io/RawGeometryWriter.h"
#include "io/SinogramBinWriter.h"
#include "io/VTKFileWriters.h"
#include "model/ComputeInitialOffsets.h"

namespace {

// Passes every report on to the given observers unchanged, except that
// errors arrive as warnings.
class WarningRelay : public Observer {
 public:
  explicit WarningRelay(std::vector<Observer*> targets) : m_Targets(std::move(targets)) {}
  void pipelineProgressMessage(const std::string& m, int p) override {
    for (Observer* o : m_Targets) o->pipelineProgressMessage(m, p);
  }
  void pipelineProgressMessage(const char* m, int p) override {
    for (Observer* o : m_Targets) o->pipelineProgressMessage(m, p);
  }
  void pipelineProgress(int p) override {
    for (Observer* o : m_Targets) o->pipelineProgress(p);
  }
  void pipelineMessage(const std::string& m) override {
    for (Observer* o : m_Targets) o->pipelineMessage(m);
  }
  void pipelineMessage(const char* m) override {
    for (Observer* o : m_Targets) o->pipelineMessage(m);
  }
  void pipelineWarningMessage(const std::string& m) override {
    for (Observer* o : m_Targets) o->pipelineWarningMessage(m);
  }
  void pipelineWarningMessage(const char* m) override {
    for (Observer* o : m_Targets) o->pipelineWarningMessage(m);
  }
  void pipelineErrorMessage(const std::string& m) override { pipelineWarningMessage(m); }
  void pipelineErrorMessage(const char* m) override { pipelineWarningMessage(m); }
  void pipelineIntermediateOutputReady(const std::string& path) override {
    for (Observer* o : m_Targets) o->pipelineIntermediateOutputReady(path);
  }

 private:
  std::vector<Observer*> m_Targets;
};

RealArray1Type::Pointer newViewArray(uint16_t views, const char* name) {
  uint64_t dims[1] = {views};
  return RealArray1Type::create(dims, name);
}

}  // namespace

// Hands a filter the model's records and observers (and verbosity flags when
// asked).
void HAADF_ForwardModel::prepareFilter(TomoFilter& filter, bool withVerbosity) {
  shareLevelRecords(filter, *this, m_TomoInputs, m_Sinogram, m_Geometry, m_AdvParams);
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
    for (uint16_t v = 0; v < views; ++v) m_InitialGain->data[v] = m_TomoInputs->targetGain;
  }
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
  if (!m_TomoInputs->offsetsInputFile.empty()) {
    if (readViewValues(m_TomoInputs->offsetsInputFile, m_InitialOffset,
                       "Error initializing Input Offsets from Data file", false) < 0)
      return -1;
  } else if (m_TomoInputs->useDefaultOffset) {
    for (uint16_t v = 0; v < views; ++v) m_InitialOffset->data[v] = m_TomoInputs->defaultOffset;
  } else {
    ComputeInitialOffsets::Pointer estimate = ComputeInitialOffsets::create();
    prepareFilter(*estimate, true);
    estimate->setInitialOffset(m_InitialOffset);
    estimate->execute();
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
    for (uint16_t v = 0; v < views; ++v) {
      m_InitialVariance->data[v] = m_TomoInputs->defaultVariance;
      text << (v > 0 ? "\n" : "") << "Tilt: " << v << "  Variance: " << m_InitialVariance->data[v];
    }
    if (m_VeryVerbose && views > 0) tyqPrintLine(text.str());
    return 0;
  }
  return readViewValues(m_TomoInputs->varianceInputFile, m_InitialVariance,
                        "Error initializing Input Variances from Data file", true);
}

void HAADF_ForwardModel::calculateH_t(RealVolumeType::Pointer H_t, double step) {
  EngineCore::responseAlongT(*H_t, m_TomoInputs->delta_xy, m_Sinogram->delta_t, step);
}

void HAADF_ForwardModel::writeNuisanceParameters(Sinogram::Pointer sinogram) {
  if (writeFinalNuisanceParameters(*this, *m_TomoInputs, *m_AdvParams, sinogram->N_theta, m_I_0,
                                   m_Mu, m_Alpha, m_Verbose) < 0)
    m_ErrorCondition = -1;
}

void HAADF_ForwardModel::writeSinogram(Sinogram::Pointer sinogram, RealVolumeType::Pointer data) {
  if (writeReconstructedSinogram(*this, sinogram, m_TomoInputs, m_AdvParams, data, m_I_0, m_Mu) < 0)
    m_ErrorCondition = -1;
}

void HAADF_ForwardModel::writeRawGeometry(const std::string& filePath) {
  RawGeometryWriter::Pointer writer = RawGeometryWriter::create();
  writer->setGeometry(m_Geometry);
  writer->setAdvancedParameters(m_AdvParams);
  writer->setOutputFile(filePath);
  writer->setObservers(getObservers());
  writer->execute();
  if (writer->getErrorCondition() < 0) {
    m_ErrorCondition = writer->getErrorCondition();
    notify("Error Writing the Raw Geometry", 0, kReportError);
  }
}

void HAADF_ForwardModel::writeVtkFile(const std::string& vtkFile, uint16_t xStart, uint16_t xEnd) {
  notify("Writing VTK file to '" + vtkFile + "'", 0, kReportMessage);
  VTKStructuredPointsFileWriter writer;
  writer.setWriteBinary(1);
  StructuredPointsInfo info;
  info.xStart = xStart;
  info.xEnd = xEnd;
  info.yStart = 0;
  info.yEnd = m_Geometry->Ny;
  info.zStart = 0;
  info.zEnd = m_Geometry->Nz;
  info.xSpacing = 1.0f;
  info.ySpacing = 1.0f;
  info.zSpacing = 1.0f;
  TomoOutputScalarWriter scalars(m_Geometry.get());
  scalars.setWriteBinary(1);
  scalars.setXStart(xStart);
  scalars.setXEnd(xEnd);
  scalars.setYStart(0);
  scalars.setYEnd(m_Geometry->Ny);
  scalars.setZStart(0);
  scalars.setZEnd(m_Geometry->Nz);
  std::vector<VtkScalarWriter*> scalarWriters(1, &scalars);
  if (writer.write(vtkFile, &info, scalarWriters) < 0) {
    m_ErrorCondition = -12;
    notify("Error writing vtk file\n    '" + vtkFile + "'\n", 0, kReportError);
  }
}

void HAADF_ForwardModel::writeMRCFile(const std::string& mrcFile, uint16_t xStart, uint16_t xEnd,
                                      int failureKind) {
  notify("Writing MRC file to '" + mrcFile + "'", 0, kReportMessage);
  MRCWriter::Pointer writer = MRCWriter::create();
  writer->setOutputFile(mrcFile);
  writer->setGeometry(m_Geometry);
  writer->setAdvancedParameters(m_AdvParams);
  writer->setXStart(xStart);
  writer->setXEnd(xEnd);
  writer->setYStart(0);
  writer->setYEnd(m_Geometry->Ny);
  writer->setZStart(0);
  writer->setZEnd(m_Geometry->Nz);
  WarningRelay relay(getObservers());
  if (failureKind == kReportError) {
    writer->setObservers(getObservers());
  } else {
    writer->addObserver(&relay);
  }
  writer->execute();
  if (writer->getErrorCondition() < 0) {
    m_ErrorCondition = writer->getErrorCondition();
    notify("Error writing MRC file\n    '" + mrcFile + "'\n", 0, failureKind);
  }
}

void HAADF_ForwardModel::writeAvizoFile(const std::string& file, uint16_t xStart, uint16_t xEnd) {
  notify("Writing Avizo file to '" + file + "'", 0, kReportMessage);
  AvizoUniformCoordinateWriter::Pointer writer = AvizoUniformCoordinateWriter::create();
  writer->setOutputFile(file);
  writer->setGeometry(m_Geometry);
  writer->setAdvancedParameters(m_AdvParams);
  writer->setTomoInputs(m_TomoInputs);
  writer->setWriteBinary(true);
  writer->setXStart(xStart);
  writer->setXEnd(xEnd);
  writer->setYStart(0);
  writer->setYEnd(m_Geometry->Ny);
  writer->setZStart(0);
  writer->setZEnd(m_Geometry->Nz);
  writer->setObservers(getObservers());
  writer->execute();
  if (writer->getErrorCondition() < 0) {
    m_ErrorCondition = writer->getErrorCondition();
    notify("Error writing Avizo file\n    '" + file + "'\n", 0, kReportError);
  }
}

void shareLevelRecords(TomoFilter& filter, const Observable& caller, TomoInputs::Pointer inputs,
                       Sinogram::Pointer sinogram, Geometry::Pointer geometry,
                       AdvancedParameters::Pointer params) {
  filter.setTomoInputs(inputs);
  filter.setSinogram(sinogram);
  filter.setGeometry(geometry);
  filter.setAdvancedParameters(params);
  filter.setObservers(caller.getObservers());
}

void resetNuisanceParameters(HAADF_ForwardModel::Pointer model) {
  model->setGains(RealArray1Type::Pointer());
  model->setOffsets(RealArray1Type::Pointer());
  model->setVariances(RealArray1Type::Pointer());
}
