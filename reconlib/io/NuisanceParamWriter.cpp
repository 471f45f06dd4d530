/*
 * Writes one per-view array of nuisance values (gains, offsets or variances) through an
 * AtomicFile, either as binary or as text. writeFinalNuisanceParameters reuses a single writer for
 * every array the level estimated and can print the values as a table. The writer's settings
 * persist between execute calls, so each run changes only the file, the type and the data.
 */
#include "io/NuisanceParamWriter.h"

#include <cstdio>
#include <sstream>

#include "common/Observer.h"

#include "common/AtomicFile.h"

namespace {

// Maps the DataType value to the name used in messages; any other integer yields "UNKNOWN DATA"
// rather than a failure.
const char* dataTypeName(int dataType) {
  switch (dataType) {
    case NuisanceParamWriter::Gains:
      return "Gains";
    case NuisanceParamWriter::Offsets:
      return "Offsets";
    case NuisanceParamWriter::Variances:
      return "Variances";
    default:
      return "UNKNOWN DATA";
  }
}

}  // namespace

void NuisanceParamWriter::execute() {
  const std::string prefix =
      std::string("NuisanceBinWriter: Writing ") + dataTypeName(m_DataType) + " Data. ";
  if (m_OutputFile.empty()) {
    setFailure(-1, prefix + "Filename was empty. No output file being written.");
    return;
  }
  if (m_Data == nullptr || m_Data->data == nullptr) {
    setFailure(-1, prefix + "The array to write was NULL");
    return;
  }
  // A count of 0 passes this check; nothing is then written, but the file is still opened and
  // committed.
  if (m_Count > m_Data->size()) {
    setFailure(-1, prefix + "The array holds fewer values than the count to write.");
    return;
  }
  // Success is judged once, by commit below, not by each individual write.
  AtomicFile output(m_OutputFile);
  FILE* file = output.open() ? output.stream() : nullptr;
  if (file == nullptr) {
    setFailure(-1, prefix + "Error opening output file for writing. '" + m_OutputFile + "'");
    return;
  }
  notify(std::string("Writing Nuisance Parameter '") + dataTypeName(m_DataType) + "' to File: '" +
             m_OutputFile + "'",
         0, kReportMessage);
  if (m_WriteBinary) {
    std::fwrite(m_Data->data, sizeof(double), m_Count, file);
  } else {
    // %lf prints like %f, six decimals per value: 0.5 becomes "0.500000".
    for (uint16_t i = 0; i < m_Count; ++i) std::fprintf(file, "%lf\n", m_Data->data[i]);
  }
  if (!output.commit()) {
    setFailure(-1, prefix + "Error writing to output file. '" + m_OutputFile +
                       "': " + output.errorText());
    return;
  }
  setErrorCondition(0);
  setErrorMessage("");
  notify("Done Writing the NuisanceParameters to File", 0, kReportMessage);
}

int writeFinalNuisanceParameters(Observable& reporter, const TomoInputs& inputs,
                                 const AdvancedParameters& params, uint16_t views,
                                 RealArray1Type::Pointer gains, RealArray1Type::Pointer offsets,
                                 RealArray1Type::Pointer variances, bool verbose) {
  NuisanceParamWriter::Pointer writer = NuisanceParamWriter::create();
  writer->setCount(views);
  writer->setWriteBinary(true);
  int result = 0;
  // run captures writer and result by reference; a failure sets result to -1, but the later files
  // are still attempted.
  auto run = [&](const std::string& file, int type, RealArray1Type::Pointer data) {
    writer->setOutputFile(file);
    writer->setDataType(type);
    writer->setData(data);
    writer->execute();
    if (writer->getErrorCondition() < 0) {
      result = -1;
      reporter.notify(writer->getErrorMessage(), 0, kReportError);
    }
  };
  const bool noiseModel = params.noiseModel != 0;
  // Gains and offsets are written only under joint estimation; variances depend on the noise model
  // alone.
  if (params.jointEstimation != 0) {
    run(inputs.gainsOutputFile, NuisanceParamWriter::Gains, gains);
    run(inputs.offsetsOutputFile, NuisanceParamWriter::Offsets, offsets);
  }
  if (noiseModel) run(inputs.varianceOutputFile, NuisanceParamWriter::Variances, variances);

  // The table needs gains and offsets even when joint estimation is off, and it indexes them up to
  // views - 1, so those arrays must hold at least views entries.
  if (verbose && gains && offsets) {
    tyqPrintLine("Tilt\tFinal Gains\tFinal Offsets\tFinal Variances");
    for (uint16_t v = 0; v < views; ++v) {
      std::ostringstream line;
      line << v << "\t" << gains->data[v] << "\t" << offsets->data[v];
      if (noiseModel && variances) line << "\t" << variances->data[v];
      tyqPrintLine(line.str());
    }
  }
  return result;
}
