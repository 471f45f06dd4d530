/*
 * The base execute only reports failure -1; subclasses do the work.
 */
#include "common/TomoFilter.h"

void TomoFilter::execute() {
  setFailure(-1, "TomoFilter must be subclassed to be usable", 100, kReportMessage);
}
