// EstimateSigmaX: prints the starting value of the prior's scale sigma-x that
// the library's SigmaXEstimation derives from a tilt series (the mean
// absolute deviation of every image over the target gain, brought back to a
// vertical path with the cosine of the tilt and divided by the thickness),
// the value the desktop program offers. The tilt angles come from the FEI
// extended header of the series. One line on standard output:
//   EstimateSigmaX: sigma_x S
// Exit status 0; 1 when the series cannot be read or the estimate fails.

#include <tclap/CmdLine.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "HAADF/SigmaXEstimation.h"
#include "common/Observer.h"
#include "common/Version.h"
#include "io/TiltSeriesCheck.h"

namespace {

int fail(const std::string& message) {
  std::cerr << "EstimateSigmaX: " << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string series;
  double thickness = 0.0;
  double targetGain = 0.0;
  bool beta = false;
  {
    TCLAP::CmdLine cmd("Prints the sigma-x estimate of a tilt series.", ' ', versionString());
    TCLAP::UnlabeledValueArg<std::string> file("series", "Tilt series (MRC with FEI records)",
                                               true, "", "series", cmd);
    TCLAP::ValueArg<double> thicknessArg("", "thickness", "Sample thickness in nm", true, 0.0,
                                         "nm", cmd);
    TCLAP::ValueArg<double> gainArg("", "target_gain", "Target gain", true, 0.0, "value", cmd);
    TCLAP::SwitchArg betaArg("", "beta", "Take the beta tilt angles", cmd);
    cmd.parse(argc, argv);
    series = file.getValue();
    thickness = thicknessArg.getValue();
    targetGain = gainArg.getValue();
    beta = betaArg.getValue();
  }

  // The checks and messages of the console programs: a readable series with
  // one FEI record per image (too few records name both counts).
  std::vector<float> tilts;
  std::string why;
  if (!TiltSeriesCheck::readFeiTiltAngles(series, beta ? 1u : 0u, &tilts, &why)) return fail(why);

  SigmaXEstimation::Pointer estimate = SigmaXEstimation::create();
  estimate->setInputFile(series);
  estimate->setSampleThickness(thickness);
  estimate->setTargetGain(targetGain);
  estimate->setTilts(tilts);
  estimate->execute();
  if (estimate->getErrorCondition() < 0) return fail(estimate->getErrorMessage());
  char line[96];
  std::snprintf(line, sizeof(line), "EstimateSigmaX: sigma_x %.6g", estimate->getSigmaXEstimate());
  tyqPrintLine(line);
  return 0;
}
