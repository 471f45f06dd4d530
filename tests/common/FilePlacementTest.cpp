// The final files of a run replace the earlier ones all or none: a failure
// at any step of the placement puts the earlier set back at once; a kill at
// any step (also while the next run tidies) leaves a folder that the next
// run turns into one complete set, the earlier or the new, with none of the
// program's temporary files left. Temporary names fit wherever the final
// name fits.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "common/FilePlacement.h"
#include "support/FolderContents.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {


// The hook of a child process: at step g_At it fails (EIO) or kills the
// process; g_Steps counts the steps seen.
int g_At = -1;
bool g_Kill = false;
int g_Steps = 0;
int stepHook(int step, const char*) {
  g_Steps = step + 1;
  if (step != g_At) return 0;
  if (g_Kill) ::raise(SIGKILL);
  return EIO;
}

const std::vector<std::string> kNames = {"vol.vtk", "vol.rec", "vol.am"};

// The earlier result: vol.vtk and vol.rec are files, vol.am is a link to a
// file of the user's, which a placement replaces but never writes through.
void putEarlier(const TempDir& dir) {
  std::ofstream(dir.file("vol.vtk")) << "earlier vtk";
  std::ofstream(dir.file("vol.rec")) << "earlier rec";
  std::ofstream(dir.file("users.am")) << "the user's am";
  fs::create_symlink("users.am", dir.file("vol.am"));
}

// The three new files through one group: 0 when the group committed, 1 when
// it failed with the earlier files back, 2 when it failed with them stuck.
int placeNew(const TempDir& dir) {
  AtomicCommitGroup group;
  for (const std::string& name : kNames) {
    AtomicFile file(dir.file(name));
    const std::string text = "new " + name;
    if (!file.open() || !file.write(text.data(), text.size()) || !file.commit()) return 3;
  }
  if (group.commit()) return 0;
  return group.earlierFilesStuck() ? 2 : 1;
}

enum class Set { Earlier, New, Mixed };

// Which complete set the folder holds; Mixed also when anything else is there.
Set heldSet(const TempDir& dir) {
  const std::vector<std::string> expected = {"users.am", "vol.am", "vol.rec", "vol.vtk"};
  if (folderEntries(dir.path()) != expected) return Set::Mixed;
  if (fileContents(dir.file("users.am")) != "the user's am") return Set::Mixed;
  if (fs::is_symlink(dir.file("vol.am")) && fileContents(dir.file("vol.vtk")) == "earlier vtk" &&
      fileContents(dir.file("vol.rec")) == "earlier rec")
    return Set::Earlier;
  bool allNew = !fs::is_symlink(dir.file("vol.am"));
  for (const std::string& name : kNames) allNew = allNew && fileContents(dir.file(name)) == "new " + name;
  return allNew ? Set::New : Set::Mixed;
}

// Runs f in a child process with the hook at step `at`; the child's exit
// status, or -SIGKILL when it was killed.
template <class F>
int inChild(int at, bool kill, F f, int* steps = nullptr) {
  int counted[2];
  if (::pipe(counted) != 0) return -1000;
  const pid_t child = ::fork();
  if (child == 0) {
    g_At = at;
    g_Kill = kill;
    g_Steps = 0;
    FilePlacement::setStepHook(stepHook);
    const int result = f();
    FilePlacement::setStepHook(nullptr);
    if (::write(counted[1], &g_Steps, sizeof g_Steps) != sizeof g_Steps) ::_exit(99);
    ::_exit(result);
  }
  ::close(counted[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  int seen = -1;
  if (steps != nullptr && ::read(counted[0], &seen, sizeof seen) == sizeof seen) *steps = seen;
  ::close(counted[0]);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

// What the next run does under its lock, in this process.
FilePlacement::TidyReport tidy(const TempDir& dir) {
  FilePlacement::TidyReport report;
  FilePlacement::finishPlacements(dir.path(), report);
  if (report.problem.empty()) FilePlacement::removeStaleTemporaries(dir.path(), report);
  return report;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

// Before the mend the three files were renamed one after another with no
// way back: a failure at the second rename left the new vol.vtk beside the
// earlier vol.rec and vol.am.
TEST(FilePlacement, AFailureAtAnyStepPutsTheEarlierSetBack) {
  int total = 0;
  {
    TempDir dir;
    putEarlier(dir);
    ASSERT_EQ(inChild(-1, false, [&] { return placeNew(dir); }, &total), 0);
    EXPECT_EQ(heldSet(dir), Set::New);
  }
  ASSERT_GT(total, 8);
  for (int at = 0; at < total; ++at) {
    SCOPED_TRACE("failure at step " + std::to_string(at));
    TempDir dir;
    putEarlier(dir);
    const int result = inChild(at, false, [&] { return placeNew(dir); });
    // A step that fails before the new set is in place fails the placement
    // and puts the earlier set back; one after it (removing the backups or
    // the journal) leaves the new set, whose leftovers the next run removes.
    if (result == 0) {
      const FilePlacement::TidyReport report = tidy(dir);
      EXPECT_EQ(report.problem, "");
      EXPECT_EQ(heldSet(dir), Set::New) << joined(folderEntries(dir.path()));
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(heldSet(dir), Set::Earlier) << joined(folderEntries(dir.path()));
    }
  }
}

// A kill at any step of the placement, and then at any step of the next
// run's tidying, ends (after one more tidying) in one complete set and no
// leftover; the tidying says what it did.
TEST(FilePlacement, AKillAtAnyStepIsFinishedOrUndoneByTheNextRun) {
  int total = 0;
  {
    TempDir dir;
    putEarlier(dir);
    ASSERT_EQ(inChild(-1, false, [&] { return placeNew(dir); }, &total), 0);
  }
  std::map<Set, int> outcomes;
  for (int at = 0; at < total; ++at) {
    SCOPED_TRACE("kill at step " + std::to_string(at));
    // The folder as the kill at step `at` leaves it, made afresh each time.
    const auto killed = [&](const TempDir& dir) {
      putEarlier(dir);
      return inChild(at, true, [&] { return placeNew(dir); });
    };
    std::vector<std::string> left;
    int tidySteps = 0;
    {
      TempDir dir;
      ASSERT_EQ(killed(dir), -SIGKILL);
      left = folderEntries(dir.path());
      inChild(-1, false, [&] { return tidy(dir).problem.empty() ? 0 : 1; }, &tidySteps);
    }
    const bool journalLeft = std::any_of(left.begin(), left.end(), [](const std::string& n) {
      return n.size() > 10 && n.compare(n.size() - 10, 10, ".placement") == 0;
    });
    // The next run tidies in a child of its own and is killed as well, at
    // each of its steps in turn; a last tidying here completes the job.
    for (int k = 0; k <= tidySteps; ++k) {
      SCOPED_TRACE("and the tidying killed at step " + std::to_string(k));
      TempDir dir;
      ASSERT_EQ(killed(dir), -SIGKILL);
      if (k < tidySteps) inChild(k, true, [&] { return tidy(dir).problem.empty() ? 0 : 1; });
      const FilePlacement::TidyReport report = tidy(dir);
      EXPECT_EQ(report.problem, "");
      const Set held = heldSet(dir);
      EXPECT_NE(held, Set::Mixed) << "left by the kill:\n" << joined(left) << "now:\n"
                                  << joined(folderEntries(dir.path()));
      if (k == tidySteps) {
        ++outcomes[held];
        const std::string said = joined(report.done);
        if (journalLeft) {
          EXPECT_NE(said.find(held == Set::New ? "its placement is now finished"
                                               : "that placement is undone"),
                    std::string::npos)
              << said;
        }
      }
    }
  }
  // Kills before the first rename give the earlier set, kills after the
  // last one the new set.
  EXPECT_GT(outcomes[Set::Earlier], 0);
  EXPECT_GT(outcomes[Set::New], 0);
}

// A placement that fails and cannot put the earlier files back either keeps
// its journal; the next run puts them back.
TEST(FilePlacement, EarlierFilesThatCannotBePutBackAreRestoredByTheNextRun) {
  TempDir dir;
  putEarlier(dir);
  // Every step from the second rename on fails: the undo fails too.
  struct Hook {
    static int fromSecondRename(int, const char* what) {
      static int renames = 0;
      if (std::string(what) == "rename the new file") ++renames;
      return renames >= 2 ? EIO : 0;
    }
  };
  const pid_t child = ::fork();
  if (child == 0) {
    FilePlacement::setStepHook(Hook::fromSecondRename);
    ::_exit(placeNew(dir));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(heldSet(dir), Set::Mixed);
  const FilePlacement::TidyReport report = tidy(dir);
  EXPECT_EQ(report.problem, "");
  EXPECT_NE(joined(report.done).find("that placement is undone"), std::string::npos);
  EXPECT_EQ(heldSet(dir), Set::Earlier) << joined(folderEntries(dir.path()));
}

// Only hidden temporary files of processes that are gone are removed: not a
// live writer's, not a user's file of another form, not a link.
TEST(FilePlacement, OnlyStaleTemporaryFilesAreRemoved) {
  TempDir dir;
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = ".vol.rec." + std::to_string(gone) + ".7.part";
  const std::string live = ".vol.rec." + std::to_string(::getppid()) + ".7.part";
  for (const std::string& name : {stale, live, std::string(".vol.rec.part"),
                                  std::string("vol.rec.1.2.part"), std::string("notes.txt")})
    std::ofstream(dir.file(name)) << "x";
  fs::create_symlink("notes.txt", dir.file(".link." + std::to_string(gone) + ".1.part"));
  const FilePlacement::TidyReport report = tidy(dir);
  EXPECT_EQ(report.done,
            std::vector<std::string>{"Removed the temporary file '" + dir.file(stale) +
                                     "' that a stopped run left."});
  EXPECT_FALSE(fs::exists(dir.file(stale)));
  EXPECT_EQ(folderEntries(dir.path()).size(), 5u);
}

// A final name at the file-name limit still gets temporary names that fit:
// before the mend ".<name>.<pid>.<n>.part" passed the limit and the write
// failed with "File name too long" after the whole run.
TEST(FilePlacement, TemporaryNamesFitWheneverTheFinalNameFits) {
  TempDir dir;
  const long limit = FilePlacement::nameLimit(dir.path());
  const std::string base(static_cast<size_t>(limit) - 4, 'v');
  {
    AtomicCommitGroup group;
    for (const char* ending : {".rec", ".vtk"}) {
      AtomicFile file(dir.file(base + ending));
      ASSERT_TRUE(file.open()) << file.errorText();
      ASSERT_TRUE(file.write("new", 3));
      ASSERT_TRUE(file.commit()) << file.errorText();
    }
    ASSERT_TRUE(group.commit()) << group.errorText();
  }
  AtomicFile single(dir.file(base + ".am"));
  ASSERT_TRUE(single.open() && single.write("new", 3) && single.commit()) << single.errorText();
  EXPECT_EQ(folderEntries(dir.path()),
            (std::vector<std::string>{base + ".am", base + ".rec", base + ".vtk"}));
  const std::string hidden = FilePlacement::hiddenName(dir.path(), base + ".rec");
  EXPECT_LE(static_cast<long>(FilePlacement::nameOf(hidden).size()), limit);
}
