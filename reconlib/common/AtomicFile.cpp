#include "common/AtomicFile.h"

#include "common/FilePlacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

using FilePlacement::folderOf;
using FilePlacement::nameOf;
using FilePlacement::nameUnnamedFile;

namespace {
std::atomic<AtomicFile::WriteHook> g_WriteHook{nullptr};
}  // namespace

void AtomicFile::setWriteHook(WriteHook hook) {
  g_WriteHook.store(hook);
}

AtomicFile::AtomicFile(const std::string& finalPath)
    : m_FinalPath(finalPath), m_Folder(folderOf(finalPath)) {}

AtomicFile::~AtomicFile() {
  discard();
}

bool AtomicFile::fail(int error) {
  if (m_Error == 0) m_Error = error != 0 ? error : EIO;
  return false;
}

std::string AtomicFile::errorText() const {
  if (m_NotRegular) return "the name is taken by something that is not a regular file";
  return m_Error == 0 ? std::string() : std::string(std::strerror(m_Error));
}

bool AtomicFile::open() {
  discard();
  m_Error = 0;
  m_NotRegular = false;
  if (nameOf(m_FinalPath).empty()) return fail(EISDIR);
  // Only a regular file or a link is ever replaced: a folder, a device
  // (/dev/full), a pipe or a socket of that name stays what it is.
  struct stat st;
  if (::lstat(m_FinalPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    m_NotRegular = !S_ISDIR(st.st_mode);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
  }

  // An unnamed file first: a process killed while writing it leaves nothing.
  // Naming it at commit goes through /proc, so that must be there.
  m_Fd = ::open(m_Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (m_Fd >= 0) {
    if (::access("/proc/self/fd", X_OK) == 0) {
      m_Unnamed = true;
      return true;
    }
    ::close(m_Fd);
    m_Fd = -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail(errno);
  }

  // A hidden temporary name, made new (O_EXCL never opens what is there,
  // a link included) and entered in the record of temporaries before it
  // exists.
  m_Fd = FilePlacement::createHiddenFile(m_FinalPath, &m_TempPath);
  if (m_Fd < 0) return fail(errno);
  return true;
}

bool AtomicFile::write(const void* buffer, size_t count) {
  if (m_Fd < 0) return fail(EBADF);
  if (m_Error != 0) return false;
  if (const WriteHook hook = g_WriteHook.load()) {
    const int injected = hook(m_FinalPath);
    if (injected != 0) return fail(injected);
  }
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(m_Fd, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) return fail(ENOSPC);
    done += size_t(n);
  }
  return true;
}

int64_t AtomicFile::seek(int64_t offset, int origin) {
  if (m_Fd < 0) {
    fail(EBADF);
    return -1;
  }
  const off_t position = ::lseek(m_Fd, static_cast<off_t>(offset), origin);
  if (position < 0) fail(errno);
  return static_cast<int64_t>(position);
}

FILE* AtomicFile::stream() {
  if (m_Stream == nullptr && m_Fd >= 0) {
    m_Stream = ::fdopen(m_Fd, "wb");
    if (m_Stream == nullptr) fail(errno);
  }
  return m_Stream;
}

// Closes the descriptor or the stream that owns it; false when that fails
// (a buffered stream writes its last bytes here).
bool AtomicFile::closeFile() {
  bool ok = true;
  if (m_Stream != nullptr) {
    const bool streamFailed = std::ferror(m_Stream) != 0;
    if (std::fclose(m_Stream) != 0) ok = fail(errno);
    if (streamFailed) ok = fail(EIO);
  } else if (m_Fd >= 0) {
    if (::close(m_Fd) != 0) ok = fail(errno);
  }
  m_Stream = nullptr;
  m_Fd = -1;
  return ok;
}

bool AtomicFile::commit() {
  if (m_Fd < 0) return fail(EBADF);
  if (m_Stream != nullptr) {
    if (std::fflush(m_Stream) != 0) fail(errno);
    if (std::ferror(m_Stream) != 0) fail(EIO);
  }
  if (m_Error == 0 && ::fsync(m_Fd) != 0) fail(errno);
  if (m_Error != 0) {
    discard();
    return false;
  }

  if (AtomicCommitGroup* group = AtomicCommitGroup::current()) {
    // The group names and renames the file when it commits; an unnamed file
    // stays open (and so nameless) until then.
    int keptFd = -1;
    if (m_Unnamed) {
      keptFd = m_Stream != nullptr ? ::dup(m_Fd) : m_Fd;
      if (keptFd < 0) fail(errno);
      if (m_Stream == nullptr) m_Fd = -1;
    }
    if (m_Error != 0 || !closeFile()) {
      if (keptFd >= 0) ::close(keptFd);
      discard();
      return false;
    }
    group->hold(keptFd, m_TempPath, m_FinalPath);
    m_TempPath.clear();
    m_Unnamed = false;
    return true;
  }

  if (m_Unnamed) {
    const int error = nameUnnamedFile(m_Fd, m_FinalPath, &m_TempPath);
    if (error != 0) fail(error);
  }
  if (m_Error != 0 || !closeFile()) {
    discard();
    return false;
  }
  if (::rename(m_TempPath.c_str(), m_FinalPath.c_str()) != 0) {
    fail(errno);
    discard();
    return false;
  }
  FilePlacement::forgetTemporary(m_TempPath);
  m_TempPath.clear();
  m_Unnamed = false;
  WrittenFiles::record(m_FinalPath);
  return true;
}

void AtomicFile::discard() {
  if (m_Stream != nullptr) {
    std::fclose(m_Stream);
  } else if (m_Fd >= 0) {
    ::close(m_Fd);
  }
  m_Stream = nullptr;
  m_Fd = -1;
  // A name that cannot be removed stays in the record, for a later run.
  if (!m_TempPath.empty()) FilePlacement::dropTemporary(m_TempPath);
  m_TempPath.clear();
  m_Unnamed = false;
}

namespace {
thread_local AtomicCommitGroup* t_CurrentGroup = nullptr;
}  // namespace

AtomicCommitGroup::AtomicCommitGroup() : m_Previous(t_CurrentGroup) {
  t_CurrentGroup = this;
}

AtomicCommitGroup::~AtomicCommitGroup() {
  end();
  for (const Held& held : m_Held) {
    if (held.fd >= 0) ::close(held.fd);  // an unnamed file vanishes with its descriptor
    if (!held.tempPath.empty()) FilePlacement::dropTemporary(held.tempPath);
  }
}

AtomicCommitGroup* AtomicCommitGroup::current() {
  return t_CurrentGroup;
}

void AtomicCommitGroup::hold(int fd, const std::string& tempPath, const std::string& finalPath) {
  m_Held.push_back(Held{fd, tempPath, finalPath});
}

AtomicCommitGroup::Outside::Outside() : m_Held(t_CurrentGroup) {
  t_CurrentGroup = nullptr;
}

AtomicCommitGroup::Outside::~Outside() {
  t_CurrentGroup = m_Held;
}

void AtomicCommitGroup::end() {
  if (m_Active && t_CurrentGroup == this) t_CurrentGroup = m_Previous;
  m_Active = false;
}

bool AtomicCommitGroup::commit() {
  end();
  std::vector<FilePlacement::NewFile> files;
  for (const Held& held : m_Held) files.push_back({held.fd, held.tempPath, held.finalPath});
  m_Held.clear();  // the placement closes the descriptors and drops the names
  bool committed = false;
  m_LeftBehind.clear();
  m_Error = FilePlacement::placeFilesTogether(files, &committed, &m_LeftBehind);
  m_Committed = committed;
  if (m_Error != 0) return false;
  for (const FilePlacement::NewFile& file : files) WrittenFiles::record(file.finalPath);
  return true;
}

std::string AtomicCommitGroup::errorText() const {
  return m_Error == 0 ? std::string() : std::string(std::strerror(m_Error));
}

std::string removeStaleFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)))
    return std::string();
  if (::unlink(path.c_str()) == 0)
    return "Removed the earlier run's '" + path + "', which this run could not write.";
  return "The earlier run's '" + path + "' could not be removed (" + std::strerror(errno) +
         "); it is not this run's result.";
}

namespace {

// A name in a folder, the folder known by its identity so that different
// texts for one place ("out/1x", "out/./1x") meet.
typedef std::tuple<dev_t, ino_t, std::string> PlaceKey;
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  struct timespec modified;
};

// The journal and its guard are never destroyed: a file committed by the
// destructor of a static object (after main has returned) still finds them,
// whatever the order in which the statics of the process go.
std::mutex& journalGuard() {
  static std::mutex* const guard = new std::mutex;
  return *guard;
}

std::map<PlaceKey, FileIdentity>& journal() {
  static std::map<PlaceKey, FileIdentity>* const files = new std::map<PlaceKey, FileIdentity>;
  return *files;
}

bool placeOf(const std::string& path, PlaceKey* key) {
  struct stat folder;
  if (::stat(folderOf(path).c_str(), &folder) != 0) return false;
  *key = PlaceKey(folder.st_dev, folder.st_ino, nameOf(path));
  return true;
}

}  // namespace

void WrittenFiles::record(const std::string& path) {
  PlaceKey key;
  struct stat st;
  if (!placeOf(path, &key) || ::lstat(path.c_str(), &st) != 0) return;
  std::lock_guard<std::mutex> lock(journalGuard());
  journal()[key] = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool WrittenFiles::isOurs(const std::string& path) {
  PlaceKey key;
  struct stat st;
  if (!placeOf(path, &key) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(journalGuard());
  const auto found = journal().find(key);
  if (found == journal().end()) return false;
  const FileIdentity& id = found->second;
  return id.device == st.st_dev && id.inode == st.st_ino && id.size == st.st_size &&
         id.modified.tv_sec == st.st_mtim.tv_sec && id.modified.tv_nsec == st.st_mtim.tv_nsec;
}
