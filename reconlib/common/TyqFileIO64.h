#pragma once

#include <cstdint>
#include <string>

#include "common/AtomicFile.h"

// Owners of one open file each, for files that may exceed 4 GB. Construct on
// the stack, open, read or write, and let the destructor close the file.
class TyqFileReader64 {
 public:
  explicit TyqFileReader64(const std::string& filePath);
  virtual ~TyqFileReader64();
  TyqFileReader64(const TyqFileReader64&) = delete;
  TyqFileReader64& operator=(const TyqFileReader64&) = delete;

  // Opens a regular file for reading; anything else (a folder, a FIFO, a
  // device) is refused without blocking.
  bool open();
  // Size of the file in bytes, known after a successful open.
  int64_t size() const { return m_Size; }
  // Why the last open failed, naming the file.
  const std::string& lastError() const { return m_Error; }
  // Reads up to count bytes; fewer means the end of the file or an error.
  int64_t read(void* buffer, int64_t count);
  // origin is SEEK_SET or SEEK_CUR; returns the new absolute position or -1.
  int64_t seek(int64_t offset, int origin);

 private:
  std::string m_FilePath;
  std::string m_Error;
  int64_t m_Size = 0;
  int m_Fd = -1;
};

// Writes one file under a temporary name (see AtomicFile) and puts it in
// place at close: until close succeeds an earlier file of that name stays as
// it was, and a writer that goes away without close leaves nothing behind.
class TyqFileWriter64 {
 public:
  explicit TyqFileWriter64(const std::string& filePath);
  virtual ~TyqFileWriter64();
  TyqFileWriter64(const TyqFileWriter64&) = delete;
  TyqFileWriter64& operator=(const TyqFileWriter64&) = delete;

  // Starts the new file; false (after a message) when it cannot be made.
  bool open();
  // Returns the number of bytes written; fewer than count means a failure.
  int64_t write(const void* buffer, int64_t count);
  int64_t seek(int64_t offset, int origin);
  // Completes the file and renames it into place; false when any write, the
  // flush to the disk, the close or the rename failed (the file is then
  // dropped and an earlier file of the name is untouched).
  bool close();
  // The system's text for the first failure ("No space left on device").
  std::string errorText() const { return m_File.errorText(); }

 private:
  std::string m_FilePath;
  AtomicFile m_File;
};
