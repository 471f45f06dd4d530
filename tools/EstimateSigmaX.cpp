// EstimateSigmaX: prints the starting value of the prior's scale sigma-x that
// the library's SigmaXEstimation derives from a tilt series: the mean
// absolute deviation of every image over the target gain, brought back to a
// vertical path with the cosine of the tilt and divided by the thickness. The
// tilt angles come from the FEI extended header of the series.
//
// --mode haadf (the default) takes the pixel values as they are, the value
// the desktop program offers for a HAADF series. --mode brightfield takes a
// series of counts the way BrightFieldRecon models it: the log data
// -ln(count + bf_offset), which are the target gain times the projection of
// the volume plus the tilt's offset -ln(dose + bf_offset). The offset is the
// same for every pixel of an image, so it leaves the deviation unchanged and
// the dose is not needed; over the target gain (1 unless given, as in the
// run) the estimate is then on the scale of the bright-field volume, the
// attenuation per nm over the target gain. Counts with count + bf_offset <= 0
// are left out, as the run leaves them out.
//
// Standard output: the library's lines (in bright-field mode the mean and
// the deviation of every image's log data), then
//   EstimateSigmaX: <which series it assumed and how it read the values>
//   EstimateSigmaX: sigma_x S
// Exit status 0; 1 when an option, the series or the estimate fails.

#include <tclap/CmdLine.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "HAADF/SigmaXEstimation.h"
#include "common/Observer.h"
#include "common/Version.h"
#include "io/MRCHeader.h"
#include "io/MRCReader.h"

namespace {

int fail(const std::string& message) {
  std::cerr << "EstimateSigmaX: " << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string series;
  std::string mode;
  double thickness = 0.0;
  double targetGain = 0.0;
  bool gainGiven = false;
  double bfOffset = 0.0;
  bool bfOffsetGiven = false;
  bool beta = false;
  try {
    TCLAP::CmdLine cmd("Prints the sigma-x estimate of a tilt series.", ' ', versionString());
    TCLAP::UnlabeledValueArg<std::string> file("series", "Tilt series (MRC with FEI records)",
                                               true, "", "series", cmd);
    TCLAP::ValueArg<double> thicknessArg("", "thickness", "Sample thickness in nm", true, 0.0,
                                         "nm", cmd);
    TCLAP::ValueArg<double> gainArg(
        "", "target_gain",
        "Target gain: required for a HAADF series; 1 for a bright-field series unless given",
        false, 0.0, "value", cmd);
    std::vector<std::string> modes{"haadf", "brightfield"};
    TCLAP::ValuesConstraint<std::string> modeConstraint(modes);
    TCLAP::ValueArg<std::string> modeArg(
        "", "mode",
        "haadf: the pixel values as they are; brightfield: counts, taken as -ln(count + "
        "bf_offset) as BrightFieldRecon does",
        false, "haadf", &modeConstraint, cmd);
    TCLAP::ValueArg<double> bfOffsetArg(
        "", "bf_offset", "Bright field: constant added to every count before the logarithm",
        false, 0.0, "value", cmd);
    TCLAP::SwitchArg betaArg("", "beta", "Take the beta tilt angles", cmd);
    cmd.parse(argc, argv);
    series = file.getValue();
    mode = modeArg.getValue();
    thickness = thicknessArg.getValue();
    targetGain = gainArg.getValue();
    gainGiven = gainArg.isSet();
    bfOffset = bfOffsetArg.getValue();
    bfOffsetGiven = bfOffsetArg.isSet();
    beta = betaArg.getValue();
  } catch (TCLAP::ArgException& e) {
    return fail(e.error() + " for " + e.argId());
  }
  const bool brightField = mode == "brightfield";
  if (!brightField && !gainGiven) return fail("a HAADF series needs --target_gain");
  if (!brightField && bfOffsetGiven) return fail("--bf_offset belongs to --mode brightfield");
  if (brightField && !gainGiven) targetGain = 1.0;
  if (!std::isfinite(bfOffset)) return fail("--bf_offset must be a finite number");

  MRCReader::Pointer reader = MRCReader::create(true);
  MRCHeaderHolder held;
  if (reader->readHeader(series, &held.header) < 0) return fail("cannot read " + series);
  if (held.header.feiHeaders == nullptr || held.header.nz <= 0)
    return fail(series + " carries no FEI tilt angles");
  std::vector<float> tilts;
  for (int z = 0; z < held.header.nz; ++z)
    tilts.push_back(beta ? held.header.feiHeaders[z].b_tilt : held.header.feiHeaders[z].a_tilt);

  SigmaXEstimation::Pointer estimate = SigmaXEstimation::create();
  estimate->setInputFile(series);
  estimate->setSampleThickness(thickness);
  estimate->setTargetGain(targetGain);
  estimate->setTilts(tilts);
  estimate->setUseLogTransform(brightField);
  estimate->setLogOffset(brightField ? bfOffset : 0.0);
  estimate->execute();
  if (estimate->getErrorCondition() < 0) return fail(estimate->getErrorMessage());
  std::ostringstream kind;
  if (brightField) {
    kind << "EstimateSigmaX: bright-field series: -ln(count + " << bfOffset
         << ") of every pixel, target gain " << targetGain;
  } else {
    kind << "EstimateSigmaX: HAADF series: the pixel values as they are, target gain "
         << targetGain;
  }
  tyqPrintLine(kind.str());
  char line[96];
  std::snprintf(line, sizeof(line), "EstimateSigmaX: sigma_x %.6g", estimate->getSigmaXEstimate());
  tyqPrintLine(line);
  return 0;
}
