#include "common/FilePlacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace FilePlacement {

std::string folderOf(const std::string& path) {
  const size_t k = path.rfind('/');
  if (k == std::string::npos) return ".";
  if (k == 0) return "/";
  return path.substr(0, k);
}

std::string nameOf(const std::string& path) {
  const size_t k = path.rfind('/');
  return k == std::string::npos ? path : path.substr(k + 1);
}

namespace {

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::atomic<StepHook> g_Hook{nullptr};
std::atomic<int> g_Step{0};

// 0 when the step may go ahead, else the error number a test injects.
int hookFor(const char* what) {
  const StepHook hook = g_Hook.load();
  return hook == nullptr ? 0 : hook(g_Step.fetch_add(1), what);
}

// One step that changes the disk: 0, or the system error number.
template <class Call>
int step(const char* what, Call call) {
  const int injected = hookFor(what);
  if (injected != 0) return injected;
  return call() == 0 ? 0 : (errno != 0 ? errno : EIO);
}

int syncFolder(const std::string& folder) {
  return step("sync the folder", [&] {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder below the journal's that is gone holds nothing to sync.
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
  });
}

// Removes path: 0, or the error number (a name already gone is no error).
int removeFile(const char* what, const std::string& path) {
  const int error = step(what, [&] { return ::unlink(path.c_str()); });
  return error == ENOENT ? 0 : error;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// One file of a placement: its folder relative to the journal's ("" for
// that folder itself) and its names within its folder.
struct Entry {
  std::string folder;
  std::string finalName, tempName;
  std::string backupName;  // journals of earlier versions only
  unsigned long long device = 0, inode = 0;  // the new file
  bool earlier = false;  // a file had the final name when the run committed
  // That file (the journal of now): its device and inode, and, since an inode
  // freed by removing it can be given to a file made at once in its place,
  // also its type, size and change time, which no later file repeats.
  unsigned long long earlierDevice = 0, earlierInode = 0;
  unsigned long long earlierType = 0, earlierSize = 0;
  long long earlierChangeSeconds = 0, earlierChangeNanoseconds = 0;
};

void noteEarlier(Entry& e, const struct stat& was) {
  e.earlier = true;
  e.earlierDevice = static_cast<unsigned long long>(was.st_dev);
  e.earlierInode = static_cast<unsigned long long>(was.st_ino);
  e.earlierType = static_cast<unsigned long long>(was.st_mode & S_IFMT);
  e.earlierSize = static_cast<unsigned long long>(was.st_size);
  e.earlierChangeSeconds = static_cast<long long>(was.st_ctim.tv_sec);
  e.earlierChangeNanoseconds = static_cast<long long>(was.st_ctim.tv_nsec);
}

// Whether st is the file that had the entry's final name when its run
// committed.
bool isEarlier(const Entry& e, const struct stat& st) {
  return e.earlier && static_cast<unsigned long long>(st.st_dev) == e.earlierDevice &&
         static_cast<unsigned long long>(st.st_ino) == e.earlierInode &&
         static_cast<unsigned long long>(st.st_mode & S_IFMT) == e.earlierType &&
         static_cast<unsigned long long>(st.st_size) == e.earlierSize &&
         static_cast<long long>(st.st_ctim.tv_sec) == e.earlierChangeSeconds &&
         static_cast<long long>(st.st_ctim.tv_nsec) == e.earlierChangeNanoseconds;
}

std::string folderOfEntry(const std::string& home, const Entry& e) {
  return e.folder.empty() ? home : inFolder(home, e.folder);
}

std::string pathOf(const std::string& home, const Entry& e, const std::string& name) {
  return inFolder(folderOfEntry(home, e), name);
}

bool sameIdentity(const std::string& path, unsigned long long device, unsigned long long inode) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 &&
         static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

bool isNew(const std::string& home, const Entry& e) {
  return sameIdentity(pathOf(home, e, e.finalName), e.device, e.inode);
}

// The folders of the entries, each once, the journal's first.
std::vector<std::string> foldersOf(const std::string& home, const std::vector<Entry>& entries) {
  std::vector<std::string> folders{home};
  for (const Entry& e : entries) {
    const std::string folder = folderOfEntry(home, e);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

int syncFolders(const std::string& home, const std::vector<Entry>& entries) {
  for (const std::string& folder : foldersOf(home, entries)) {
    const int error = syncFolder(folder);
    if (error != 0) return error;
  }
  return 0;
}

// The journal of this version lists the renames that complete a placement
// and the file each one replaces. Journals of earlier versions (1: one
// folder, 2: folders below it), which also kept the earlier files under
// backup names, are still read: a run of an earlier build may have left one.
const char kJournalHead[] = "qarv placement journal 3";
const char kJournalHeadWithBackups[] = "qarv placement journal 2";
const char kJournalHeadOneFolder[] = "qarv placement journal 1";

std::string journalText(const std::vector<Entry>& entries) {
  std::ostringstream out;
  out << kJournalHead << "\n" << entries.size() << "\n";
  for (const Entry& e : entries) {
    out << e.device << " " << e.inode << " " << (e.earlier ? 1 : 0) << " " << e.earlierDevice
        << " " << e.earlierInode << " " << e.earlierType << " " << e.earlierSize << " "
        << e.earlierChangeSeconds << " " << e.earlierChangeNanoseconds << "\n";
    for (const std::string* name : {&e.folder, &e.finalName, &e.tempName})
      out << name->size() << ":" << *name << "\n";
  }
  out << "end\n";
  return out.str();
}

bool plainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

bool readText(std::istream& in, std::string* text) {
  size_t size = 0;
  char colon = 0;
  if (!(in >> size >> colon) || colon != ':' || size > 4096) return false;
  text->assign(size, '\0');
  if (size > 0 && !in.read(&(*text)[0], static_cast<std::streamsize>(size))) return false;
  return in.get() == '\n';
}

bool readName(std::istream& in, std::string* name) {
  return readText(in, name) && plainName(*name);
}

// A folder below the journal's: plain names joined by '/', or "".
bool plainFolder(const std::string& folder) {
  if (folder.empty()) return true;
  size_t start = 0;
  for (size_t k = 0; k <= folder.size(); ++k) {
    if (k < folder.size() && folder[k] != '/') continue;
    if (!plainName(folder.substr(start, k - start))) return false;
    start = k + 1;
  }
  return true;
}

bool readFolder(std::istream& in, std::string* folder) {
  return readText(in, folder) && plainFolder(*folder);
}

bool hiddenPart(const std::string& n) {
  return n.size() > 6 && n[0] == '.' && n.compare(n.size() - 5, 5, ".part") == 0;
}

// A journal of this program: its entries, each name a plain name in its
// folder, each folder one below the journal's, and the temporary (and
// backup) names hidden ".part" names. *version: 1 to 3.
bool parseJournal(const std::string& text, std::vector<Entry>* entries, int* version) {
  std::istringstream in(text);
  std::string head;
  size_t count = 0;
  if (!std::getline(in, head)) return false;
  if (head == kJournalHead)
    *version = 3;
  else if (head == kJournalHeadWithBackups)
    *version = 2;
  else if (head == kJournalHeadOneFolder)
    *version = 1;
  else
    return false;
  if (!(in >> count) || count == 0 || count > 64) return false;
  for (size_t k = 0; k < count; ++k) {
    Entry e;
    int earlier = 0;
    if (*version == 3) {
      if (!(in >> e.device >> e.inode >> earlier >> e.earlierDevice >> e.earlierInode >>
            e.earlierType >> e.earlierSize >> e.earlierChangeSeconds >>
            e.earlierChangeNanoseconds) ||
          in.get() != '\n')
        return false;
    } else if (!(in >> earlier >> e.device >> e.inode) || in.get() != '\n') {
      return false;
    }
    e.earlier = earlier != 0;
    if ((*version >= 2 && !readFolder(in, &e.folder)) || !readName(in, &e.finalName) ||
        !readName(in, &e.tempName) || !hiddenPart(e.tempName))
      return false;
    if (*version < 3 && (!readName(in, &e.backupName) || !hiddenPart(e.backupName))) return false;
    entries->push_back(e);
  }
  std::string end;
  return (in >> end) && end == "end";
}

// "" when every folder of the entries below home is a folder of its own (or
// gone), else the first that is reached through a symbolic link: a journal
// never sends a rename or a removal out of the folders of the run.
std::string linkedFolder(const std::string& home, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    std::string path = home;
    size_t start = 0;
    while (start < e.folder.size()) {
      const size_t slash = e.folder.find('/', start);
      const size_t end = slash == std::string::npos ? e.folder.size() : slash;
      path = inFolder(path, e.folder.substr(start, end - start));
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
      start = end + 1;
    }
  }
  return std::string();
}

// Writes all of text: false, with errno set (ENOSPC for a write that took
// nothing), when it cannot.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string quotedList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += (list.empty() ? "'" : ", '") + path + "'";
  return list;
}

// Makes a new hidden file under a name entered in the record first, and
// then its identity, before anything is written into it: an open descriptor,
// or -1 with *error set (nothing is left then).
int createTemporary(const std::string& path, int* error) {
  *error = recordTemporary(path, 0);
  if (*error != 0) return -1;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno;
    forgetTemporary(path);
    return -1;
  }
  struct stat st;
  *error = ::fstat(fd, &st) != 0 ? errno
                                 : recordTemporary(path, static_cast<unsigned long long>(st.st_ino));
  if (*error != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    forgetTemporary(path);
    return -1;
  }
  return fd;
}

// Writes the journal under a hidden temporary name, syncs it and renames it
// into place: 0 once it is there, else the error (and no journal). *named
// tells whether the journal has its name (then the placement is committed
// once the folder sync is through, and a failed sync leaves it to the
// caller).
int writeJournal(const std::string& folder, const std::vector<Entry>& entries,
                 const std::string& journal, bool* named) {
  *named = false;
  const std::string text = journalText(entries);
  const std::string temp = hiddenName(folder, entries.front().finalName);
  int fd = -1;
  int error = step("write the journal", [&] {
    int made = 0;
    fd = createTemporary(temp, &made);
    if (fd < 0) {
      errno = made;
      return -1;
    }
    return writeAll(fd, text) ? 0 : -1;
  });
  if (error == 0) error = step("sync the journal", [&] { return ::fsync(fd); });
  if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = step("name the journal", [&] {
    return ::rename(temp.c_str(), journal.c_str());
  });
  if (error == 0) {
    forgetTemporary(temp);
    *named = true;
    return syncFolder(folder);
  }
  if (fd >= 0) dropTemporary(temp);
  return error;
}

std::string nameList(const std::vector<Entry>& entries) {
  std::string list;
  for (const Entry& e : entries)
    list += (list.empty() ? "" : ", ") + (e.folder.empty() ? e.finalName : e.folder + "/" + e.finalName);
  return list;
}

bool digitsOnly(const std::string& s, size_t most) {
  return !s.empty() && s.size() <= most &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A run token: "<pid>-<12 hex digits>" of this version, or the bare process
// id of earlier versions.
bool isRunToken(const std::string& token) {
  const size_t dash = token.find('-');
  if (dash == std::string::npos) return digitsOnly(token, 18);
  const std::string random = token.substr(dash + 1);
  return digitsOnly(token.substr(0, dash), 18) && random.size() == 12 &&
         std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A hidden ".<name>.<token>.<n><ending>" of this program: its run token.
bool hiddenNameToken(const std::string& name, const std::string& ending, std::string* token) {
  if (name.size() < ending.size() + 6 || name[0] != '.' ||
      name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
    return false;
  const std::string stem = name.substr(0, name.size() - ending.size());
  const size_t counterDot = stem.rfind('.');
  if (counterDot == std::string::npos || counterDot == 0) return false;
  const size_t tokenDot = stem.rfind('.', counterDot - 1);
  if (tokenDot == std::string::npos || tokenDot < 2) return false;
  const std::string counter = stem.substr(counterDot + 1);
  *token = stem.substr(tokenDot + 1, counterDot - tokenDot - 1);
  return digitsOnly(counter, 18) && isRunToken(*token) && token->compare(0, 1, "0") != 0;
}

// The names in folder with the given ending that are regular files, sorted.
std::vector<std::string> hiddenFiles(const std::string& folder, const std::string& ending) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    std::string token;
    struct stat st;
    if (hiddenNameToken(name, ending, &token) &&
        ::lstat(inFolder(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string runToken() {
  // Never destroyed: a static's destructor may still commit a file after
  // main.
  static std::mutex* const guard = new std::mutex;
  static std::string* const made = new std::string;
  static pid_t owner = 0;
  std::string& token = *made;
  std::lock_guard<std::mutex> lock(*guard);
  const pid_t pid = ::getpid();
  if (owner != pid) {  // the first call, or the first in a child of a fork
    unsigned char bytes[6] = {0, 0, 0, 0, 0, 0};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
      // No random bytes yet (early boot): the clock's nanoseconds.
      struct timespec now;
      ::clock_gettime(CLOCK_REALTIME, &now);
      const unsigned long long mix =
          static_cast<unsigned long long>(now.tv_nsec) ^
          (static_cast<unsigned long long>(now.tv_sec) << 20) ^
          reinterpret_cast<unsigned long long>(&now);
      for (size_t k = 0; k < sizeof bytes; ++k) bytes[k] ^= static_cast<unsigned char>(mix >> (8 * k));
    }
    static const char kHex[] = "0123456789abcdef";
    token = std::to_string(pid) + "-";
    for (unsigned char b : bytes) {
      token += kHex[b >> 4];
      token += kHex[b & 15];
    }
    owner = pid;
  }
  return token;
}

long nameLimit(const std::string& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? limit : 255;
}

std::string hiddenName(const std::string& folder, const std::string& name,
                       const std::string& ending) {
  static std::atomic<unsigned long> counter{0};
  const std::string suffix =
      "." + runToken() + "." + std::to_string(counter.fetch_add(1)) + ending;
  const size_t limit = static_cast<size_t>(nameLimit(folder));
  std::string part = name;
  const size_t room = limit > suffix.size() + 2 ? limit - suffix.size() - 1 : 1;
  if (part.size() > room) part.resize(room);
  return inFolder(folder, "." + part + suffix);
}

int nameUnnamedFile(int fd, const std::string& finalPath, std::string* tempPath) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = hiddenName(folderOf(finalPath), nameOf(finalPath));
    // Entered with its identity before the name exists.
    const int recorded = recordTemporary(temp, static_cast<unsigned long long>(st.st_ino));
    if (recorded != 0) return recorded;
    const int error = step("name the new file", [&] {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
    });
    if (error == 0) {
      *tempPath = temp;
      return 0;
    }
    forgetTemporary(temp);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int createHiddenFile(const std::string& finalPath, std::string* tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = hiddenName(folderOf(finalPath), nameOf(finalPath));
    int error = 0;
    const int fd = createTemporary(temp, &error);
    if (fd >= 0) {
      *tempPath = temp;
      return fd;
    }
    if (error != EEXIST) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

void keepTemporaryLeft(const std::string& path);

int dropTemporary(const std::string& path) {
  const int error = removeFile("remove a new file", path);
  if (error == 0)
    forgetTemporary(path);
  else
    keepTemporaryLeft(path);
  return error;
}

namespace {

// The uppermost of the folders, when every other lies below it; else "".
std::string uppermostFolder(const std::vector<NewFile>& files) {
  for (const NewFile& candidate : files) {
    const std::string home = folderOf(candidate.finalPath);
    const std::string prefix = home == "/" ? home : home + "/";
    bool all = true;
    for (const NewFile& file : files) {
      const std::string folder = folderOf(file.finalPath);
      all = all && (folder == home || folder.compare(0, prefix.size(), prefix) == 0);
    }
    if (all) return home;
  }
  return std::string();
}

// The folder of path relative to home (which holds it or lies above it):
// plain names joined by '/', or "" for home; false when it is not that.
bool folderBelow(const std::string& home, const std::string& path, std::string* relative) {
  const std::string folder = folderOf(path);
  if (folder == home) {
    relative->clear();
    return true;
  }
  *relative = folder.substr(home == "/" ? 1 : home.size() + 1);
  return plainFolder(*relative);
}

}  // namespace

int placeFilesTogether(std::vector<NewFile>& files, bool* committed,
                       std::vector<std::string>* leftBehind) {
  if (committed != nullptr) *committed = false;
  std::vector<std::string> left;
  const auto report = [&](int error) {
    if (leftBehind != nullptr) *leftBehind = left;
    return error;
  };
  if (files.empty()) return report(0);
  const std::string home = uppermostFolder(files);
  int error = home.empty() ? EXDEV : 0;
  std::vector<Entry> entries;
  for (NewFile& file : files) {
    Entry e;
    e.finalName = nameOf(file.finalPath);
    struct stat st;
    if (error == 0 && !folderBelow(home, file.finalPath, &e.folder)) error = EXDEV;
    if (error == 0 && file.fd >= 0) {
      if (::fstat(file.fd, &st) != 0) error = errno;
      if (error == 0) error = nameUnnamedFile(file.fd, file.finalPath, &file.tempPath);
    } else if (error == 0 && ::lstat(file.tempPath.c_str(), &st) != 0) {
      error = errno;
    }
    if (file.fd >= 0 && ::close(file.fd) != 0 && error == 0) error = errno;
    file.fd = -1;
    if (error != 0) continue;
    e.tempName = nameOf(file.tempPath);
    e.device = static_cast<unsigned long long>(st.st_dev);
    e.inode = static_cast<unsigned long long>(st.st_ino);
    struct stat was;
    if (::lstat(file.finalPath.c_str(), &was) == 0) noteEarlier(e, was);
    entries.push_back(e);
  }
  // Before the commit nothing of the earlier result was touched: the new
  // files go, and a name that cannot be removed stays in the record.
  const auto dropTemporaries = [&] {
    for (NewFile& file : files) {
      if (file.tempPath.empty()) continue;
      if (dropTemporary(file.tempPath) != 0) left.push_back(file.tempPath);
    }
  };
  if (error == 0) error = syncFolders(home, entries);
  if (error != 0) {
    dropTemporaries();
    return report(error);
  }

  // The commit point: the journal has its name on the disk.
  const std::string journal = hiddenName(home, entries.front().finalName, ".placement");
  bool named = false;
  error = writeJournal(home, entries, journal, &named);
  if (error != 0 && named) {
    // Named but perhaps not durable: without it the placement can still be
    // given up, with it the next run completes it.
    if (removeFile("remove the journal", journal) == 0) {
      named = false;
    } else {
      if (committed != nullptr) *committed = true;
      left.push_back(journal);
      for (const NewFile& file : files) left.push_back(file.tempPath);
      return report(error);
    }
  }
  if (error != 0) {
    dropTemporaries();
    return report(error);
  }

  // From here on the placement only goes forward: a failure leaves the
  // journal, and the next run completes the renames.
  size_t renamed = 0;
  for (const Entry& e : entries) {
    const std::string temp = pathOf(home, e, e.tempName);
    const std::string final = pathOf(home, e, e.finalName);
    error = step("rename the new file", [&] { return ::rename(temp.c_str(), final.c_str()); });
    if (error != 0) break;
    forgetTemporary(temp);
    ++renamed;
  }
  if (error == 0) error = syncFolders(home, entries);
  if (error != 0) {
    if (committed != nullptr) *committed = true;
    left.push_back(journal);
    for (size_t k = renamed; k < entries.size(); ++k)
      left.push_back(pathOf(home, entries[k], entries[k].tempName));
    return report(error);
  }
  if (removeFile("remove the journal", journal) != 0)
    left.push_back(journal);
  else
    syncFolder(home);  // a journal that comes back names files all in place
  return report(0);
}

namespace {

// The bytes of a file of ours (never through a link), up to about limit.
std::string smallFileText(const std::string& path, size_t limit) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  char buffer[4096];
  ssize_t n = 0;
  while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < limit)
    text.append(buffer, static_cast<size_t>(n));
  if (fd >= 0) ::close(fd);
  return text;
}

// Completes the renames of a journal of this version: "" when every new
// file is in place and the journal is gone, else what stands in the way or
// what failed. Nothing is renamed while any entry cannot be completed.
std::string rollForward(const std::string& folder, const std::string& journal,
                        const std::vector<Entry>& entries) {
  std::vector<std::string> blocked;
  std::vector<const Entry*> toRename;
  for (const Entry& e : entries) {
    const std::string final = pathOf(folder, e, e.finalName);
    const std::string temp = pathOf(folder, e, e.tempName);
    if (isNew(folder, e)) continue;
    if (!sameIdentity(temp, e.device, e.inode)) {
      blocked.push_back("the new file for '" + final + "' is gone");
      continue;
    }
    struct stat st;
    const bool taken = ::lstat(final.c_str(), &st) == 0;
    // Only the file the stopped run was replacing (or none) gives way.
    if (taken && !isEarlier(e, st)) {
      blocked.push_back("'" + final + "' is not the file that run was replacing (it was put "
                        "there after the run stopped)");
      continue;
    }
    toRename.push_back(&e);
  }
  if (!blocked.empty()) {
    std::string why;
    for (const std::string& b : blocked) why += (why.empty() ? "" : "; ") + b;
    return "A stopped run had committed its final files in '" + folder + "' (" +
           nameList(entries) + ") but not put them all in place, and its placement cannot be "
           "completed: " + why + ". Nothing was changed. Move such a file away and start the "
           "run again to complete the placement, or remove the journal '" + journal +
           "' to keep the files as they are.";
  }
  const auto failed = [&](int error) {
    std::vector<std::string> left{journal};
    for (const Entry& e : entries) {
      const std::string temp = pathOf(folder, e, e.tempName);
      if (sameIdentity(temp, e.device, e.inode)) left.push_back(temp);
    }
    return "A stopped run had committed its final files in '" + folder + "' (" +
           nameList(entries) + "), and completing its placement failed: " +
           std::strerror(error) + ". The hidden files " + quotedList(left) +
           " stay; the next run into the folder completes the placement.";
  };
  for (const Entry* e : toRename) {
    const std::string temp = pathOf(folder, *e, e->tempName);
    const std::string final = pathOf(folder, *e, e->finalName);
    const int error =
        step("rename the new file", [&] { return ::rename(temp.c_str(), final.c_str()); });
    if (error != 0) return failed(error);
  }
  int error = syncFolders(folder, entries);
  // A temporary name that still holds the new file besides its final name.
  for (const Entry& e : entries) {
    const std::string temp = pathOf(folder, e, e.tempName);
    if (error == 0 && sameIdentity(temp, e.device, e.inode)) error = removeFile("remove a new file", temp);
  }
  if (error == 0) error = removeFile("remove the journal", journal);
  if (error != 0) return failed(error);
  syncFolder(folder);
  return std::string();
}

// A journal of an earlier version, which kept each earlier file under a
// backup name until its renames were done. It is finished when every new
// file had reached its name, and given up when none had and no backup was
// made yet (no final name was touched); any other state could only be
// undone, over what may be a later result, so it is refused.
std::string finishEarlierJournal(const std::string& folder, const std::string& journal,
                                 const std::vector<Entry>& entries, TidyReport& report) {
  const bool allNew = std::all_of(entries.begin(), entries.end(),
                                  [&](const Entry& e) { return isNew(folder, e); });
  const bool untouched = std::none_of(entries.begin(), entries.end(), [&](const Entry& e) {
    return isNew(folder, e) || exists(pathOf(folder, e, e.backupName));
  });
  std::vector<std::string> hidden{journal};
  for (const Entry& e : entries)
    for (const std::string* name : {&e.tempName, &e.backupName})
      if (exists(pathOf(folder, e, *name))) hidden.push_back(pathOf(folder, e, *name));
  if (!allNew && !untouched) {
    return "The journal '" + journal + "' of a stopped run of an earlier version names final "
           "files in '" + folder + "' (" + nameList(entries) + ") of which only some were put "
           "in place; they may now come from two runs. Check them, then remove the hidden "
           "files " + quotedList(hidden) + " and start the run again.";
  }
  int error = 0;
  for (const Entry& e : entries) {
    const std::string backup = pathOf(folder, e, e.backupName);
    const std::string temp = pathOf(folder, e, e.tempName);
    struct stat st;
    if (error == 0 && allNew && ::lstat(backup.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      error = removeFile("remove a backup", backup);
    if (error == 0 && !allNew && sameIdentity(temp, e.device, e.inode))
      error = removeFile("remove a new file", temp);
  }
  if (error == 0) error = removeFile("remove the journal", journal);
  if (error != 0) {
    std::vector<std::string> left;
    for (const std::string& path : hidden)
      if (exists(path)) left.push_back(path);
    return "Tidying the journal '" + journal + "' of a stopped run of an earlier version failed: " +
           std::strerror(error) + ". The hidden files " + quotedList(left) + " stay.";
  }
  syncFolders(folder, entries);
  report.done.push_back(
      allNew ? "A stopped run had put all of its final files in place in '" + folder + "' (" +
                   nameList(entries) + "); its placement is now finished."
             : "A stopped run of an earlier version had not yet put any of its final files in "
               "place in '" + folder + "' (" + nameList(entries) +
                   "); its journal and new files are removed, and the files there stay as they "
                   "are.");
  return std::string();
}

}  // namespace

void finishPlacements(const std::string& folder, TidyReport& report) {
  // The caller holds the folder's lock, so every journal here is one of a
  // run that has stopped (or of an earlier placement of this process that
  // failed after its commit), whatever its process number.
  for (const std::string& name : hiddenFiles(folder, ".placement")) {
    const std::string journal = inFolder(folder, name);
    const std::string text = smallFileText(journal, 1 << 20);
    std::vector<Entry> entries;
    int version = 0;
    const bool readable = parseJournal(text, &entries, &version);
    const std::string linked = readable ? linkedFolder(folder, entries) : std::string();
    if (!linked.empty()) {
      report.problem = "The journal '" + journal + "' of a stopped run names files in '" + linked +
                       "', which is not a folder of its own (a link or a file). Check the final "
                       "files and remove the journal, or choose another output folder.";
      return;
    }
    if (!readable) {
      report.problem = "The journal '" + journal +
                       "' of a stopped run that was putting its final files in place cannot be "
                       "read. Check the final files in '" + folder +
                       "' and remove the journal, or choose another output folder.";
      return;
    }
    if (version < 3) {
      report.problem = finishEarlierJournal(folder, journal, entries, report);
      if (!report.problem.empty()) return;
      continue;
    }
    report.problem = rollForward(folder, journal, entries);
    if (!report.problem.empty()) return;
    report.done.push_back("A stopped run had committed its final files in '" + folder + "' (" +
                          nameList(entries) + "); its placement is now finished.");
  }
}

namespace {

// The record of temporaries: its head line, then one line per name, entered
// before the file exists ("- <name>") and again with the file's inode once
// it is made ("<inode> <name>"). Records of earlier versions hold only the
// second kind.
const char kRecordHead[] = "qarv temporaries 2";
const char kRecordHeadInodesOnly[] = "qarv temporaries 1";
const char kRecordEnding[] = ".record";

std::string recordPath(const std::string& folder, const std::string& token) {
  return inFolder(folder, ".qarv-temporaries." + token + ".0" + kRecordEnding);
}

// The records of this process, by folder: the file open for appending and
// the temporary names in that folder that are still there. Never
// destroyed, as the record of written files: a static's destructor may
// still commit a file after main.
struct FolderRecord {
  std::string token;
  int fd = -1;
  std::set<std::string> live;
  std::set<std::string> left;  // names whose removal failed
  bool empty() const { return live.empty() && left.empty(); }
};

std::mutex& recordGuard() {
  static std::mutex* const guard = new std::mutex;
  return *guard;
}

std::map<std::string, FolderRecord>& folderRecords() {
  static std::map<std::string, FolderRecord>* const records = new std::map<std::string, FolderRecord>;
  return *records;
}

// Closes and removes the record once it names nothing that is still there.
void closeIfDone(std::map<std::string, FolderRecord>::iterator found) {
  FolderRecord& record = found->second;
  if (!record.empty()) return;
  if (record.fd >= 0) {
    ::close(record.fd);
    ::unlink(recordPath(found->first, record.token).c_str());
  }
  folderRecords().erase(found);
}


}  // namespace

int recordTemporary(const std::string& path, unsigned long long inode) {
  const int hooked = hookFor("enter a temporary");
  if (hooked != 0) return hooked;
  const std::string folder = folderOf(path);
  const std::string token = runToken();
  const int savedErrno = errno;
  std::lock_guard<std::mutex> lock(recordGuard());
  FolderRecord& record = folderRecords()[folder];
  if (record.token != token) record = FolderRecord();  // a record of the parent of a fork
  record.token = token;
  int error = 0;
  if (record.fd < 0) {
    // A record killed before its head line is whole is empty or holds part
    // of it: the next run removes it as well.
    record.fd = ::open(recordPath(folder, token).c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st;
    if (record.fd < 0)
      error = errno;
    else if (::fstat(record.fd, &st) == 0 && st.st_size == 0 &&
             !writeAll(record.fd, std::string(kRecordHead) + "\n"))
      error = errno;
  }
  // Without its entry no temporary is made: nothing a run leaves is unnamed.
  if (error == 0 &&
      !writeAll(record.fd, (inode == 0 ? std::string("-") : std::to_string(inode)) + " " +
                               nameOf(path) + "\n"))
    error = errno != 0 ? errno : EIO;
  if (error == 0) {
    record.live.insert(nameOf(path));
    record.left.erase(nameOf(path));
  }
  closeIfDone(folderRecords().find(folder));
  errno = savedErrno;
  return error;
}

void forgetTemporary(const std::string& path) {
  const std::string folder = folderOf(path);
  const int savedErrno = errno;
  std::lock_guard<std::mutex> lock(recordGuard());
  auto found = folderRecords().find(folder);
  if (found == folderRecords().end() || found->second.token != runToken()) {
    errno = savedErrno;
    return;
  }
  found->second.live.erase(nameOf(path));
  found->second.left.erase(nameOf(path));
  closeIfDone(found);
  errno = savedErrno;
}

void keepTemporaryLeft(const std::string& path) {
  std::lock_guard<std::mutex> lock(recordGuard());
  auto found = folderRecords().find(folderOf(path));
  if (found == folderRecords().end() || found->second.token != runToken()) return;
  found->second.live.erase(nameOf(path));
  found->second.left.insert(nameOf(path));
}

std::vector<std::string> temporariesLeft() {
  std::vector<std::string> left;
  std::lock_guard<std::mutex> lock(recordGuard());
  for (const auto& folder : folderRecords()) {
    if (folder.second.token != runToken()) continue;
    for (const std::string& name : folder.second.left) {
      const std::string path = inFolder(folder.first, name);
      if (exists(path)) left.push_back(path);
    }
  }
  return left;
}

void removeStaleTemporaries(const std::string& folder, TidyReport& report) {
  std::vector<std::string> stuck;
  int firstError = 0;
  // This process's own temporaries whose removal failed in an earlier run
  // of it (the desktop program runs many): tried again.
  std::vector<std::string> ownLeft;
  {
    std::lock_guard<std::mutex> lock(recordGuard());
    auto found = folderRecords().find(folder);
    if (found != folderRecords().end() && found->second.token == runToken())
      ownLeft.assign(found->second.left.begin(), found->second.left.end());
  }
  for (const std::string& name : ownLeft) {
    const std::string path = inFolder(folder, name);
    const int error = removeFile("remove a stale temporary file", path);
    if (error == 0) {
      forgetTemporary(path);
      report.done.push_back("Removed the temporary file '" + path + "' that a stopped run left.");
    } else {
      stuck.push_back(path);
      if (firstError == 0) firstError = error;
    }
  }
  for (const std::string& name : hiddenFiles(folder, kRecordEnding)) {
    std::string token;
    if (!hiddenNameToken(name, kRecordEnding, &token) || name != nameOf(recordPath(folder, token)))
      continue;
    // The folder's lock makes every other record one of a run that has
    // stopped; this process's own records hold its live files.
    if (token == runToken()) continue;
    const std::string path = inFolder(folder, name);
    const std::string text = smallFileText(path, 1 << 24);
    std::istringstream in(text);
    std::string line;
    const bool head = std::getline(in, line) && !in.eof() &&
                      (line == kRecordHead || line == kRecordHeadInodesOnly);
    // A record killed before its head line was whole.
    const bool cutShort = !head && text.size() < sizeof kRecordHead &&
                          std::string(kRecordHead).compare(0, text.size(), text) == 0;
    if (!head && !cutShort) continue;  // not a record of ours
    // Per name: the inode entered for it, or 0 when it was entered only
    // before it was made (killed before its file was, or right after).
    std::map<std::string, unsigned long long> named;
    while (head && std::getline(in, line)) {
      const size_t blank = line.find(' ');
      if (blank == std::string::npos || in.eof()) continue;  // a line cut short by the kill
      const std::string temp = line.substr(blank + 1);
      std::string owner;
      // Only a hidden temporary name of that run.
      if (!plainName(temp) || !hiddenNameToken(temp, ".part", &owner) || owner != token) continue;
      const std::string number = line.substr(0, blank);
      if (number == "-") {
        named.emplace(temp, 0);
      } else if (digitsOnly(number, 20)) {
        named[temp] = std::stoull(number);
      }
    }
    bool complete = true;
    for (const auto& entry : named) {
      const std::string tempPath = inFolder(folder, entry.first);
      struct stat st;
      if (::lstat(tempPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The file the record names: its inode, or (entered before it was
      // made) a file the run had not yet written a byte into.
      if (entry.second != 0 ? static_cast<unsigned long long>(st.st_ino) != entry.second
                            : st.st_size != 0)
        continue;
      const int error = removeFile("remove a stale temporary file", tempPath);
      if (error == 0) {
        report.done.push_back("Removed the temporary file '" + tempPath +
                              "' that a stopped run left.");
        continue;
      }
      complete = false;
      stuck.push_back(tempPath);
      if (firstError == 0) firstError = error;
    }
    if (!complete) {
      stuck.push_back(path);
      continue;
    }
    const int error = removeFile("remove a stale record", path);
    if (error != 0) {
      stuck.push_back(path);
      if (firstError == 0) firstError = error;
    } else if (cutShort) {
      report.done.push_back("Removed the temporary file '" + path + "' that a stopped run left.");
    }
  }
  if (!stuck.empty() && report.problem.empty())
    report.problem = "The hidden files " + quotedList(stuck) + " that a stopped run left in '" +
                     folder + "' could not be removed (" + std::strerror(firstError) +
                     "). Remove them, or choose another output folder.";
}

void setStepHook(StepHook hook) {
  g_Step.store(0);
  g_Hook.store(hook);
}

}  // namespace FilePlacement
