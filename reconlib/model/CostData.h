#pragma once

#include <cstdio>
#include <memory>
#include <string>

// The cost-function record of an engine run. It owns the level's cost file,
// which is created empty when the run starts and closed with the record.
class CostData {
 public:
  typedef CostData Self;
  typedef std::shared_ptr<CostData> Pointer;
  typedef std::shared_ptr<const CostData> ConstPointer;
  static Pointer create() { return Pointer(new CostData()); }

  virtual const char* className() const { return "CostData"; }
  virtual bool isKindOf(const char* name) const;
  virtual ~CostData();
  CostData(const CostData&) = delete;
  CostData& operator=(const CostData&) = delete;

  // Creates or truncates the file for binary writing: 1 on success, -1 when
  // it cannot be opened (the record then holds no file). A file opened before
  // is closed first.
  int openOutputFile(const std::string& filePath);
  bool hasOpenFile() const { return m_File != nullptr; }

 protected:
  CostData() = default;

 private:
  FILE* m_File = nullptr;
};
