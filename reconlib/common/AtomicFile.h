#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A file that appears under its name only once it is complete. The bytes go
// to a file without a name in the folder of the final name (or, where the
// file system has no such files, to a hidden temporary name there); commit
// flushes them to the disk, closes the file and renames it over the final
// name in one step. Until then an earlier file of that name stays as it was;
// a failed write, a failed close, or an object that goes away uncommitted
// leaves no trace, and a process killed on the way leaves at most a hidden
// ".<name>.<token>.<n>.part" file, entered in the process's record of
// temporaries before it was made, which the next run into the folder removes
// (FilePlacement::removeStaleTemporaries). Nothing is written through a
// symbolic link: the rename replaces a link of the final name instead of
// following it.
//
// Every write is checked; the first failure is kept (error, errorText) and
// makes commit fail.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& finalPath);
  ~AtomicFile();  // discards a file that was not committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the file that will become finalPath. False when the folder does
  // not exist or cannot be written, or when finalPath names something other
  // than a regular file or a link (a folder, a device).
  bool open();
  bool isOpen() const { return m_Fd >= 0; }
  // Writes all bytes or fails.
  bool write(const void* buffer, size_t count);
  // origin is SEEK_SET or SEEK_CUR; returns the new absolute position or -1.
  int64_t seek(int64_t offset, int origin);
  // A buffered stream on the file, for writers that print; the object keeps
  // owning it. Mixing it with write() is not supported.
  FILE* stream();
  // Flushes, syncs and closes the file and renames it into place. True when
  // finalPath now holds every byte written; on false the file is gone and an
  // earlier file of that name is untouched.
  bool commit();
  // Drops the file; an earlier file of the final name is untouched.
  void discard();

  const std::string& path() const { return m_FinalPath; }
  int error() const { return m_Error; }
  // The system's text for the first failure, or "" when there was none.
  std::string errorText() const;

  // For tests: called before each write with the final path; a result
  // other than 0 fails that write with that error number, as a full disk
  // (ENOSPC) would. Null: none.
  typedef int (*WriteHook)(const std::string& finalPath);
  static void setWriteHook(WriteHook hook);

 private:
  bool fail(int error);
  bool closeFile();

  std::string m_FinalPath;
  std::string m_Folder;
  std::string m_TempPath;  // the hidden name, once the file has one
  int m_Fd = -1;
  bool m_Unnamed = false;  // an O_TMPFILE file: it has no name until commit
  FILE* m_Stream = nullptr;
  int m_Error = 0;
  bool m_NotRegular = false;
};

// Files that must appear together: while a group is alive on a thread, the
// commits of AtomicFiles on that thread complete their files (still without
// a name, where the file system allows) and leave naming and renaming to
// the group. commit() then puts them all in place together (FilePlacement:
// a failure before its commit point leaves the earlier files as they were;
// one after it, or a kill, leaves a journal with which the next run into the
// folder completes the placement); a group that goes away uncommitted drops
// them, so a set of files of which one failed replaces none of the earlier
// ones. The files of a group lie in one folder and in folders below it.
class AtomicCommitGroup {
 public:
  AtomicCommitGroup();
  ~AtomicCommitGroup();
  AtomicCommitGroup(const AtomicCommitGroup&) = delete;
  AtomicCommitGroup& operator=(const AtomicCommitGroup&) = delete;

  // True when every held file is now in place. On false the earlier files
  // are as they were, unless committedForNextRun(): then the new files were
  // committed (complete on the disk, the journal written) but not all put
  // in place, and the next run into the folder completes that. Ends the
  // group's hold on the thread either way.
  bool commit();
  bool committedForNextRun() const { return m_Committed; }
  // The system's text for the failed rename, or "".
  std::string errorText() const;
  // The hidden files the commit leaves (the journal and new files not yet
  // in place, or a journal or new file that could not be removed), which
  // the next run into the folder completes or removes.
  const std::vector<std::string>& leftBehind() const { return m_LeftBehind; }

  // While one lives, the thread's commits go their own way again (each
  // file in place at once), as outside any group; the group holds on after.
  class Outside {
   public:
    Outside();
    ~Outside();
    Outside(const Outside&) = delete;
    Outside& operator=(const Outside&) = delete;

   private:
    AtomicCommitGroup* m_Held;
  };

  // Called by AtomicFile::commit: the group takes over the complete file.
  static AtomicCommitGroup* current();
  // fd: a still unnamed file, else -1 and tempPath names the closed file.
  void hold(int fd, const std::string& tempPath, const std::string& finalPath);

 private:
  void end();

  struct Held {
    int fd;
    std::string tempPath, finalPath;
  };
  std::vector<Held> m_Held;
  std::vector<std::string> m_LeftBehind;
  AtomicCommitGroup* m_Previous = nullptr;
  bool m_Active = true;
  bool m_Committed = false;
  int m_Error = 0;
};

// A file of the run that could not be written: the file that an earlier run
// left under its name would stand beside the new results as if it were one
// of them, so it is removed (a link goes, never what it points to; a folder
// or a device stays). Returns the line that says so, or "" when nothing was
// there.
std::string removeStaleFile(const std::string& path);

// The files this process has committed, by name and identity. The clean-up
// of a run removes a file only when the file now at that name is still the
// one this process wrote: never a file a user put there, never a link.
namespace WrittenFiles {
// Called by AtomicFile::commit for the file now at path.
void record(const std::string& path);
// True when path is a regular file (not a link) with the identity recorded
// for it: same device, inode, size and modification time.
bool isOurs(const std::string& path);
}  // namespace WrittenFiles
