#pragma once

// Files that replace their earlier versions together: all of the new ones
// or none. The files may lie in one folder and in folders below it (the
// volume files of a run and the nuisance files of its finest level folder):
// the journal lies in the uppermost folder and names each file's folder
// relative to it.
//
// A placement only ever goes forward:
//   1. every new file is complete and synced under a hidden temporary name
//      in its own folder, and the folders are synced;
//   2. the commit: the journal ".<name>.<token>.<n>.placement" names, per
//      file, its folder, the final name, the temporary name, the new file's
//      identity and that of the file it replaces (or none); it is written
//      under a temporary name, synced, renamed into place and its folder
//      synced. Until then nothing of the earlier result was touched, and a
//      failure drops the new files;
//   3. each temporary name is renamed over its final name; the folders are
//      synced;
//   4. the journal is removed.
// There are no backups and no undo. A journal means "complete these
// renames": finishPlacements, run by a later run under the folder's lock,
// renames what is not yet in place (identity by inode) and removes the
// journal. It never replaces a file that is not the one the stopped run was
// replacing: it refuses and names it instead.
//
// Every hidden temporary name this process makes is first entered in the
// process's record of temporaries in that folder
// (".qarv-temporaries.<token>.0.record"), before the file exists, and again
// with the file's inode once it is made; the record goes once the last of
// them is gone. A process killed on the way leaves its record, and a later
// run removes exactly the files the record names (removeStaleTemporaries):
// never a user's file that only looks like a temporary.
//
// Runs are told apart by a run token (the process id and random bytes),
// never by the process id alone, and no decision rests on whether some
// process id is alive: whoever holds the folder's lock is the only writer
// there, so everything of another run it finds is of a run that stopped.

#include <cstddef>
#include <string>
#include <vector>

namespace FilePlacement {

// This process's run token, "<pid>-<12 hex digits>" (48 random bits, made
// anew in the child of a fork): processes with the same process id (in
// other pid namespaces, after a reboot, on another machine) still differ.
std::string runToken();

// A hidden name beside name in folder, ".<name><suffix>", that no other
// writer of this process or of another one picks (run token and counter)
// and that fits the folder's file-name limit whenever name does: the name
// part is shortened when needed. suffix is ".part" for temporary files.
std::string hiddenName(const std::string& folder, const std::string& name,
                       const std::string& ending = ".part");
// The most characters hiddenName adds to a name (the name part shortened
// aside): the leading dot, run token, counter and ending.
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

// Makes a new empty file under a hidden name beside finalPath, entered in
// the record first: its descriptor (open for writing) and *tempPath, or -1
// with errno set and nothing made.
int createHiddenFile(const std::string& finalPath, std::string* tempPath);

// Removes a temporary of this process and forgets it: 0, or the error
// number (the name then stays in the record, for a later run).
int dropTemporary(const std::string& path);

// A complete new file that is to replace finalPath: still without a name
// (fd >= 0, an O_TMPFILE file) or closed under the hidden tempPath.
struct NewFile {
  int fd = -1;
  std::string tempPath;
  std::string finalPath;
};

// Puts every file in place together. The final names lie in one folder and
// in folders below it (EXDEV otherwise). 0 when all are in place; else the
// system error number. The descriptors are closed either way. A failure
// before the commit leaves every earlier file as it was and drops the new
// ones; one after it (*committed set) leaves the journal and the new files
// that are not yet in place, and the next run into the folder completes the
// placement. *leftBehind gets the paths of the hidden files that remain
// (also after a success whose journal could not be removed).
int placeFilesTogether(std::vector<NewFile>& files, bool* committed = nullptr,
                       std::vector<std::string>* leftBehind = nullptr);

// What the tidying of a folder did: one line per placement finished and per
// stale temporary file removed; problem is set when a placement cannot be
// completed (the folder then left as it is) or a hidden file of a stopped
// run cannot be removed: the run must not start then.
struct TidyReport {
  std::vector<std::string> done;
  std::string problem;
};

// Completes every placement that a stopped run left in folder, whatever its
// process id (or an earlier placement of this process that failed after its
// commit). The caller holds the folder's lock, so no run of this program
// places files there meanwhile. Journals of earlier versions (with backups)
// are finished when all their files were in place, given up when none was
// touched, and otherwise refused: never undone.
void finishPlacements(const std::string& folder, TidyReport& report);

// Removes the hidden temporary files that another run left in folder, as
// its record of temporaries names them (name with that run's token, and the
// inode, or for a name entered before its file was made an empty file), and
// then the record. A file that only looks like a temporary stays. The caller
// holds the folder's lock.
void removeStaleTemporaries(const std::string& folder, TidyReport& report);

// The record of temporaries: a hidden temporary name of this process at
// path, entered before the name is made, with the file's inode when it is
// known (0: not yet made; enter it again once it is); 0, or the error number
// (then no temporary may be made under that name). And the name gone again
// (renamed or removed).
int recordTemporary(const std::string& path, unsigned long long inode);
void forgetTemporary(const std::string& path);

// The temporaries of this process that are still on the disk (a removal
// that failed): what a run that ends now leaves and must name.
std::vector<std::string> temporariesLeft();

// For tests: called before each step of a placement that changes the disk,
// numbered from 0 in the order they happen (also those of a tidying). A
// result other than 0 fails that step with that error number. Null: none.
typedef int (*StepHook)(int step, const char* what);
void setStepHook(StepHook hook);

}  // namespace FilePlacement
