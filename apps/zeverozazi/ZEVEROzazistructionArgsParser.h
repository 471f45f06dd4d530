#pragma once

#include "HAADF/HAADF_MultiResolutionReconstruction.h"

// Turns ZeverOzazi's command line into the properties of a HAADF pipeline:
// declares the options, lets TCLAP parse them, copies the values into the
// pipeline, reads the sub-volume and excluded-view lists and takes the tilt
// angles from the FEI extended header of the input file.
class ZEVEROzazistructionArgsParser {
 public:
  ZEVEROzazistructionArgsParser() = default;
  virtual ~ZEVEROzazistructionArgsParser() = default;

  // 0 when every value reached the pipeline, -1 on a failure the parser
  // detects (its message, if any, is on standard output). TCLAP ends the
  // process itself for the usage (no argument, --help), --version (status 0)
  // and its parse errors (status 1, text on standard error).
  int parseArgs(int argc, char** argv, HAADF_MultiResolutionReconstruction::Pointer pipeline);
};
