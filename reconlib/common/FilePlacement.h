#pragma once

// Files that replace their earlier versions together: all of the new ones,
// or (after a failure, or after a kill once the next run has tidied the
// folder) all of the earlier ones. The files may lie in one folder and in
// folders below it (the volume files of a run and the nuisance files of its
// finest level folder): the journal lies in the uppermost folder and names
// each file's folder relative to it.
//
// A placement keeps a journal, written and flushed to the disk before the
// first final name changes:
//   1. every new file gets a hidden temporary name and its folder is synced;
//   2. the journal ".<name>.<pid>.<n>.placement" names, per file, its folder,
//      the final name, the temporary name, a backup name, whether an earlier
//      file was there and the new file's identity; it is synced, renamed
//      into place and its folder synced;
//   3. each earlier file gets its backup name as a second link (or, where the
//      file system has no hard links, is renamed to it); the folders are
//      synced;
//   4. each temporary name is renamed over its final name; the folders are
//      synced. From here the new set is in place;
//   5. the backups and the journal are removed.
// A failure in steps 1 to 4 puts every earlier file back (and removes the new
// ones) before placeFilesTogether returns. A process killed in the middle
// leaves the journal: finishPlacements, run by the next run into the folder
// under its lock, completes step 5 when every new file had reached its name
// and otherwise puts the earlier files back.
//
// Every hidden temporary name this process makes is first written, with the
// file's identity, into the process's record of temporaries in that folder
// (".qarv-temporaries.<pid>.0.record"), which goes again once the last of
// them is gone. A process killed on the way leaves its record, and the next
// run removes exactly the files the record names (removeStaleTemporaries):
// never a user's file that only looks like a temporary.

#include <cstddef>
#include <string>
#include <vector>

namespace FilePlacement {

// A hidden name beside name in folder, ".<name><suffix>", that no other
// writer of this process or of another one picks (process id and counter)
// and that fits the folder's file-name limit whenever name does: the name
// part is shortened when needed. suffix is ".part" for temporary files.
std::string hiddenName(const std::string& folder, const std::string& name,
                       const std::string& ending = ".part");
// The most characters hiddenName adds to a name (the name part shortened
// aside): the leading dot, process id, counter and ending.
const size_t kHiddenNameRoom = 48;

// The longest file name the folder takes (255 where the system cannot say).
long nameLimit(const std::string& folder);

// The folder part of a path ("." for a bare name) and the name after it.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// Gives an unnamed (O_TMPFILE) file a hidden name beside finalPath: 0, or
// the system error number. Linking cannot replace an existing file, so the
// caller then renames the hidden name over the final one.
int nameUnnamedFile(int fd, const std::string& finalPath, std::string* tempPath);

// A complete new file that is to replace finalPath: still without a name
// (fd >= 0, an O_TMPFILE file) or closed under the hidden tempPath.
struct NewFile {
  int fd = -1;
  std::string tempPath;
  std::string finalPath;
};

// Puts every file in place together. The final names lie in one folder and
// in folders below it (EXDEV otherwise). 0 when all are in place; else the
// system error number, and every earlier file is back (or, when even that
// failed, the journal stays for the next run and *stuck is set). The
// descriptors are closed and the temporary names gone either way. When the
// new set is in place but a backup or the journal cannot be removed,
// *leftBehind gets the paths of the hidden files that remain (the next run
// into the folder removes them).
int placeFilesTogether(std::vector<NewFile>& files, bool* stuck = nullptr,
                       std::vector<std::string>* leftBehind = nullptr);

// What the tidying of a folder did: one line per placement finished or
// undone and per stale temporary file removed; problem is set (and the
// folder left as it is) when a placement could be neither finished nor
// undone.
struct TidyReport {
  std::vector<std::string> done;
  std::string problem;
};

// Finishes or undoes every placement that a stopped run left in folder (a
// process no longer running, or this one). The caller holds the output
// folder's lock, so no run of this program places files there meanwhile.
void finishPlacements(const std::string& folder, TidyReport& report);

// Removes the hidden temporary files that a process no longer running left
// in folder, as its record of temporaries names them (name and identity),
// and then the record. A file that only looks like a temporary stays.
void removeStaleTemporaries(const std::string& folder, TidyReport& report);

// The record of temporaries: a hidden temporary name of this process at
// path, the file's inode, before the name is made (or right after, for a
// file made new under it); and the name gone again (renamed or removed).
void recordTemporary(const std::string& path, unsigned long long inode);
void forgetTemporary(const std::string& path);

// For tests: called before each step of a placement that changes the disk,
// numbered from 0 in the order they happen (also those of a tidying). A
// result other than 0 fails that step with that error number. Null: none.
typedef int (*StepHook)(int step, const char* what);
void setStepHook(StepHook hook);

}  // namespace FilePlacement
