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
    if (fd < 0) return -1;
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

// One file of a placement, its names within the folder.
struct Entry {
  std::string finalName, tempName, backupName;
  bool earlier = false;  // an earlier file had the final name
  unsigned long long device = 0, inode = 0;  // the new file
};

bool isNew(const std::string& folder, const Entry& e) {
  struct stat st;
  return ::lstat(inFolder(folder, e.finalName).c_str(), &st) == 0 &&
         static_cast<unsigned long long>(st.st_dev) == e.device &&
         static_cast<unsigned long long>(st.st_ino) == e.inode;
}

const char kJournalHead[] = "qarv placement journal 1";

std::string journalText(const std::vector<Entry>& entries) {
  std::ostringstream out;
  out << kJournalHead << "\n" << entries.size() << "\n";
  for (const Entry& e : entries) {
    out << (e.earlier ? 1 : 0) << " " << e.device << " " << e.inode << "\n";
    for (const std::string* name : {&e.finalName, &e.tempName, &e.backupName})
      out << name->size() << ":" << *name << "\n";
  }
  out << "end\n";
  return out.str();
}

bool readName(std::istream& in, std::string* name) {
  size_t size = 0;
  char colon = 0;
  if (!(in >> size >> colon) || colon != ':' || size == 0 || size > 4096) return false;
  name->assign(size, '\0');
  if (!in.read(&(*name)[0], static_cast<std::streamsize>(size)) || in.get() != '\n') return false;
  return name->find('/') == std::string::npos && *name != "." && *name != "..";
}

// A journal of this program: its entries, each name a plain name in the
// folder and the temporary and backup names hidden ".part" names.
bool parseJournal(const std::string& text, std::vector<Entry>* entries) {
  std::istringstream in(text);
  std::string head;
  size_t count = 0;
  if (!std::getline(in, head) || head != kJournalHead || !(in >> count) || count == 0 ||
      count > 64)
    return false;
  const auto hidden = [](const std::string& n) {
    return n.size() > 6 && n[0] == '.' && n.compare(n.size() - 5, 5, ".part") == 0;
  };
  for (size_t k = 0; k < count; ++k) {
    Entry e;
    int earlier = 0;
    if (!(in >> earlier >> e.device >> e.inode) || in.get() != '\n') return false;
    e.earlier = earlier != 0;
    if (!readName(in, &e.finalName) || !readName(in, &e.tempName) ||
        !readName(in, &e.backupName) || !hidden(e.tempName) || !hidden(e.backupName))
      return false;
    entries->push_back(e);
  }
  std::string end;
  return (in >> end) && end == "end";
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
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        return -1;
      }
      done += static_cast<size_t>(n);
    }
    return 0;
  });
  if (error == 0) error = step("sync the journal", [&] { return ::fsync(fd); });
  if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) error = step("name the journal", [&] {
    return ::rename(temp.c_str(), journal.c_str());
  });
  if (error == 0) error = syncFolder(folder);
  if (error != 0) {
    ::unlink(temp.c_str());
    ::unlink(journal.c_str());
    return error;
  }
  *journalPath = journal;
  return 0;
}

// Puts every earlier file back and removes every new one that reached its
// final name; then the journal and the temporary names go. Safe to repeat
// after a kill at any point: 0, or the error (the journal then stays).
int undo(const std::string& folder, const std::vector<Entry>& entries,
         const std::string& journalPath) {
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const std::string final = inFolder(folder, e->finalName);
    const std::string backup = inFolder(folder, e->backupName);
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
    } else if (isNew(folder, *e)) {
      error = step("remove the new file", [&] { return ::unlink(final.c_str()); });
    }
    if (error != 0) return error;
  }
  int error = syncFolder(folder);
  if (error == 0 && !journalPath.empty())
    error = step("remove the journal", [&] { return ::unlink(journalPath.c_str()); });
  if (error != 0) return error;
  syncFolder(folder);
  for (const Entry& e : entries) ::unlink(inFolder(folder, e.tempName).c_str());
  return 0;
}

// Every new file is in place: the backups go, then the journal (which stays
// for the next run while a backup is left).
void finish(const std::string& folder, const std::vector<Entry>& entries,
            const std::string& journalPath) {
  int error = 0;
  for (const Entry& e : entries) {
    const std::string backup = inFolder(folder, e.backupName);
    if (error == 0 && exists(backup))
      error = step("remove the backup", [&] { return ::unlink(backup.c_str()); });
  }
  if (error == 0) error = step("remove the journal", [&] { return ::unlink(journalPath.c_str()); });
  if (error == 0) syncFolder(folder);
}

std::string nameList(const std::vector<Entry>& entries) {
  std::string list;
  for (const Entry& e : entries) list += (list.empty() ? "" : ", ") + e.finalName;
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
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = hiddenName(folderOf(finalPath), nameOf(finalPath));
    const int error = step("name the new file", [&] {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
    });
    if (error == 0) {
      *tempPath = temp;
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int placeFilesTogether(std::vector<NewFile>& files, bool* stuck) {
  if (stuck != nullptr) *stuck = false;
  if (files.empty()) return 0;
  const std::string folder = folderOf(files.front().finalPath);
  int error = 0;
  std::vector<Entry> entries;
  for (NewFile& file : files) {
    Entry e;
    e.finalName = nameOf(file.finalPath);
    struct stat st;
    if (error == 0 && folderOf(file.finalPath) != folder) error = EXDEV;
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
    e.backupName = nameOf(hiddenName(folder, e.finalName));
    entries.push_back(e);
  }
  const auto dropTemporaries = [&files] {
    for (NewFile& file : files)
      if (!file.tempPath.empty()) ::unlink(file.tempPath.c_str());
  };
  if (error == 0) error = syncFolder(folder);
  std::string journal;
  if (error == 0) error = writeJournal(folder, entries, &journal);
  if (error != 0) {
    dropTemporaries();
    return error;
  }

  // The earlier files keep a second name until the new set is in place.
  for (const Entry& e : entries) {
    if (error != 0 || !e.earlier) continue;
    const std::string final = inFolder(folder, e.finalName);
    const std::string backup = inFolder(folder, e.backupName);
    error = step("keep the earlier file", [&] {
      if (::linkat(AT_FDCWD, final.c_str(), AT_FDCWD, backup.c_str(), 0) == 0) return 0;
      if (errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != ENOSYS) return -1;
      return ::rename(final.c_str(), backup.c_str());  // no hard links here
    });
  }
  if (error == 0) error = syncFolder(folder);
  for (const Entry& e : entries) {
    if (error != 0) break;
    const std::string temp = inFolder(folder, e.tempName);
    const std::string final = inFolder(folder, e.finalName);
    error = step("rename the new file", [&] { return ::rename(temp.c_str(), final.c_str()); });
  }
  if (error == 0) error = syncFolder(folder);
  if (error == 0) {
    finish(folder, entries, journal);
    return 0;
  }
  if (undo(folder, entries, journal) != 0 && stuck != nullptr) *stuck = true;
  return error;
}

namespace {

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
    std::string text;
    {
      const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      char buffer[4096];
      ssize_t n = 0;
      while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1 << 20))
        text.append(buffer, static_cast<size_t>(n));
      if (fd >= 0) ::close(fd);
    }
    std::vector<Entry> entries;
    if (!parseJournal(text, &entries)) {
      report.problem = "The journal '" + journal +
                       "' of a stopped run that was putting its final files in place cannot be "
                       "read. Check the final files in '" + folder +
                       "' and remove the journal, or choose another output folder.";
      return;
    }
    const bool allNew = std::all_of(entries.begin(), entries.end(),
                                    [&](const Entry& e) { return isNew(folder, e); });
    if (allNew) {
      finish(folder, entries, journal);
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

void removeStaleTemporaries(const std::string& folder, TidyReport& report) {
  for (const std::string& name : hiddenFiles(folder, ".part")) {
    long pid = 0;
    hiddenNameProcess(name, ".part", &pid);
    // A writer still running keeps its file, this process included.
    if (pid == static_cast<long>(::getpid()) || otherProcessRuns(pid)) continue;
    const std::string path = inFolder(folder, name);
    if (step("remove a stale temporary file", [&] { return ::unlink(path.c_str()); }) == 0)
      report.done.push_back("Removed the temporary file '" + path + "' that a stopped run left.");
  }
}

void setStepHook(StepHook hook) {
  g_Step.store(0);
  g_Hook.store(hook);
}

}  // namespace FilePlacement
