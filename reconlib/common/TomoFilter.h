#pragma once

#include "common/AbstractFilter.h"
#include "common/AdvancedParameters.h"
#include "common/TomoRecords.h"

// A step that shares the four records of a run. It fills or reads the
// records' fields and never replaces a record it was given.
class TomoFilter : public AbstractFilter {
 public:
  TYQ_SHARED_POINTERS(TomoFilter)
  TYQ_STATIC_NEW(TomoFilter)
  TYQ_TYPE_INFO(TomoFilter, "TomoFilter", "AbstractFilter", "Observable")
  static Pointer emptyPointer() { return Pointer(); }

  ~TomoFilter() override = default;

  void execute() override;

  void setTomoInputs(TomoInputs::Pointer inputs) { m_TomoInputs = inputs; }
  TomoInputs::Pointer getTomoInputs() const { return m_TomoInputs; }
  void setSinogram(Sinogram::Pointer sinogram) { m_Sinogram = sinogram; }
  Sinogram::Pointer getSinogram() const { return m_Sinogram; }
  void setGeometry(Geometry::Pointer geometry) { m_Geometry = geometry; }
  Geometry::Pointer getGeometry() const { return m_Geometry; }
  void setAdvancedParameters(AdvancedParameters::Pointer params) { m_AdvParams = params; }
  AdvancedParameters::Pointer getAdvancedParameters() const { return m_AdvParams; }

 protected:
  TomoFilter() = default;

 private:
  TomoInputs::Pointer m_TomoInputs;
  Sinogram::Pointer m_Sinogram;
  Geometry::Pointer m_Geometry;
  AdvancedParameters::Pointer m_AdvParams;
};
