#include "brightfieldrecon/BFReconstructionArgsParser.h"

#include <tclap/CmdLine.h>

#include <string>

#include "HAADF/ReconstructionChecks.h"
#include "common/AdvancedParameters.h"
#include "common/CommandLineValues.h"
#include "common/Observer.h"
#include "common/TyqFileSystem.h"
#include "common/Version.h"

namespace {
typedef TYQ_FILESYSTEM_BASE_CLASS FS;
}  // namespace

int BFReconstructionArgsParser::parseArgs(int argc, char** argv,
                                          BFMultiResolutionReconstruction::Pointer pipeline) {
  if (!pipeline) {
    tyqPrintLine("The MultiResolutionSOC was null. Returning early.\n");
    return -1;
  }

  TCLAP::CmdLine cmd("", ' ', versionString(), true);

  TCLAP::ValueArg<std::string> in_sinoFile("s", "sinofile", "The Sinogram File", true, "", "");
  cmd.add(in_sinoFile);
  TCLAP::ValueArg<std::string> in_outputFile("", "outputfile", "The Output File", true, "", "");
  cmd.add(in_outputFile);
  TCLAP::ValueArg<std::string> in_subvolume(
      "", "subvolume", "SubVolume to Reconstruct in the form xmin,ymin,zmin,xmax,ymax,zmax", true,
      "", "");
  cmd.add(in_subvolume);
  TCLAP::ValueArg<double> in_sampleThickness("", "thickness", "Thickness of sample in nm", true,
                                             0.0, "");
  cmd.add(in_sampleThickness);
  TCLAP::ValueArg<unsigned int> in_tiltSelection(
      "", "tilt_selection", "Which Tilt Values to use from file. Default is 'A'", false, 0, "0");
  cmd.add(in_tiltSelection);
  TCLAP::ValueArg<double> in_diffuseness("", "diffuseness",
                                         "Diffuseness Parameter (Markov Random Field Parameter)",
                                         false, 0.2, "0.2");
  cmd.add(in_diffuseness);
  TCLAP::ValueArg<int> in_finalResolution("", "final_resolution",
                                          "The final resolution multiple for the reconstruction",
                                          false, 1, "1");
  cmd.add(in_finalResolution);
  TCLAP::ValueArg<double> in_sigmaX("", "sigma_x", "Sigma X Value", true, 1.0, "1.0");
  cmd.add(in_sigmaX);
  TCLAP::ValueArg<double> in_stopThreshold("", "stop_threshold",
                                           "Stopping Threshold for inner loop", false, 0.001, ".001");
  cmd.add(in_stopThreshold);
  TCLAP::ValueArg<int> in_numResolutions("", "num_resolutions", "The number of resolutions to use",
                                         false, 3, "3");
  cmd.add(in_numResolutions);
  TCLAP::ValueArg<double> in_targetGain("", "target_gain", "Target Gain for unscattered electrons",
                                        false, 1.0, "1");
  cmd.add(in_targetGain);
  TCLAP::ValueArg<double> in_braggT("", "bragg_T", "Value of Bragg threshold T", false, 3.0, "3");
  cmd.add(in_braggT);
  TCLAP::ValueArg<double> in_braggDelta("", "bragg_delta", "value of delta in the bragg rejector",
                                        false, 0.5, "0.5");
  cmd.add(in_braggDelta);
  TCLAP::ValueArg<double> in_bfOffset("", "bf_offset", "value of offset in the BF data", false, 0.0,
                                      "0");
  cmd.add(in_bfOffset);
  TCLAP::SwitchArg in_interpolateInitialRecon("", "interpolate_initial_recon",
                                              "Interpolate Initial Reconstruction Value", false);
  cmd.add(in_interpolateInitialRecon);
  TCLAP::ValueArg<int> in_outerIterations("", "outer_iterations", "Outer Iterations to use", false,
                                          600, "600");
  cmd.add(in_outerIterations);
  TCLAP::ValueArg<int> in_innerIterations("", "inner_iterations", "Number of Inner Iterations",
                                          false, 100, "100");
  cmd.add(in_innerIterations);
  TCLAP::ValueArg<double> in_defaultDosage("", "default_dosage", "Default dosage for all Tilts",
                                           true, 0.0, "");
  cmd.add(in_defaultDosage);
  TCLAP::SwitchArg in_useDefaultDosage("", "use_default_dosage", "Use the Default dosage Value",
                                       false);
  cmd.add(in_useDefaultDosage);
  TCLAP::ValueArg<double> in_defaultVariance("", "default_variance",
                                             "Default variance for all Tilts", false, 1.0, "1");
  cmd.add(in_defaultVariance);
  TCLAP::ValueArg<double> in_defaultInitialRecon(
      "", "default_recon_value", "Default initial value of reconstruction", false, 0.0, "0");
  cmd.add(in_defaultInitialRecon);
  // Parsed for the command lines that give it; the object is always
  // extended in x (the pipeline's ExtendObject stays true).
  TCLAP::SwitchArg in_extendObject("", "extend_object", "To extend the object or not", false);
  cmd.add(in_extendObject);
  TCLAP::SwitchArg in_deleteTempFiles("", "delete_tmp_files",
                                      "Delete all the Temp files that are created", false);
  cmd.add(in_deleteTempFiles);
  TCLAP::ValueArg<std::string> in_initialReconFile(
      "i", "initial_recon_file", "Initial Reconstruction to initialize algorithm", false, "", "");
  cmd.add(in_initialReconFile);
  TCLAP::ValueArg<std::string> in_excludedViews(
      "", "exclude_views", "Comma separated list of tilts to exclude by index", false, "", "");
  cmd.add(in_excludedViews);

  if (argc <= 1) {
    tyqPrintLine("Scale Offset Correction Command Line Version " + cmd.getVersion());
    const char* helpArgs[] = {argv[0], "-h"};
    cmd.parse(2, helpArgs);  // prints the usage and ends the process
    return -1;
  }
  cmd.parse(argc, argv);

  const std::string empty = qarv_cmdline::emptyNumericOption(
      argc, argv,
      {"thickness", "tilt_selection", "diffuseness", "final_resolution", "sigma_x",
       "stop_threshold", "num_resolutions", "target_gain", "bragg_T", "bragg_delta", "bf_offset",
       "outer_iterations", "inner_iterations", "default_dosage", "default_variance",
       "default_recon_value"});
  if (!empty.empty()) {
    tyqPrintLine("The value of --" + empty + " is empty; it must be a number.");
    return -1;
  }

  qarv_cmdline::ConsoleRunValues values;
  if (!qarv_cmdline::readSubvolume(in_subvolume.getValue(), &values.subvolume)) return -1;
  if (!qarv_cmdline::readExcludedViews(in_excludedViews.getValue(), &values.viewMask)) return -1;
  values.inputFile = FS::toBackslashes(in_sinoFile.getValue());
  if (!qarv_cmdline::readTiltAngles(values.inputFile, in_tiltSelection.getValue(), &values.tilts))
    return -1;
  values.outputFile = in_outputFile.getValue();
  values.initialReconFile = FS::toBackslashes(in_initialReconFile.getValue());
  values.numResolutions = in_numResolutions.getValue();
  values.finalResolution = in_finalResolution.getValue();
  values.outerIterations = in_outerIterations.getValue();
  values.innerIterations = in_innerIterations.getValue();
  values.thickness = in_sampleThickness.getValue();
  values.targetGain = in_targetGain.getValue();
  values.sigmaX = in_sigmaX.getValue();
  values.diffuseness = in_diffuseness.getValue();
  values.stopThreshold = in_stopThreshold.getValue();
  values.defaultVariance = in_defaultVariance.getValue();
  values.defaultInitialRecon = in_defaultInitialRecon.getValue();
  values.interpolateInitialRecon = in_interpolateInitialRecon.getValue();
  values.deleteTempFiles = in_deleteTempFiles.getValue();
  const double dosage = in_defaultDosage.getValue();
  const double bfOffset = in_bfOffset.getValue();
  // The log data are -ln(count + bf_offset), so a dose of default_dosage
  // counts gives the offset -ln(default_dosage + bf_offset).
  const float defaultOffset = bfDefaultOffset(dosage, bfOffset);

  // Every value, file and level of the run is checked before anything is
  // set, read further or made, by the checks every front end shares.
  AdvancedParameters::Pointer advanced(new AdvancedParameters);
  initializeBFAdvancedParameters(advanced);
  ReconstructionOptions options = qarv_cmdline::reconstructionOptions(values, *advanced);
  options.extendObject = pipeline->getExtendObject();
  options.brightFieldData = true;
  options.braggT = in_braggT.getValue();
  options.braggDelta = in_braggDelta.getValue();
  options.bfOffset = bfOffset;
  options.offsetFromDosage = true;
  options.defaultDosage = dosage;
  options.defaultOffset = defaultOffset;
  if (!qarv_cmdline::checkRun(options)) return -1;

  qarv_cmdline::setSharedValues(*pipeline, values);
  pipeline->setBraggT(static_cast<float>(in_braggT.getValue()));
  pipeline->setBraggDelta(static_cast<float>(in_braggDelta.getValue()));
  pipeline->setBfOffset(static_cast<float>(bfOffset));
  pipeline->setDefaultOffset(defaultOffset);
  pipeline->setUseDefaultOffset(in_useDefaultDosage.getValue());
  pipeline->setAdvancedParameters(advanced);
  return 0;
}
