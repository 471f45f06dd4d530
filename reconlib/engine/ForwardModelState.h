#pragma once

#include "common/AdvancedParameters.h"
#include "common/TomoRecords.h"

namespace EngineCore {

// What both forward models keep besides their observers and their own
// nuisance parameters: the two diagnostic flags, the error condition of
// their last failed step, the level's TomoInputs and the run's
// AdvancedParameters.
class ForwardModelState {
 public:
  bool getVerbose() const { return m_Verbose; }
  void setVerbose(bool verbose) { m_Verbose = verbose; }
  bool getVeryVerbose() const { return m_VeryVerbose; }
  void setVeryVerbose(bool veryVerbose) { m_VeryVerbose = veryVerbose; }
  int getErrorCondition() const { return m_ErrorCondition; }
  void setErrorCondition(int condition) { m_ErrorCondition = condition; }

  void setAdvancedParameters(AdvancedParameters::Pointer params) { m_AdvParams = params; }
  AdvancedParameters::Pointer getAdvancedParameters() const { return m_AdvParams; }
  void setTomoInputs(TomoInputs::Pointer inputs) { m_TomoInputs = inputs; }
  TomoInputs::Pointer getTomoInputs() const { return m_TomoInputs; }

 protected:
  ForwardModelState() = default;
  ~ForwardModelState() = default;

  bool m_Verbose = false;
  bool m_VeryVerbose = false;
  int m_ErrorCondition = 0;
  AdvancedParameters::Pointer m_AdvParams;
  TomoInputs::Pointer m_TomoInputs;
};

}  // namespace EngineCore
