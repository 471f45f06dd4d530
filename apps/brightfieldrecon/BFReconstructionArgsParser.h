#pragma once

#include "BrightField/BFMultiResolutionReconstruction.h"

// Turns BrightFieldRecon's command line into the properties of a
// bright-field pipeline: declares the options, lets TCLAP parse them, checks
// every value, file and level of the run, copies the values into the
// pipeline, reads the sub-volume and excluded-view lists and takes the tilt
// angles from the FEI extended header of the input file. The default offset
// of the log data comes from the dosage: -ln(default_dosage + bf_offset).
class BFReconstructionArgsParser {
 public:
  BFReconstructionArgsParser() = default;
  virtual ~BFReconstructionArgsParser() = default;

  // 0 when every value reached the pipeline, -1 on a failure the parser
  // detects (its message, if any, is on standard output). TCLAP ends the
  // process itself for the usage (no argument, --help), --version (status 0)
  // and its parse errors (status 1, text on standard error).
  int parseArgs(int argc, char** argv, BFMultiResolutionReconstruction::Pointer pipeline);
};
