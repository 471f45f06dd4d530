#pragma once

#include <memory>
#include <string>

#include "common/AtomicFile.h"

// The cost-function record of an engine run. It owns the level's cost file,
// which is created empty when the run starts and put in place when the
// record goes (so a run killed on the way leaves none).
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

  // Starts the file: 1 on success, -1 when it cannot be made (the record
  // then holds no file). A file started before is put in place first.
  int openOutputFile(const std::string& filePath);
  bool hasOpenFile() const { return m_File != nullptr; }

 protected:
  CostData() = default;

 private:
  std::unique_ptr<AtomicFile> m_File;
};
