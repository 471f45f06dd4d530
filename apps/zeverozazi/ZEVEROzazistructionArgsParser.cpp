/*
 * Implements parseArgs. It refuses a null pipeline, then declares the options shared by the
 * console programs with this program's defaults, plus a bright-field file and default-offset
 * options. It parses the command line, reads the values, and builds and checks the
 * ReconstructionOptions. Only after every check passes does it write anything into the pipeline,
 * so a failure returns -1 with the pipeline untouched.
 */
#include "zeverozazi/ZEVEROzazistructionArgsParser.h"

#include <tclap/CmdLine.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/AdvancedParameters.h"
#include "common/CommandLineValues.h"
#include "common/ConsoleOptions.h"
#include "common/Observer.h"
#include "common/TyqFileSystem.h"
#include "common/Version.h"
#include "engine/ReconstructionChecks.h"

namespace {
typedef TYQ_FILESYSTEM_BASE_CLASS FS;
}  // namespace

int ZEVEROzazistructionArgsParser::parseArgs(
    int argc, char** argv, HAADF_MultiResolutionReconstruction::Pointer pipeline) {
  if (!pipeline) {
    tyqPrintLine("The MultiResolutionSOC was null. Returning early.\n");
    return -1;
  }

  // The arguments are an empty message, a space as the delimiter, the version string, and true so
  // that TCLAP adds its own help and version switches.
  TCLAP::CmdLine cmd("", ' ', versionString(), true);

  // This program's wording of the options both console programs have.
  qarv_cmdline::ProgramOptionTexts texts;
  texts.subvolumeRequired = false;
  texts.stopThreshold = 0.005;
  texts.stopThresholdText = "0.005";
  texts.targetGainDescription = "Normalizing value for unscattered electrons";
  texts.targetGainRequired = true;
  texts.targetGainText = "";
  texts.outerIterations = 30;
  texts.outerIterationsText = "30";
  texts.innerIterations = 10;
  texts.innerIterationsText = "10";
  texts.defaultVarianceText = "";
  texts.defaultReconValueText = "";
  qarv_cmdline::SharedOptions o(texts);

  TCLAP::ValueArg<std::string> in_BrightFieldFile(
      "", "brightfield", "Acquired Bright Field tilt series", false, "", "");
  TCLAP::ValueArg<double> in_defaultOffset("", "default_offset", "Default offset for all Tilts",
                                           false, 0.0, "");
  TCLAP::SwitchArg in_useDefaultOffset("", "use_default_offset", "Use the Default Offset Value",
                                       false);
  // TCLAP keeps pointers to these arguments, so every one of them, including the three local ones,
  // must stay alive until the values are read below.
  qarv_cmdline::addInOrder(
      cmd, {&o.sinoFile, &in_BrightFieldFile, &o.outputFile, &o.subvolume, &o.thickness,
            &o.tiltSelection, &o.diffuseness, &o.finalResolution, &o.sigmaX, &o.stopThreshold,
            &o.numResolutions, &o.targetGain, &o.interpolateInitialRecon, &o.outerIterations,
            &o.innerIterations, &in_defaultOffset, &in_useDefaultOffset, &o.defaultVariance,
            &o.defaultReconValue, &o.extendObject, &o.deleteTempFiles, &o.initialReconFile,
            &o.excludeViews});

  if (!qarv_cmdline::parseCommandLine(cmd, argc, argv)) return -1;
  qarv_cmdline::ConsoleRunValues values;
  if (!o.read(&values)) return -1;
  // The same converted path goes both to the checks and to the pipeline.
  const std::string brightFieldFile = FS::toBackslashes(in_BrightFieldFile.getValue());

  // Every value, file and level of the run is checked before anything is
  // set, read further or made.
  AdvancedParameters::Pointer advanced(new AdvancedParameters);
  initializeAdvancedParameters(advanced);
  ReconstructionOptions options = qarv_cmdline::reconstructionOptions(values, *advanced);
  options.brightFieldFile = brightFieldFile;
  // Kept as a double for the checks; the pipeline receives it cast to float.
  options.defaultOffset = in_defaultOffset.getValue();
  options.useDefaultOffset = in_useDefaultOffset.getValue();
  options.extendObject = o.extendObject.getValue();
  // Every check happens here, so a rejected run leaves the pipeline unchanged.
  if (!qarv_cmdline::checkRun(options)) return -1;

  qarv_cmdline::setSharedValues(*pipeline, values);
  pipeline->setBrightFieldFile(brightFieldFile);
  pipeline->setDefaultOffset(static_cast<float>(in_defaultOffset.getValue()));
  pipeline->setUseDefaultOffset(in_useDefaultOffset.getValue());
  pipeline->setExtendObject(o.extendObject.getValue());
  // The pipeline shares the advanced-parameters object created above.
  pipeline->setAdvancedParameters(advanced);
  return 0;
}
