/*
 * The base run calls execute and then pipelineFinished; the base execute only posts a completion
 * message.
 */
#include "common/FilterPipeline.h"

#include <string>

void FilterPipeline::run() {
  execute();
  pipelineFinished();
}

void FilterPipeline::execute() { pipelineMessage(std::string("FilterPipeline Complete")); }
