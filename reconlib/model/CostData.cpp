#include "model/CostData.h"

#include "common/TypeInfo.h"

bool CostData::isKindOf(const char* name) const {
  return tyqNameInList(name, {"CostData"});
}

CostData::~CostData() {
  if (m_File != nullptr) std::fclose(m_File);
}

int CostData::openOutputFile(const std::string& filePath) {
  if (m_File != nullptr) {
    std::fclose(m_File);
    m_File = nullptr;
  }
  m_File = std::fopen(filePath.c_str(), "wb");
  return m_File != nullptr ? 1 : -1;
}
