#pragma once

#include <cstdint>
#include <string>

#include "common/TomoFilter.h"

// Writes the first `count` values of a per-view array (gains, offsets or
// variances) as a headerless file of doubles, or as text with one "%lf" value
// per line.
class NuisanceParamWriter : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(NuisanceParamWriter)
  TYQ_STATIC_NEW(NuisanceParamWriter)
  TYQ_TYPE_INFO(NuisanceParamWriter, "NuisanceParamWriter", "TomoFilter", "AbstractFilter",
                "Observable")

  // Kinds of values, named in the messages.
  enum DataType { Gains = 0, Offsets = 1, Variances = 2 };

  ~NuisanceParamWriter() override = default;

  void execute() override;

  void setWriteBinary(bool writeBinary) { m_WriteBinary = writeBinary; }
  bool getWriteBinary() const { return m_WriteBinary; }
  void setOutputFile(const std::string& path) { m_OutputFile = path; }
  std::string getOutputFile() const { return m_OutputFile; }
  void setDataType(int dataType) { m_DataType = dataType; }
  int getDataType() const { return m_DataType; }
  void setData(RealArray1Type::Pointer data) { m_Data = data; }
  RealArray1Type::Pointer getData() const { return m_Data; }
  void setCount(uint16_t count) { m_Count = count; }
  uint16_t getCount() const { return m_Count; }

 protected:
  NuisanceParamWriter() = default;

 private:
  bool m_WriteBinary = true;
  std::string m_OutputFile;
  int m_DataType = Gains;
  RealArray1Type::Pointer m_Data;
  uint16_t m_Count = 0;
};

// The final per-view values of a level: gains and offsets when joint
// estimation is on, variances when the noise model is on, each to its output
// file named in inputs; with verbose also the table "Tilt\tFinal Gains\t
// Final Offsets\tFinal Variances". A file that cannot be written is reported
// through reporter as an error (the writer itself reports to no observer)
// and the other files are still written.
// Returns -1 when one failed, else 0.
int writeFinalNuisanceParameters(Observable& reporter, const TomoInputs& inputs,
                                 const AdvancedParameters& params, uint16_t views,
                                 RealArray1Type::Pointer gains, RealArray1Type::Pointer offsets,
                                 RealArray1Type::Pointer variances, bool verbose);
