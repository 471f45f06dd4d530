/*
 * Writes the response table's doubles raw to the level's temporary folder under
 * ReconFiles::DetectorResponseFile. It fails with -1 when an input is unset, the file cannot be
 * opened, or the write or close falls short.
 */
#include "model/DetectorResponseWriter.h"

#include "common/Constants.h"
#include "common/TyqFileIO64.h"
#include "common/TyqFileSystem.h"

void DetectorResponseWriter::execute() {
  TomoInputs::Pointer inputs = getTomoInputs();
  if (!inputs || !m_Response) {
    setFailure(-1,
               "DetectorResponseWriter: the TomoInputs record or the response table was not set");
    return;
  }
  const std::string path =
      TYQ_FILESYSTEM_BASE_CLASS::joinPath(inputs->tempDir, ReconFiles::DetectorResponseFile);

  TyqFileWriter64 writer(path);
  if (!writer.open()) {
    setFailure(
        -1,
        "Error Opening Detector Response Output file for writing. The output file path was \n  " +
            path);
    return;
  }
  const int64_t bytes = static_cast<int64_t>(m_Response->size() * sizeof(double));
  // A short write counts as failure, and because || stops at the first true test, close is checked
  // only after a full write.
  if (writer.write(m_Response->data, bytes) != bytes || !writer.close()) {
    setFailure(-1, "Error Writing the Detector Response File.");
    return;
  }
  setErrorCondition(0);
  setErrorMessage("");
  notify("Done Writing the Detector Response", 0, kReportMessage);
}
