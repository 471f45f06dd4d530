/*
 * Succeeds without reading anything, leaving the caller's Sinogram unchanged.
 */
#include "io/RawSinogramInitializer.h"

void RawSinogramInitializer::execute() {
  setErrorCondition(0);
  setErrorMessage("");
  notify("Done Reading the Raw Input file", 0, kReportMessage);
}
