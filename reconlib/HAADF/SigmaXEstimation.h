#pragma once

#include <string>
#include <vector>

#include "common/TomoFilter.h"
#include "common/TypeInfo.h"

// A starting value of the prior scale sigma-x taken from the tilt series
// itself: for every image the mean absolute deviation of the pixels of the
// region to reconstruct, divided by the target gain, brought back to a
// vertical path with the cosine of the tilt angle and divided by the sample
// thickness; the estimate is the mean over the images.
//
// The region follows the desktop program's selection: x from XStart up to,
// but not including, XEnd (the edges of the region rectangle: 0 and nx for the
// whole width); y from YStart to YEnd, both rows included (0 and ny - 1 for
// the whole height). Unset bounds (negative) become those of the whole image
// and keep the filled-in value. A region that does not lie inside the image,
// or holds no pixel, is refused, so exactly the pixels of the region enter the
// statistics and nothing outside the image is read. A cancel request
// (setCancel, from any thread; it is looked at before each image) ends the
// estimate without one.
class SigmaXEstimation : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(SigmaXEstimation)
  TYQ_STATIC_NEW(SigmaXEstimation)
  TYQ_TYPE_INFO(SigmaXEstimation, "SigmaXEstimation", "TomoFilter", "AbstractFilter", "Observable")

  ~SigmaXEstimation() override = default;

  void execute() override;

  void setInputFile(const std::string& value) { m_InputFile = value; }
  std::string getInputFile() const { return m_InputFile; }
  void setSampleThickness(double value) { m_SampleThickness = value; }
  double getSampleThickness() const { return m_SampleThickness; }
  // One angle in degrees per image of the file, in file order.
  void setTilts(std::vector<float> value) { m_Tilts = value; }
  std::vector<float> getTilts() const { return m_Tilts; }
  // Kept for the caller; the estimate does not use it.
  void setDefaultOffset(double value) { m_DefaultOffset = value; }
  double getDefaultOffset() const { return m_DefaultOffset; }
  void setTargetGain(double value) { m_TargetGain = value; }
  double getTargetGain() const { return m_TargetGain; }
  void setXStart(int value) { m_XStart = value; }
  int getXStart() const { return m_XStart; }
  void setXEnd(int value) { m_XEnd = value; }
  int getXEnd() const { return m_XEnd; }
  void setYStart(int value) { m_YStart = value; }
  int getYStart() const { return m_YStart; }
  void setYEnd(int value) { m_YEnd = value; }
  int getYEnd() const { return m_YEnd; }
  // Log mode: ln(v + LogOffset) of every value with v + LogOffset > 0.
  void setLogOffset(double value) { m_LogOffset = value; }
  double getLogOffset() const { return m_LogOffset; }
  void setUseLogTransform(bool value) { m_UseLogTransform = value; }
  bool getUseLogTransform() const { return m_UseLogTransform; }

  double getSigmaXEstimate() const { return m_SigmaXEstimate; }

  // The error condition of an estimate ended by setCancel(true).
  static constexpr int kCancelled = -999;

 protected:
  SigmaXEstimation() = default;

 private:
  // The mean absolute deviation of the n values of the block.
  template <typename T>
  double meanAbsoluteDeviation(const T* values, size_t n) const;

  std::string m_InputFile;
  double m_SampleThickness = 100.0;
  std::vector<float> m_Tilts;
  double m_DefaultOffset = 0.0;
  double m_TargetGain = 1.0;
  int m_XStart = -1;
  int m_XEnd = -1;
  int m_YStart = -1;
  int m_YEnd = -1;
  double m_LogOffset = 0.0;
  bool m_UseLogTransform = false;
  double m_SigmaXEstimate = 0.0;
};
