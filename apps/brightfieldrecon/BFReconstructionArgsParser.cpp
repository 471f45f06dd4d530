/*
 * Fills a bright-field reconstruction pipeline from the command line. It words the shared options,
 * adds five of its own, and turns the arguments into ConsoleRunValues with tilt angles. It then
 * derives the default offset from the dosage and runs the shared checks on the combined
 * ReconstructionOptions. The pipeline's setters are called only after those checks pass, so every
 * -1 return leaves the pipeline unset.
 */
#include "brightfieldrecon/BFReconstructionArgsParser.h"

#include <tclap/CmdLine.h>

#include <string>

#include "common/AdvancedParameters.h"
#include "common/CommandLineValues.h"
#include "common/ConsoleOptions.h"
#include "common/Observer.h"
#include "common/Version.h"
#include "engine/ReconstructionChecks.h"

int BFReconstructionArgsParser::parseArgs(int argc, char** argv,
                                          BFMultiResolutionReconstruction::Pointer pipeline) {
  // Nothing is parsed for a missing pipeline; the caller reports the -1 as an argument error.
  if (!pipeline) {
    tyqPrintLine("The MultiResolutionSOC was null. Returning early.\n");
    return -1;
  }

  // Space separates option from value; true adds TCLAP's own --help and --version.
  TCLAP::CmdLine cmd("", ' ', versionString(), true);

  // This program's wording of the options both console programs have.
  qarv_cmdline::ProgramOptionTexts texts;
  // This program makes --subvolume required and target gain optional, with a shown default of 1.
  texts.subvolumeRequired = true;
  texts.stopThreshold = 0.001;
  texts.stopThresholdText = ".001";
  texts.targetGainDescription = "Target Gain for unscattered electrons";
  texts.targetGainRequired = false;
  texts.targetGainText = "1";
  texts.outerIterations = 600;
  texts.outerIterationsText = "600";
  texts.innerIterations = 100;
  texts.innerIterationsText = "100";
  texts.defaultVarianceText = "1";
  texts.defaultReconValueText = "0";
  qarv_cmdline::SharedOptions o(texts);

  TCLAP::ValueArg<double> in_braggT("", "bragg_T", "Value of Bragg threshold T", false, 3.0, "3");
  TCLAP::ValueArg<double> in_braggDelta("", "bragg_delta", "value of delta in the bragg rejector",
                                        false, 0.5, "0.5");
  TCLAP::ValueArg<double> in_bfOffset("", "bf_offset", "value of offset in the BF data", false, 0.0,
                                      "0");
  // Required, because the dosage always feeds the default offset, whether or not
  // --use_default_dosage is set.
  TCLAP::ValueArg<double> in_defaultDosage("", "default_dosage", "Default dosage for all Tilts",
                                           true, 0.0, "");
  TCLAP::SwitchArg in_useDefaultDosage("", "use_default_dosage", "Use the Default dosage Value",
                                       false);
  // extend_object is parsed for the command lines that give it; the object
  // is always extended in x (the pipeline's ExtendObject stays true).
  qarv_cmdline::addInOrder(
      cmd, {&o.sinoFile, &o.outputFile, &o.subvolume, &o.thickness, &o.tiltSelection,
            &o.diffuseness, &o.finalResolution, &o.sigmaX, &o.stopThreshold, &o.numResolutions,
            &o.targetGain, &in_braggT, &in_braggDelta, &in_bfOffset, &o.interpolateInitialRecon,
            &o.outerIterations, &o.innerIterations, &in_defaultDosage, &in_useDefaultDosage,
            &o.defaultVariance, &o.defaultReconValue, &o.extendObject, &o.deleteTempFiles,
            &o.initialReconFile, &o.excludeViews});

  if (!qarv_cmdline::parseCommandLine(cmd, argc, argv)) return -1;
  qarv_cmdline::ConsoleRunValues values;
  // Reads the sub-volume and excluded-view lists and the input's tilt angles, so a bad list or an
  // input without angles stops the parse before any check.
  if (!o.read(&values)) return -1;
  const double dosage = in_defaultDosage.getValue();
  const double bfOffset = in_bfOffset.getValue();
  // The log data are -ln(count + bf_offset), so a dose of default_dosage
  // counts gives the offset -ln(default_dosage + bf_offset).
  const float defaultOffset = bfDefaultOffset(dosage, bfOffset);

  // Every value, file and level of the run is checked before anything is
  // set, read further or made, by the checks every front end shares.
  AdvancedParameters::Pointer advanced(new AdvancedParameters);
  initializeBFAdvancedParameters(advanced);
  // Combines the shared values with the model constants of advanced, so advanced must be
  // initialized first.
  ReconstructionOptions options = qarv_cmdline::reconstructionOptions(values, *advanced);
  options.extendObject = pipeline->getExtendObject();
  options.brightFieldData = true;
  options.braggT = in_braggT.getValue();
  options.braggDelta = in_braggDelta.getValue();
  options.bfOffset = bfOffset;
  options.offsetFromDosage = true;
  options.defaultDosage = dosage;
  options.defaultOffset = defaultOffset;
  options.useDefaultOffset = in_useDefaultDosage.getValue();
  // checkRun prints its reasons itself; a failure returns before any setter runs.
  if (!qarv_cmdline::checkRun(options)) return -1;

  qarv_cmdline::setSharedValues(*pipeline, values);
  // The real values are checked as doubles above and narrowed to float only for the pipeline, as
  // setSharedValues does for the shared ones.
  pipeline->setBraggT(static_cast<float>(in_braggT.getValue()));
  pipeline->setBraggDelta(static_cast<float>(in_braggDelta.getValue()));
  pipeline->setBfOffset(static_cast<float>(bfOffset));
  pipeline->setDefaultOffset(defaultOffset);
  pipeline->setUseDefaultOffset(in_useDefaultDosage.getValue());
  pipeline->setAdvancedParameters(advanced);
  return 0;
}
