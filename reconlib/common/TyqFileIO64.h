#pragma once

#include <cstdint>
#include <string>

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

class TyqFileWriter64 {
 public:
  explicit TyqFileWriter64(const std::string& filePath);
  virtual ~TyqFileWriter64();
  TyqFileWriter64(const TyqFileWriter64&) = delete;
  TyqFileWriter64& operator=(const TyqFileWriter64&) = delete;

  // Creates the file, or truncates it when it exists.
  bool open();
  // Returns the number of bytes written; fewer than count means a failure.
  int64_t write(const void* buffer, int64_t count);
  int64_t seek(int64_t offset, int origin);

 private:
  std::string m_FilePath;
  int m_Fd = -1;
};
