// The temporary-then-rename writer behind every file the programs write: an
// earlier file survives until the new one is complete, also when the writer
// is killed half way; links are replaced, never written through; and the
// record of written files tells our files from a user's.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "common/TyqFileIO64.h"
#include "support/FolderContents.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}


TEST(AtomicFile, TheEarlierFileStaysUntilCommit) {
  TempDir dir;
  const std::string path = dir.file("vol.rec");
  put(path, "earlier complete result");
  {
    AtomicFile file(path);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("new ", 4));
    EXPECT_EQ(fileContents(path), "earlier complete result");
    FILE* stream = file.stream();
    ASSERT_NE(stream, nullptr);
    std::fprintf(stream, "%s", "result");
    EXPECT_EQ(fileContents(path), "earlier complete result");
    ASSERT_TRUE(file.commit()) << file.errorText();
  }
  EXPECT_EQ(fileContents(path), "new result");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"vol.rec"});

  // Abandoned, discarded or failed: the file of the name is untouched and
  // nothing is left beside it.
  {
    AtomicFile abandoned(path);
    ASSERT_TRUE(abandoned.open());
    ASSERT_TRUE(abandoned.write("half", 4));
  }
  AtomicFile discarded(path);
  ASSERT_TRUE(discarded.open());
  discarded.write("half", 4);
  discarded.discard();
  EXPECT_FALSE(discarded.commit());
  EXPECT_EQ(fileContents(path), "new result");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"vol.rec"});
}

// A child process writes half a file through the writer of the MRC,
// AmiraMesh and detector-response files and is killed there: the earlier
// file is intact and no partial file or temporary name is left.
TEST(AtomicFile, AKilledWriterLeavesTheEarlierFile) {
  TempDir dir;
  const std::string path = dir.file("vol.rec");
  const std::string earlier(1 << 20, 'e');
  put(path, earlier);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TyqFileWriter64 file(path);
    const std::string half(1 << 19, 'n');
    const bool ok = file.open() && file.write(half.data(), int64_t(half.size())) ==
                                       int64_t(half.size());
    const char flag = ok ? '1' : '0';
    if (::write(ready[1], &flag, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  char flag = 0;
  ASSERT_EQ(::read(ready[0], &flag, 1), 1);
  EXPECT_EQ(flag, '1');
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(fileContents(path), earlier);
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"vol.rec"});
}

TEST(AtomicFile, LinksAreReplacedNotWrittenThrough) {
  TempDir dir;
  const std::string users = dir.file("users-data.bin");
  put(users, "the user's data");
  const std::string link = dir.file("MagnitudeMap.bin");
  fs::create_symlink(users, link);
  AtomicFile file(link);
  ASSERT_TRUE(file.open());
  ASSERT_TRUE(file.write("ours", 4));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(fileContents(users), "the user's data");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(fileContents(link), "ours");
}

TEST(AtomicFile, NamesThatAreNoRegularFileAreRefused) {
  TempDir dir;
  const std::string fifo = dir.file("vol.vtk");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.file("vol.am"));
  for (const std::string& path : {fifo, dir.file("vol.am"), dir.file("missing/vol.rec")}) {
    SCOPED_TRACE(path);
    AtomicFile file(path);
    EXPECT_FALSE(file.open());
    EXPECT_NE(file.errorText(), "");
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_FALSE(file.commit());
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir.file("vol.am")));
  EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"vol.am", "vol.vtk"}));
}

// Files committed inside a group appear only when the group commits; a
// group dropped because one of its files failed replaces none of them.
TEST(AtomicFile, AGroupReplacesAllOrNone) {
  TempDir dir;
  const std::vector<std::string> names = {"vol.vtk", "vol.rec", "vol.am"};
  for (const std::string& name : names) put(dir.file(name), "earlier " + name);
  auto writeAll = [&](bool failLast, bool commitGroup) {
    AtomicCommitGroup group;
    bool ok = true;
    for (const std::string& name : names) {
      AtomicFile file(dir.file(name));
      ok = ok && file.open() && file.write("new", 3);
      if (failLast && name == names.back()) {
        file.discard();
        ok = false;
      }
      ok = ok && file.commit();
      for (const std::string& other : names)  // nothing is in place yet
        EXPECT_EQ(fileContents(dir.file(other)), "earlier " + other);
    }
    return commitGroup && ok && group.commit();
  };
  EXPECT_FALSE(writeAll(true, true));
  EXPECT_FALSE(writeAll(false, false));
  for (const std::string& name : names) EXPECT_EQ(fileContents(dir.file(name)), "earlier " + name);
  EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"vol.am", "vol.rec", "vol.vtk"}));

  EXPECT_TRUE(writeAll(false, true));
  for (const std::string& name : names) {
    EXPECT_EQ(fileContents(dir.file(name)), "new");
    EXPECT_TRUE(WrittenFiles::isOurs(dir.file(name)));
  }
  EXPECT_EQ(AtomicCommitGroup::current(), nullptr);
}

// A static object whose destructor commits a file (as an engine held by a
// benchmark's static level does) runs after main has returned, when the
// statics made after it are gone: the record of written files must still be
// there. The child makes the object before its first commit, so that the
// record is younger than the object, and checks the late file from its
// destructor (exit status 0 when the late file is in place and recorded).
TEST(AtomicFile, AFileCommittedAfterMainReturnsIsRecorded) {
  TempDir dir;
  const std::string early = dir.file("early.bin");
  const std::string late = dir.file("late.bin");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct LateWriter {
      std::string path;
      ~LateWriter() {
        AtomicFile file(path);
        const bool ok = file.open() && file.write("l", 1) && file.commit();
        ::_exit(ok && WrittenFiles::isOurs(path) ? 0 : 3);
      }
    };
    static LateWriter writer{late};
    AtomicFile file(early);
    if (!(file.open() && file.write("e", 1) && file.commit())) ::_exit(2);
    std::exit(0);  // runs the destructors of the statics, newest first
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fileContents(late), "l");
}

TEST(AtomicFile, TheRecordKnowsOnlyFilesWrittenHere) {
  TempDir dir;
  const std::string ours = dir.file("FinalGainParameters.bin");
  AtomicFile file(ours);
  ASSERT_TRUE(file.open() && file.write("g", 1) && file.commit());
  EXPECT_TRUE(WrittenFiles::isOurs(ours));
  // The same place under another spelling.
  EXPECT_TRUE(WrittenFiles::isOurs(dir.path() + "/./FinalGainParameters.bin"));

  const std::string users = dir.file("MagnitudeMap.bin");
  put(users, "user");
  EXPECT_FALSE(WrittenFiles::isOurs(users));
  EXPECT_FALSE(WrittenFiles::isOurs(dir.file("missing.bin")));

  // A user's file put in the place of ours, and a link to ours.
  fs::remove(ours);
  put(ours, "user");
  EXPECT_FALSE(WrittenFiles::isOurs(ours));
  AtomicFile again(ours);
  ASSERT_TRUE(again.open() && again.write("g", 1) && again.commit());
  const std::string link = dir.file("link.bin");
  fs::create_symlink(ours, link);
  EXPECT_FALSE(WrittenFiles::isOurs(link));
}

}  // namespace
