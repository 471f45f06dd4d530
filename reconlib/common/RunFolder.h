#pragma once

#include <set>
#include <string>
#include <vector>

// What a reconstruction run needs to share its output folder with the
// user's files and with other runs without harm: one run per folder, level
// folders that are the run's own, and a clean-up that removes only what the
// run wrote.

// An advisory lock on a folder, held from acquire until the object goes (or
// the process ends, killed or not, so a dead run never blocks the next). A
// second lock on the same folder, from this process or another, is refused.
class RunFolderLock {
 public:
  RunFolderLock() = default;
  ~RunFolderLock();
  RunFolderLock(const RunFolderLock&) = delete;
  RunFolderLock& operator=(const RunFolderLock&) = delete;

  // "" once the folder is locked, else the message that says why not.
  std::string acquire(const std::string& folder);
  void release();

 private:
  int m_Fd = -1;
};

// True when both paths exist and name one file (same device and inode),
// whatever the spelling: "./", "..", symbolic or hard links.
bool sameFile(const std::string& a, const std::string& b);

// "" unless the level folder exists as a symbolic link; then the message
// that refuses it.
std::string levelFolderLinkProblem(const std::string& folder);

// Removes the folders of made (as makeDirectory lists them, outermost
// first) that are empty, innermost first: what a failed run made and never
// used. A folder that holds anything stays, and so do the folders above it.
void removeFoldersLeftEmpty(const std::vector<std::string>& made);

// The level folders of a run and the clean-up of what the run wrote there.
class RunFolders {
 public:
  // Makes the folder (and missing parents) when it is not there and checks
  // that it is a folder of its own: "" when it can be used, else the message.
  // A folder that exists as a symbolic link is refused, so the run never
  // writes into (nor removes from) a folder elsewhere.
  std::string prepare(const std::string& folder);

  // Walks the entries in order: a file is removed only when this process
  // wrote it and it is still that file (WrittenFiles), never a user's file
  // of the same name nor a link; a folder only when this run made it, and
  // only once it is empty. Files and folders that stay are named; every
  // removal is announced ("Removing: " and the entry) when announceRemovals
  // (the bright-field pipeline removes without that line).
  void removeListed(const std::vector<std::string>& entries, bool announceRemovals = true) const;

  // Every folder prepare made, outermost first.
  const std::vector<std::string>& made() const { return m_Made; }

 private:
  std::set<std::string> m_Created;
  std::vector<std::string> m_Made;
};
