#pragma once

// The options that ZeverOzazi and BrightFieldRecon both declare, and the
// parse around them. The options whose names and descriptions are the same
// in both programs are declared here once; where the programs differ in a
// default, its shown text, a description or whether the option is required,
// the program hands its own values in (ProgramOptionTexts). Each program
// keeps its own table order: it adds these options, and its own, to its
// command line itself.

#include <tclap/CmdLine.h>

#include <list>
#include <string>
#include <vector>

#include "common/CommandLineValues.h"
#include "common/Observer.h"
#include "common/TyqFileSystem.h"

namespace qarv_cmdline {

// What one program's table says for the shared options it words its own way.
struct ProgramOptionTexts {
  bool subvolumeRequired = false;
  double stopThreshold = 0.0;
  const char* stopThresholdText = "";
  const char* targetGainDescription = "";
  bool targetGainRequired = false;
  const char* targetGainText = "";
  int outerIterations = 0;
  const char* outerIterationsText = "";
  int innerIterations = 0;
  const char* innerIterationsText = "";
  const char* defaultVarianceText = "";
  const char* defaultReconValueText = "";
};

class SharedOptions {
 public:
  explicit SharedOptions(const ProgramOptionTexts& t)
      : sinoFile("s", "sinofile", "The Sinogram File", true, "", ""),
        outputFile("", "outputfile", "The Output File", true, "", ""),
        subvolume("", "subvolume",
                  "SubVolume to Reconstruct in the form xmin,ymin,zmin,xmax,ymax,zmax",
                  t.subvolumeRequired, "", ""),
        thickness("", "thickness", "Thickness of sample in nm", true, 0.0, ""),
        tiltSelection("", "tilt_selection", "Which Tilt Values to use from file. Default is 'A'",
                      false, 0, "0"),
        diffuseness("", "diffuseness", "Diffuseness Parameter (Markov Random Field Parameter)",
                    false, 0.2, "0.2"),
        finalResolution("", "final_resolution",
                        "The final resolution multiple for the reconstruction", false, 1, "1"),
        sigmaX("", "sigma_x", "Sigma X Value", true, 1.0, "1.0"),
        stopThreshold("", "stop_threshold", "Stopping Threshold for inner loop", false,
                      t.stopThreshold, t.stopThresholdText),
        numResolutions("", "num_resolutions", "The number of resolutions to use", false, 3, "3"),
        targetGain("", "target_gain", t.targetGainDescription, t.targetGainRequired, 1.0,
                   t.targetGainText),
        interpolateInitialRecon("", "interpolate_initial_recon",
                                "Interpolate Initial Reconstruction Value", false),
        outerIterations("", "outer_iterations", "Outer Iterations to use", false,
                        t.outerIterations, t.outerIterationsText),
        innerIterations("", "inner_iterations", "Number of Inner Iterations", false,
                        t.innerIterations, t.innerIterationsText),
        defaultVariance("", "default_variance", "Default variance for all Tilts", false, 1.0,
                        t.defaultVarianceText),
        defaultReconValue("", "default_recon_value", "Default initial value of reconstruction",
                          false, 0.0, t.defaultReconValueText),
        extendObject("", "extend_object", "To extend the object or not", false),
        deleteTempFiles("", "delete_tmp_files", "Delete all the Temp files that are created",
                        false),
        initialReconFile("i", "initial_recon_file",
                         "Initial Reconstruction to initialize algorithm", false, "", ""),
        excludeViews("", "exclude_views", "Comma separated list of tilts to exclude by index",
                     false, "", "") {}

  SharedOptions(const SharedOptions&) = delete;
  SharedOptions& operator=(const SharedOptions&) = delete;

  // After a parse: the values these options give, the lists read and the
  // tilt angles taken from the input's FEI records. False, with the reason
  // printed, when a list cannot be read or the input has no tilt angles.
  bool read(ConsoleRunValues* values) const {
    typedef TYQ_FILESYSTEM_BASE_CLASS FS;
    if (!readSubvolume(subvolume.getValue(), subvolume.isSet(), &values->subvolume)) return false;
    if (!readExcludedViews(excludeViews.getValue(), &values->viewMask)) return false;
    values->inputFile = FS::toBackslashes(sinoFile.getValue());
    if (!readTiltAngles(values->inputFile, tiltSelection.getValue(), &values->tilts)) return false;
    values->tiltSelection = tiltSelection.getValue() != 0 ? 1 : 0;
    values->outputFile = outputFile.getValue();
    values->initialReconFile = FS::toBackslashes(initialReconFile.getValue());
    values->numResolutions = numResolutions.getValue();
    values->finalResolution = finalResolution.getValue();
    values->outerIterations = outerIterations.getValue();
    values->innerIterations = innerIterations.getValue();
    values->thickness = thickness.getValue();
    values->targetGain = targetGain.getValue();
    values->sigmaX = sigmaX.getValue();
    values->diffuseness = diffuseness.getValue();
    values->stopThreshold = stopThreshold.getValue();
    values->defaultVariance = defaultVariance.getValue();
    values->defaultInitialRecon = defaultReconValue.getValue();
    values->interpolateInitialRecon = interpolateInitialRecon.getValue();
    values->deleteTempFiles = deleteTempFiles.getValue();
    return true;
  }

  TCLAP::ValueArg<std::string> sinoFile;
  TCLAP::ValueArg<std::string> outputFile;
  TCLAP::ValueArg<std::string> subvolume;
  TCLAP::ValueArg<double> thickness;
  TCLAP::ValueArg<unsigned int> tiltSelection;
  TCLAP::ValueArg<double> diffuseness;
  TCLAP::ValueArg<int> finalResolution;
  TCLAP::ValueArg<double> sigmaX;
  TCLAP::ValueArg<double> stopThreshold;
  TCLAP::ValueArg<int> numResolutions;
  TCLAP::ValueArg<double> targetGain;
  TCLAP::SwitchArg interpolateInitialRecon;
  TCLAP::ValueArg<int> outerIterations;
  TCLAP::ValueArg<int> innerIterations;
  TCLAP::ValueArg<double> defaultVariance;
  TCLAP::ValueArg<double> defaultReconValue;
  TCLAP::SwitchArg extendObject;
  TCLAP::SwitchArg deleteTempFiles;
  TCLAP::ValueArg<std::string> initialReconFile;
  TCLAP::ValueArg<std::string> excludeViews;
};

// Adds the options to the command line in the order given: the program's
// table order.
inline void addInOrder(TCLAP::CmdLine& cmd, std::initializer_list<TCLAP::Arg*> options) {
  for (TCLAP::Arg* option : options) cmd.add(option);
}

// The names of the command line's options that hold a number.
inline std::vector<std::string> numericOptionNames(TCLAP::CmdLine& cmd) {
  std::vector<std::string> names;
  for (TCLAP::Arg* arg : cmd.getArgList()) {
    if (dynamic_cast<TCLAP::ValueArg<double>*>(arg) || dynamic_cast<TCLAP::ValueArg<int>*>(arg) ||
        dynamic_cast<TCLAP::ValueArg<unsigned int>*>(arg))
      names.push_back(arg->getName());
  }
  return names;
}

// The parse of a console program's command line. Without any argument it
// writes the banner line and lets TCLAP print the usage, which ends the
// process with status 0; TCLAP's own parse errors end it with status 1.
// False, with the message printed, when a numeric option is given empty
// (which TCLAP would take as its default).
inline bool parseCommandLine(TCLAP::CmdLine& cmd, int argc, char** argv) {
  if (argc <= 1) {
    tyqPrintLine("Scale Offset Correction Command Line Version " + cmd.getVersion());
    const char* helpArgs[] = {argv[0], "-h"};
    cmd.parse(2, helpArgs);  // prints the usage and ends the process
    return false;
  }
  cmd.parse(argc, argv);
  const std::string empty = emptyNumericOption(argc, argv, numericOptionNames(cmd));
  if (!empty.empty()) {
    tyqPrintLine("The value of --" + empty + " is empty; it must be a number.");
    return false;
  }
  return true;
}

}  // namespace qarv_cmdline
