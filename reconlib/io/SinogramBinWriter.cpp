/*
 * Writes the reconstructed sinogram to a fixed file in the temporary directory through an
 * AtomicFile, with each view rescaled by its gain and offset. writeReconstructedSinogram gives a
 * writer the caller's records and observers, runs it, and reports any failure through the caller.
 */
#include "io/SinogramBinWriter.h"

#include <cstdio>
#include <vector>

#include "common/Constants.h"
#include "common/TyqFileSystem.h"
#include "common/AtomicFile.h"

void SinogramBinWriter::execute() {
  TomoInputs::Pointer inputs = getTomoInputs();
  Sinogram::Pointer sinogram = getSinogram();
  if (inputs == nullptr) {
    setFailure(-1, "SinogramBinWriter::TomoInputs not initialized Correctly");
    return;
  }
  if (sinogram == nullptr) {
    setFailure(-1, "SinogramBinWriter::Sinogram not initialized Correctly");
    return;
  }
  if (m_Data == nullptr) {
    setFailure(-1, "SinogramBinWriter:: Data to write not initialized Correctly");
    return;
  }
  if (m_Gains == nullptr || m_Offsets == nullptr) {
    setFailure(-1, "SinogramBinWriter:: Gains or Offsets not initialized Correctly");
    return;
  }
  // The arrays may be larger than the Sinogram sizes, since only the leading N_theta x N_r x N_t
  // part is written; only smaller arrays are refused.
  const uint16_t nTheta = sinogram->N_theta, nR = sinogram->N_r, nT = sinogram->N_t;
  if (m_Data->dims[0] < nTheta || m_Data->dims[1] < nR || m_Data->dims[2] < nT ||
      m_Gains->dims[0] < nTheta || m_Offsets->dims[0] < nTheta) {
    setFailure(-1, "SinogramBinWriter:: Data to write does not match the Sinogram size");
    return;
  }

  // The file name is fixed, so the path depends only on tempDir.
  const std::string path =
      TYQ_FILESYSTEM_BASE_CLASS::joinPath(inputs->tempDir, ReconFiles::ReconstructedSinogramFile);
  AtomicFile output(path);
  if (!output.open()) {
    setFailure(-1, "SinogramBinWriter: Error opening output file for writing: '" + path + "'");
    return;
  }
  notify("Writing Sinogram to '" + path + "'", 0, kReportMessage);

  // One view at a time, r then t fastest.
  std::vector<double> view(size_t(nR) * nT);
  for (uint16_t i = 0; i < nTheta; ++i) {
    // A value of 2.0 with gain 1.5 and offset 0.25 is written as 2.0 * 1.5 + 0.25 = 3.25.
    const double gain = m_Gains->data[i], offset = m_Offsets->data[i];
    size_t k = 0;
    for (uint16_t r = 0; r < nR; ++r)
      for (uint16_t t = 0; t < nT; ++t) view[k++] = m_Data->getValue(i, r, t) * gain + offset;
    output.write(view.data(), view.size() * sizeof(double));
  }
  // Per-view writes are not checked individually; commit reports any write error.
  if (!output.commit()) {
    setFailure(-1, "SinogramBinWriter: Error writing to output file: '" + path +
                       "': " + output.errorText());
    return;
  }
  setErrorCondition(0);
  setErrorMessage("");
  notify("Done Writing the Sinogram to a Binary File", 0, kReportMessage);
}

int writeReconstructedSinogram(Observable& reporter, Sinogram::Pointer sinogram,
                               TomoInputs::Pointer inputs, AdvancedParameters::Pointer params,
                               RealVolumeType::Pointer data, RealArray1Type::Pointer gains,
                               RealArray1Type::Pointer offsets) {
  SinogramBinWriter::Pointer writer = SinogramBinWriter::create();
  writer->setSinogram(sinogram);
  writer->setTomoInputs(inputs);
  writer->setAdvancedParameters(params);
  writer->setData(data);
  writer->setGains(gains);
  writer->setOffsets(offsets);
  // The writer reports its progress to the same observers as reporter.
  writer->setObservers(reporter.getObservers());
  writer->execute();
  // The error condition is returned as is: negative on failure, 0 on success.
  if (writer->getErrorCondition() < 0) reporter.notify(writer->getErrorMessage(), 0, kReportError);
  return writer->getErrorCondition();
}
