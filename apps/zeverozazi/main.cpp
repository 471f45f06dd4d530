// ZeverOzazi: runs one multi-resolution HAADF reconstruction from its command
// line. Exit status 0 after a complete run, 1 after any failure.

#include <string>

#include "HAADF/HAADF_MultiResolutionReconstruction.h"
#include "common/Observer.h"
#include "common/TyqFileSystem.h"
#include "common/Version.h"
#include "zeverozazi/ZEVEROzazistructionArgsParser.h"

namespace {
int runReconstruction(int argc, char** argv) {
  typedef TYQ_FILESYSTEM_BASE_CLASS FS;
  HAADF_MultiResolutionReconstruction::Pointer pipeline =
      HAADF_MultiResolutionReconstruction::create();
  ZEVEROzazistructionArgsParser parser;
  if (parser.parseArgs(argc, argv, pipeline) < 0) {
    tyqPrintLine("Error Parsing the arguments.");
    return 1;
  }

  const std::string directory = pipeline->getOutputDirectory();
  if (!FS::pathExists(directory)) {
    tyqPrintLine("Output Directory '" + directory + "' does NOT exist. Attempting to create it.");
    if (!FS::makeDirectory(directory, true)) {
      tyqPrintLine("Error creating the output directory '" + directory + "'\n   Exiting Now.");
      return 1;
    }
    tyqPrintLine("Output Directory Created.");
  }

  pipeline->execute();
  if (pipeline->getErrorCondition() < 0) {
    tyqPrintLine("Error Reconstructing the Data");
    return 1;
  }
  tyqPrintLine("Completed Qarv Reconstruction Run");
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  tyqPrintLine("Starting Qarv Reconstruction Version " + versionString());
  return runReconstruction(argc, argv);
}
