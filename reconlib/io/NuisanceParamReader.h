#pragma once

#include <string>

#include "common/TomoFilter.h"

// Reads a headerless file of doubles, one per view, into an array that holds
// exactly Sinogram::N_theta entries. Bytes after those values are ignored.
class NuisanceParamReader : public TomoFilter {
 public:
  TYQ_SHARED_POINTERS(NuisanceParamReader)
  TYQ_STATIC_NEW(NuisanceParamReader)
  TYQ_TYPE_INFO(NuisanceParamReader, "NuisanceParamReader", "TomoFilter", "AbstractFilter",
                "Observable")

  ~NuisanceParamReader() override = default;

  void execute() override;

  void setInputFile(const std::string& path) { m_InputFile = path; }
  std::string getInputFile() const { return m_InputFile; }
  // The array that receives the values.
  void setData(RealArray1Type::Pointer data) { m_Data = data; }
  RealArray1Type::Pointer getData() const { return m_Data; }

 protected:
  NuisanceParamReader() = default;

 private:
  std::string m_InputFile;
  RealArray1Type::Pointer m_Data;
};

// Runs reader, whose records, observers and flags the caller has set, on
// file into data. On failure reports failureText through reporter as an
// error and returns the reader's (negative) error condition; else 0.
int readNuisanceValues(NuisanceParamReader& reader, const std::string& file,
                       RealArray1Type::Pointer data, Observable& reporter, const char* failureText);
