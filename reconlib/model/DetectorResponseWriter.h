#pragma once

#include "common/TomoArray.h"
#include "common/TomoFilter.h"

// Writes the detector-response table as "DetectorResponse.bin" in the level's
// temporary folder: N_theta * detectorResponseBins native doubles, view by
// view, bin index fastest, without a header.
class DetectorResponseWriter : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(DetectorResponseWriter)
  TYQ_STATIC_NEW(DetectorResponseWriter)
  TYQ_TYPE_INFO(DetectorResponseWriter, "DetectorResponseWriter", "TomoFilter", "AbstractFilter",
                "Observable")

  ~DetectorResponseWriter() override = default;

  void setResponse(RealVolumeType::Pointer response) { m_Response = response; }
  RealVolumeType::Pointer getResponse() const { return m_Response; }

  void execute() override;

 protected:
  DetectorResponseWriter() = default;

 private:
  RealVolumeType::Pointer m_Response;
};
