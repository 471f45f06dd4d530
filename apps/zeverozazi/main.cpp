// ZeverOzazi: runs one multi-resolution HAADF reconstruction from its command
// line. Exit status 0 after a complete run, 1 after any failure.

#include "HAADF/HAADF_MultiResolutionReconstruction.h"
#include "common/ConsoleProgram.h"
#include "zeverozazi/ZEVEROzazistructionArgsParser.h"

int main(int argc, char** argv) {
  return qarv_cmdline::runConsoleReconstruction<HAADF_MultiResolutionReconstruction,
                                                ZEVEROzazistructionArgsParser>(argc, argv);
}
