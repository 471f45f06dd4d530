#include "common/FilePlacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// One file of a placement: its folder relative to the journal's ("" for
// that folder itself) and its names within its folder.
struct Entry {
  std::string folder;
  std::string finalName, tempName, backupName;
  bool earlier = false;  // an earlier file had the final name
  unsigned long long device = 0, inode = 0;  // the new file
};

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

// Version 1 journals (one folder) are still read: a run of an earlier
// build may have left one.
const char kJournalHead[] = "qarv placement journal 2";
const char kJournalHeadOneFolder[] = "qarv placement journal 1";

std::string journalText(const std::vector<Entry>& entries) {
  std::ostringstream out;
  out << kJournalHead << "\n" << entries.size() << "\n";
  for (const Entry& e : entries) {
    out << (e.earlier ? 1 : 0) << " " << e.device << " " << e.inode << "\n";
    for (const std::string* name : {&e.folder, &e.finalName, &e.tempName, &e.backupName})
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

// A journal of this program: its entries, each name a plain name in its
// folder, each folder one below the journal's, and the temporary and backup
// names hidden ".part" names.
bool parseJournal(const std::string& text, std::vector<Entry>* entries) {
  std::istringstream in(text);
  std::string head;
  size_t count = 0;
  if (!std::getline(in, head) || (head != kJournalHead && head != kJournalHeadOneFolder) ||
      !(in >> count) || count == 0 || count > 64)
    return false;
  const bool folders = head == kJournalHead;
  const auto hidden = [](const std::string& n) {
    return n.size() > 6 && n[0] == '.' && n.compare(n.size() - 5, 5, ".part") == 0;
  };
  for (size_t k = 0; k < count; ++k) {
    Entry e;
    int earlier = 0;
    if (!(in >> earlier >> e.device >> e.inode) || in.get() != '\n') return false;
    e.earlier = earlier != 0;
    if ((folders && !readFolder(in, &e.folder)) || !readName(in, &e.finalName) ||
        !readName(in, &e.tempName) || !readName(in, &e.backupName) || !hidden(e.tempName) ||
        !hidden(e.backupName))
      return false;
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

// Writes the journal under a hidden temporary name, syncs it, renames it
// into place and syncs the folder: 0, or the error (and no journal).
int writeJournal(const std::string& folder, const std::vector<Entry>& entries,
                 std::string* journalPath) {
  const std::string text = journalText(entries);
  const std::string temp = hiddenName(folder, entries.front().finalName);
  const std::string journal = hiddenName(folder, entries.front().finalName, ".placement");
  int fd = -1;
  int error = step("write the journal", [&] {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0) recordTemporary(temp, static_cast<unsigned long long>(st.st_ino));
    return writeAll(fd, text) ? 0 : -1;
  });
  if (error == 0) error = step("sync the journal", [&] { return ::fsync(fd); });
  if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = step("name the journal", [&] {
    return ::rename(temp.c_str(), journal.c_str());
  });
  if (error == 0) forgetTemporary(temp);
  if (error == 0) error = syncFolder(folder);
  if (error != 0) {
    ::unlink(temp.c_str());
    forgetTemporary(temp);
    ::unlink(journal.c_str());
    return error;
  }
  *journalPath = journal;
  return 0;
}

// Puts every earlier file back and removes every new one that reached its
// final name; then the journal and the temporary names go. Safe to repeat
// after a kill at any point: 0, or the error (the journal then stays).
int undo(const std::string& home, const std::vector<Entry>& entries,
         const std::string& journalPath) {
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const std::string final = pathOf(home, *e, e->finalName);
    const std::string backup = pathOf(home, *e, e->backupName);
    int error = 0;
    if (e->earlier) {
      if (exists(backup)) {
        error = step("put the earlier file back", [&] {
          return ::rename(backup.c_str(), final.c_str());
        });
        // A backup that is a second link of the final name stays after the
        // rename (one file under two names): drop the extra name.
        if (error == 0 && exists(backup))
          error = step("remove the backup", [&] { return ::unlink(backup.c_str()); });
      }
    } else if (isNew(home, *e)) {
      error = step("remove the new file", [&] { return ::unlink(final.c_str()); });
    }
    if (error != 0) return error;
  }
  int error = syncFolders(home, entries);
  if (error == 0 && !journalPath.empty())
    error = step("remove the journal", [&] { return ::unlink(journalPath.c_str()); });
  if (error != 0) return error;
  syncFolders(home, entries);
  // A temporary name still there holds the new file (never another one).
  for (const Entry& e : entries) {
    const std::string temp = pathOf(home, e, e.tempName);
    if (sameIdentity(temp, e.device, e.inode)) ::unlink(temp.c_str());
    forgetTemporary(temp);
  }
  return 0;
}

// Every new file is in place: the backups go, then the journal (which stays
// for the next run while a backup is left). The hidden files that could not
// be removed go to *left.
void finish(const std::string& home, const std::vector<Entry>& entries,
            const std::string& journalPath, std::vector<std::string>* left) {
  int error = 0;
  for (const Entry& e : entries) {
    const std::string backup = pathOf(home, e, e.backupName);
    if (!exists(backup)) continue;
    if (error == 0) error = step("remove the backup", [&] { return ::unlink(backup.c_str()); });
    if (error != 0 && left != nullptr) left->push_back(backup);
  }
  if (error == 0) error = step("remove the journal", [&] { return ::unlink(journalPath.c_str()); });
  if (error != 0 && left != nullptr) left->push_back(journalPath);
  if (error == 0) syncFolders(home, entries);
}

std::string nameList(const std::vector<Entry>& entries) {
  std::string list;
  for (const Entry& e : entries)
    list += (list.empty() ? "" : ", ") + (e.folder.empty() ? e.finalName : e.folder + "/" + e.finalName);
  return list;
}

// A hidden ".<name>.<pid>.<n><ending>" of this program: the process id.
bool hiddenNameProcess(const std::string& name, const std::string& ending, long* pid) {
  if (name.size() < ending.size() + 6 || name[0] != '.' ||
      name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
    return false;
  const std::string stem = name.substr(0, name.size() - ending.size());
  const size_t counterDot = stem.rfind('.');
  if (counterDot == std::string::npos || counterDot == 0) return false;
  const size_t pidDot = stem.rfind('.', counterDot - 1);
  if (pidDot == std::string::npos || pidDot < 2) return false;
  const std::string counter = stem.substr(counterDot + 1);
  const std::string process = stem.substr(pidDot + 1, counterDot - pidDot - 1);
  const auto digits = [](const std::string& s) {
    return !s.empty() && s.size() < 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(counter) || !digits(process)) return false;
  *pid = std::stol(process);
  return *pid > 0;
}

// The names in folder with the given ending that are regular files, sorted.
std::vector<std::string> hiddenFiles(const std::string& folder, const std::string& ending) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    long pid = 0;
    struct stat st;
    if (hiddenNameProcess(name, ending, &pid) &&
        ::lstat(inFolder(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

long nameLimit(const std::string& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? limit : 255;
}

std::string hiddenName(const std::string& folder, const std::string& name,
                       const std::string& ending) {
  static std::atomic<unsigned long> counter{0};
  const std::string suffix = "." + std::to_string(::getpid()) + "." +
                             std::to_string(counter.fetch_add(1)) + ending;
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
    recordTemporary(temp, static_cast<unsigned long long>(st.st_ino));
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

int placeFilesTogether(std::vector<NewFile>& files, bool* stuck,
                       std::vector<std::string>* leftBehind) {
  if (stuck != nullptr) *stuck = false;
  if (files.empty()) return 0;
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
    e.earlier = exists(file.finalPath);
    e.backupName = nameOf(hiddenName(folderOf(file.finalPath), e.finalName));
    entries.push_back(e);
  }
  const auto dropTemporaries = [&files] {
    for (NewFile& file : files) {
      if (file.tempPath.empty()) continue;
      ::unlink(file.tempPath.c_str());
      forgetTemporary(file.tempPath);
    }
  };
  if (error == 0) error = syncFolders(home, entries);
  std::string journal;
  if (error == 0) error = writeJournal(home, entries, &journal);
  if (error != 0) {
    dropTemporaries();
    return error;
  }

  // The earlier files keep a second name until the new set is in place.
  for (const Entry& e : entries) {
    if (error != 0 || !e.earlier) continue;
    const std::string final = pathOf(home, e, e.finalName);
    const std::string backup = pathOf(home, e, e.backupName);
    error = step("keep the earlier file", [&] {
      if (::linkat(AT_FDCWD, final.c_str(), AT_FDCWD, backup.c_str(), 0) == 0) return 0;
      if (errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != ENOSYS) return -1;
      return ::rename(final.c_str(), backup.c_str());  // no hard links here
    });
  }
  if (error == 0) error = syncFolders(home, entries);
  for (const Entry& e : entries) {
    if (error != 0) break;
    const std::string temp = pathOf(home, e, e.tempName);
    const std::string final = pathOf(home, e, e.finalName);
    error = step("rename the new file", [&] { return ::rename(temp.c_str(), final.c_str()); });
    if (error == 0) forgetTemporary(temp);
  }
  if (error == 0) error = syncFolders(home, entries);
  if (error == 0) {
    finish(home, entries, journal, leftBehind);
    return 0;
  }
  if (undo(home, entries, journal) != 0 && stuck != nullptr) *stuck = true;
  return error;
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

// A process other than this one that is still running (or that the system
// does not let us ask about).
bool otherProcessRuns(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

void finishPlacements(const std::string& folder, TidyReport& report) {
  for (const std::string& name : hiddenFiles(folder, ".placement")) {
    // A placement still under way in another process is left to it.
    long pid = 0;
    if (hiddenNameProcess(name, ".placement", &pid) && otherProcessRuns(pid)) continue;
    const std::string journal = inFolder(folder, name);
    const std::string text = smallFileText(journal, 1 << 20);
    std::vector<Entry> entries;
    const bool readable = parseJournal(text, &entries);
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
    const bool allNew = std::all_of(entries.begin(), entries.end(),
                                    [&](const Entry& e) { return isNew(folder, e); });
    if (allNew) {
      finish(folder, entries, journal, nullptr);
      report.done.push_back("A stopped run had put all of its final files in place in '" + folder +
                            "' (" + nameList(entries) + "); its placement is now finished.");
      continue;
    }
    const int error = undo(folder, entries, journal);
    if (error != 0) {
      report.problem = "A stopped run was putting its final files in place in '" + folder + "' (" +
                       nameList(entries) + "), and the earlier files cannot be put back: " +
                       std::strerror(error) + ".";
      return;
    }
    report.done.push_back("A stopped run was putting its final files in place in '" + folder +
                          "' (" + nameList(entries) +
                          "); that placement is undone and the earlier files are back.");
  }
}

namespace {

const char kRecordHead[] = "qarv temporaries 1";
const char kRecordEnding[] = ".record";

std::string recordPath(const std::string& folder, long pid) {
  return inFolder(folder, ".qarv-temporaries." + std::to_string(pid) + ".0" + kRecordEnding);
}

// The records of this process, by folder: the file open for appending and
// the temporary names in that folder that are still there. Never
// destroyed, as the record of written files: a static's destructor may
// still commit a file after main.
struct FolderRecord {
  long pid = 0;
  int fd = -1;
  std::set<std::string> live;
};

std::mutex& recordGuard() {
  static std::mutex* const guard = new std::mutex;
  return *guard;
}

std::map<std::string, FolderRecord>& folderRecords() {
  static std::map<std::string, FolderRecord>* const records = new std::map<std::string, FolderRecord>;
  return *records;
}

}  // namespace

void recordTemporary(const std::string& path, unsigned long long inode) {
  const std::string folder = folderOf(path);
  const long pid = static_cast<long>(::getpid());
  const int savedErrno = errno;
  std::lock_guard<std::mutex> lock(recordGuard());
  FolderRecord& record = folderRecords()[folder];
  if (record.pid != pid) record = FolderRecord();  // a record of the parent of a fork
  record.pid = pid;
  if (record.fd < 0) {
    record.fd = ::open(recordPath(folder, pid).c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (record.fd >= 0) {
      struct stat st;
      if (::fstat(record.fd, &st) == 0 && st.st_size == 0)
        writeAll(record.fd, std::string(kRecordHead) + "\n");
    }
  }
  // Without a record the temporary is only unnamed for the next run: it
  // stays, never a user's file goes.
  if (record.fd >= 0) writeAll(record.fd, std::to_string(inode) + " " + nameOf(path) + "\n");
  record.live.insert(nameOf(path));
  errno = savedErrno;
}

void forgetTemporary(const std::string& path) {
  const std::string folder = folderOf(path);
  const int savedErrno = errno;
  std::lock_guard<std::mutex> lock(recordGuard());
  auto found = folderRecords().find(folder);
  if (found == folderRecords().end() || found->second.pid != static_cast<long>(::getpid())) {
    errno = savedErrno;
    return;
  }
  FolderRecord& record = found->second;
  record.live.erase(nameOf(path));
  if (record.live.empty()) {
    if (record.fd >= 0) {
      ::close(record.fd);
      ::unlink(recordPath(folder, record.pid).c_str());
    }
    folderRecords().erase(found);
  }
  errno = savedErrno;
}

void removeStaleTemporaries(const std::string& folder, TidyReport& report) {
  for (const std::string& name : hiddenFiles(folder, kRecordEnding)) {
    long pid = 0;
    if (!hiddenNameProcess(name, kRecordEnding, &pid) ||
        name != nameOf(recordPath(folder, pid)))
      continue;
    // A writer still running keeps its files, this process included.
    if (pid == static_cast<long>(::getpid()) || otherProcessRuns(pid)) continue;
    const std::string path = inFolder(folder, name);
    std::istringstream in(smallFileText(path, 1 << 24));
    std::string line;
    if (!std::getline(in, line) || line != kRecordHead) continue;  // not a record of ours
    bool complete = true;
    while (std::getline(in, line)) {
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;  // a line cut short by the kill
      const std::string temp = line.substr(blank + 1);
      long owner = 0;
      // Only a hidden temporary name of that process, holding that file.
      if (!plainName(temp) || !hiddenNameProcess(temp, ".part", &owner) || owner != pid) continue;
      const std::string tempPath = inFolder(folder, temp);
      struct stat st;
      if (::lstat(tempPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          std::to_string(static_cast<unsigned long long>(st.st_ino)) != line.substr(0, blank))
        continue;
      if (step("remove a stale temporary file", [&] { return ::unlink(tempPath.c_str()); }) == 0)
        report.done.push_back("Removed the temporary file '" + tempPath +
                              "' that a stopped run left.");
      else
        complete = false;
    }
    if (complete) ::unlink(path.c_str());
  }
}

void setStepHook(StepHook hook) {
  g_Step.store(0);
  g_Hook.store(hook);
}

}  // namespace FilePlacement
