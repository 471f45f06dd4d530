#include "model/CostData.h"

#include "common/TypeInfo.h"

bool CostData::isKindOf(const char* name) const {
  return tyqNameInList(name, {"CostData"});
}

CostData::~CostData() {
  if (m_File != nullptr) m_File->commit();
}

int CostData::openOutputFile(const std::string& filePath) {
  if (m_File != nullptr) m_File->commit();
  m_File.reset(new AtomicFile(filePath));
  if (!m_File->open()) {
    m_File.reset();
    return -1;
  }
  return 1;
}
