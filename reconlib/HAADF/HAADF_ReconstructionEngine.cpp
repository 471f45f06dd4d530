#include "HAADF/HAADF_ReconstructionEngine.h"

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>

HAADF_ReconstructionEngine::HAADF_ReconstructionEngine() {
  m_NumThreads = std::max(
      1, static_cast<int>(std::min<size_t>(
             static_cast<size_t>(tbb::info::default_concurrency()),
             tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism))));
  setVerbose(true);
  setVeryVerbose(true);
}

HAADF_ReconstructionEngine::~HAADF_ReconstructionEngine() = default;

void HAADF_ReconstructionEngine::execute() {
  setErrorCondition(-1);
}
