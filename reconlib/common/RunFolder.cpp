/*
 * Lets a run share its output folder safely: an exclusive flock on the folder's descriptor keeps a
 * second run out, prepare makes level folders and records which ones this run created, and
 * removeListed deletes only files this process wrote and folders the run created. sameFile and
 * levelFolderLinkProblem compare and check paths with stat and lstat, and removeFoldersLeftEmpty
 * undoes folder creation after a failure. A folder counts as created only when prepare made it
 * before removeListed runs.
 */
#include "common/RunFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/AtomicFile.h"
#include "common/Observer.h"
#include "common/TyqFileSystem.h"

RunFolderLock::~RunFolderLock() {
  release();
}

std::string RunFolderLock::acquire(const std::string& folder) {
  // Drops any lock this object already holds, so one object never keeps two folders locked.
  release();
  // O_DIRECTORY makes the open fail unless the path is a folder; O_CLOEXEC keeps child processes
  // from inheriting the descriptor and with it the lock.
  m_Fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_Fd < 0) return "Could not open the output folder '" + folder + "' to lock it.";
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
  if (::flock(m_Fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before release, whose close could overwrite it.
    const bool held = errno == EWOULDBLOCK;
    release();
    if (held) {
      return "Another run is writing into the output folder '" + folder +
             "'. Wait until it has finished or choose another output folder.";
    }
    return "Could not lock the output folder '" + folder + "'.";
  }
  return std::string();
}

void RunFolderLock::release() {
  if (m_Fd >= 0) ::close(m_Fd);  // closing drops the lock
  m_Fd = -1;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // An empty or missing path yields false, never a match.
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string levelFolderLinkProblem(const std::string& folder) {
  struct stat st;
  // lstat examines the link itself; a missing path or anything that is not a link gives "".
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
  return "The level folder '" + folder +
         "' is a symbolic link. A run writes and removes files only in folders of its own: "
         "remove the link or choose another output folder.";
}

void removeFoldersLeftEmpty(const std::vector<std::string>& made) {
  // Walked in reverse so inner folders are removed before the folders holding them.
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    struct stat st;
    // rmdir removes only an empty folder; a link of that name is not ours.
    if (::lstat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(folder->c_str());
  }
}

std::string RunFolders::prepare(const std::string& folder) {
  const std::string cannotCreate = "Could not create path: " + folder + "\n";
  struct stat st;
  // The path is missing: it is created with its parents, and each folder made is appended to
  // m_Made.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (!TYQ_FILESYSTEM_BASE_CLASS::makeDirectory(folder, true, &m_Made)) return cannotCreate;
    // Only the requested folder enters m_Created; parents made along the way are listed in m_Made
    // but are not treated as created by removeListed.
    m_Created.insert(folder);
    // Checked again so the type tests below see the new folder.
    if (::lstat(folder.c_str(), &st) != 0) return cannotCreate;
  }
  // A link is refused even when it points to a folder.
  if (S_ISLNK(st.st_mode)) return levelFolderLinkProblem(folder);
  // An existing non-folder, such as a plain file, gets the same message as a failed creation.
  if (!S_ISDIR(st.st_mode)) return cannotCreate;
  return std::string();
}

void RunFolders::removeListed(const std::vector<std::string>& entries,
                              bool announceRemovals) const {
  for (const std::string& entry : entries) {
    struct stat st;
    // lstat so a link is judged as itself, not by its target.
    if (::lstat(entry.c_str(), &st) != 0) continue;  // never written, or gone already
    if (S_ISDIR(st.st_mode)) {
      // A folder that existed before prepare stays, even when it is empty.
      if (m_Created.count(entry) == 0) {
        tyqPrintLine("Keeping '" + entry + "': the folder was there before this run.");
        continue;
      }
      if (announceRemovals) tyqPrintLine("Removing: " + entry);
      // Cleared so the code printed on failure is not a stale value.
      errno = 0;
      if (!TYQ_FILESYSTEM_BASE_CLASS::removeDirectory(entry)) {
        const int error = errno;
        tyqPrintLine(std::to_string(error) + " - Could NOT remove Directory: " + entry);
        // Prints the entries the folder still holds, each indented.
        for (const std::string& name : TYQ_FILESYSTEM_BASE_CLASS::listEntries(entry)) {
          tyqPrintLine("   " + name);
        }
      }
    } else if (WrittenFiles::isOurs(entry)) {
      if (announceRemovals) tyqPrintLine("Removing: " + entry);
      ::unlink(entry.c_str());
    } else {
      tyqPrintLine("Keeping '" + entry + "': this run did not write it.");
    }
  }
}
