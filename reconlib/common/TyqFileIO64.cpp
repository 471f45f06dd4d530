#include "common/TyqFileIO64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Observer.h"

TyqFileReader64::TyqFileReader64(const std::string& filePath) : m_FilePath(filePath) {}

TyqFileReader64::~TyqFileReader64() {
  if (m_Fd >= 0 && ::close(m_Fd) != 0) {
    tyqPrintLine("TYQFILEREADER_CLASS_NAME:: Error Closing File " + m_FilePath);
  }
}

// The file is opened without blocking and checked before anything is read:
// a FIFO would otherwise block the open until a writer appears, and a folder
// or a device is no input at all. Only regular files are read.
bool TyqFileReader64::open() {
  m_Fd = ::open(m_FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (m_Fd < 0) {
    const int err = errno;
    tyqPrintLine("Error: Failed to open file: " + m_FilePath + " Error code:(" +
                 std::to_string(err) + ")");
    m_Error = "'" + m_FilePath + "' could not be opened for reading (" + std::strerror(err) + ")";
    return false;
  }
  struct stat info;
  if (::fstat(m_Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(m_Fd);
    m_Fd = -1;
    m_Error = "'" + m_FilePath + "' is not a regular file (it is a folder, a FIFO or a device)";
    tyqPrintLine("Error: " + m_Error);
    return false;
  }
  m_Size = static_cast<int64_t>(info.st_size);
  // Reads of a regular file never block; the flag is cleared all the same.
  ::fcntl(m_Fd, F_SETFL, ::fcntl(m_Fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(m_Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

int64_t TyqFileReader64::read(void* buffer, int64_t count) {
  if (m_Fd < 0 || count <= 0) return 0;
  char* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(m_Fd, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TyqFileReader64::seek(int64_t offset, int origin) {
  if (m_Fd < 0) return -1;
  return static_cast<int64_t>(::lseek(m_Fd, static_cast<off_t>(offset), origin));
}

TyqFileWriter64::TyqFileWriter64(const std::string& filePath)
    : m_FilePath(filePath), m_File(filePath) {}

TyqFileWriter64::~TyqFileWriter64() = default;

bool TyqFileWriter64::open() {
  if (!m_File.open()) {
    tyqPrintLine("Output File '" + m_FilePath +
                 "' could not be opened for writing. Please check the path is correct and "
                 "permissions are set correctly on the parent folder.");
    return false;
  }
  return true;
}

int64_t TyqFileWriter64::write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  return m_File.write(buffer, static_cast<size_t>(count)) ? count : 0;
}

int64_t TyqFileWriter64::seek(int64_t offset, int origin) {
  return m_File.seek(offset, origin);
}

bool TyqFileWriter64::close() {
  return m_File.commit();
}
