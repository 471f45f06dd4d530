#pragma once

// The course of a console reconstruction program, shared by ZeverOzazi and
// BrightFieldRecon: the banner, the pipeline filled by the program's option
// parser, the output folder made when missing, the run, and the exit status
// (0 after a complete run, 1 after any failure). The option parser may end
// the process earlier itself (usage, version, parse errors).

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/Observer.h"
#include "common/RunFolder.h"
#include "common/TyqFileSystem.h"
#include "common/Version.h"

namespace qarv_cmdline {

template <class Pipeline, class ArgsParser>
int runConsoleReconstruction(int argc, char** argv) {
  typedef TYQ_FILESYSTEM_BASE_CLASS FS;
  tyqPrintLine("Starting Qarv Reconstruction Version " + versionString());
  typename Pipeline::Pointer pipeline = Pipeline::create();
  ArgsParser parser;
  if (parser.parseArgs(argc, argv, pipeline) < 0) {
    tyqPrintLine("Error Parsing the arguments.");
    return 1;
  }

  // The folders made here go again when the run fails and they stayed empty.
  const std::string directory = pipeline->getOutputDirectory();
  std::vector<std::string> made;
  if (!FS::pathExists(directory)) {
    tyqPrintLine("Output Directory '" + directory + "' does NOT exist. Attempting to create it.");
    if (!FS::makeDirectory(directory, true, &made)) {
      const int error = errno;
      removeFoldersLeftEmpty(made);
      tyqPrintLine("Error creating the output directory '" + directory + "': " +
                   std::strerror(error) + "\n   Exiting Now.");
      return 1;
    }
    tyqPrintLine("Output Directory Created.");
  }

  // execute directly, not run: the pipeline's finished hook is not called.
  pipeline->execute();
  if (pipeline->getErrorCondition() < 0) {
    removeFoldersLeftEmpty(made);
    tyqPrintLine("Error Reconstructing the Data");
    return 1;
  }
  tyqPrintLine("Completed Qarv Reconstruction Run");
  return 0;
}

}  // namespace qarv_cmdline
