/*
 * Reads one double per view from a headerless binary file into a caller-supplied array. Before
 * reading, it checks that the Sinogram exists and that the array is one-dimensional with exactly
 * N_theta entries. readNuisanceValues points a reader at a file and an array, runs it, and turns a
 * failure into an error report.
 */
#include "io/NuisanceParamReader.h"

#include <cstdio>

void NuisanceParamReader::execute() {
  Sinogram::Pointer sinogram = getSinogram();
  if (sinogram == nullptr) {
    setFailure(-1, "NuisanceParamReader::Sinogram not initialized Correctly");
    return;
  }
  if (m_Data == nullptr || m_Data->ndims != 1) {
    setFailure(-1, "NuisanceParamReader: DataArray should only have 1 dimension.");
    return;
  }
  const uint16_t nTheta = sinogram->N_theta;
  if (m_Data->dims[0] != nTheta) {
    setFailure(-1,
               "NuisanceParamReader: DataArray does not have the correct size. It should be "
               "SingoGram->N_theta length.");
    return;
  }
  FILE* file = std::fopen(m_InputFile.c_str(), "rb");
  if (file == nullptr) {
    setFailure(-1, "NuisanceParamReader:  Error opening output file for writing");
    return;
  }
  // When N_theta is 0 nothing is read, and the zero count passes the check below; otherwise a file
  // shorter than N_theta doubles leaves read below nTheta.
  const size_t read = nTheta > 0 ? std::fread(m_Data->data, sizeof(double), nTheta, file) : 0;
  std::fclose(file);
  if (read < nTheta) {
    setFailure(-1, "NuisanceParamReader: Error Reading Values from file");
    return;
  }
  setErrorCondition(0);
  setErrorMessage("");
  notify("Done Reading the NuisanceParameters", 0, kReportMessage);
}

int readNuisanceValues(NuisanceParamReader& reader, const std::string& file,
                       RealArray1Type::Pointer data, Observable& reporter, const char* failureText) {
  reader.setInputFile(file);
  reader.setData(data);
  reader.execute();
  // A non-negative condition counts as success; on failure only failureText is reported, not the
  // reader's own message.
  if (reader.getErrorCondition() >= 0) return 0;
  reporter.notify(failureText, 0, kReportError);
  return reader.getErrorCondition();
}
