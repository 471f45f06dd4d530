/*
 * Manages the lifetime of the cost file. Opening a new path first commits any file already held,
 * and the destructor commits the last one. A failed open or commit is printed with
 * removeStaleFile's message, if it has one, and the run goes on.
 */
#include "model/CostData.h"

#include "common/Constants.h"
#include "common/Observer.h"
#include "common/TypeInfo.h"

namespace {

// The cost file is no result: the run goes on without it, naming it.
void reportNotWritten(const AtomicFile& file) {
  tyqPrintLine(std::string(ReconFiles::CostFunctionFile) + " will NOT be written to file '" +
               file.path() + "': " + file.errorText() + ".");
  const std::string stale = removeStaleFile(file.path());
  if (!stale.empty()) tyqPrintLine(stale);
}

}  // namespace

bool CostData::isKindOf(const char* name) const {
  return tyqNameInList(name, {"CostData"});
}

CostData::~CostData() {
  if (m_File != nullptr && !m_File->commit()) reportNotWritten(*m_File);
}

int CostData::openOutputFile(const std::string& filePath) {
  if (m_File != nullptr && !m_File->commit()) reportNotWritten(*m_File);
  m_File.reset(new AtomicFile(filePath));
  if (!m_File->open()) {
    reportNotWritten(*m_File);
    // Dropping the file that failed to open makes hasOpenFile false, which matches the -1 result.
    m_File.reset();
    return -1;
  }
  return 1;
}
