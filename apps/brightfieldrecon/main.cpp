// BrightFieldRecon: runs one multi-resolution bright-field reconstruction
// from its command line. Exit status 0 after a complete run, 1 after any
// failure.

#include "BrightField/BFMultiResolutionReconstruction.h"
#include "brightfieldrecon/BFReconstructionArgsParser.h"
#include "common/ConsoleProgram.h"

int main(int argc, char** argv) {
  return qarv_cmdline::runConsoleReconstruction<BFMultiResolutionReconstruction,
                                                BFReconstructionArgsParser>(argc, argv);
}
