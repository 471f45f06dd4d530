/*
 * The base execute only records a failure; subclasses override it.
 */
#include "common/AbstractFilter.h"

void AbstractFilter::execute() {
  setFailure(-1,
             "AbstractFilter does not implement an execute method. Please use a subclass instead.",
             0, kReportError);
}
