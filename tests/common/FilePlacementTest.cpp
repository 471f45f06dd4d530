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

// The files of a result: the three volume files and, in the second layout,
// the finest level's variances in the folder 1x below them, written first
// as the engines do (the journal still goes to the uppermost folder).
struct Layout {
  const char* name;
  std::vector<std::string> files;
};
const Layout kLayouts[] = {
    {"OneFolder", {"vol.vtk", "vol.rec", "vol.am"}},
    {"LevelFolderToo", {"1x/FinalVariances.bin", "vol.vtk", "vol.rec", "vol.am"}},
};
const Layout* g_Layout = &kLayouts[0];
const char kLevelFile[] = "1x/FinalVariances.bin";

bool inLayout(const std::string& name) {
  return std::find(g_Layout->files.begin(), g_Layout->files.end(), name) != g_Layout->files.end();
}

// The earlier result: vol.vtk and vol.rec are files, vol.am is a link to a
// file of the user's, which a placement replaces but never writes through.
void putEarlier(const TempDir& dir) {
  std::ofstream(dir.file("vol.vtk")) << "earlier vtk";
  std::ofstream(dir.file("vol.rec")) << "earlier rec";
  std::ofstream(dir.file("users.am")) << "the user's am";
  fs::create_symlink("users.am", dir.file("vol.am"));
  if (inLayout(kLevelFile)) {
    fs::create_directory(dir.file("1x"));
    std::ofstream(dir.file(kLevelFile)) << "earlier variances";
  }
}

// The new files through one group: 0 when the group committed, 1 when it
// failed with the earlier files back, 2 when it failed with them stuck.
int placeNew(const TempDir& dir) {
  AtomicCommitGroup group;
  for (const std::string& name : g_Layout->files) {
    AtomicFile file(dir.file(name));
    const std::string text = "new " + name;
    if (!file.open() || !file.write(text.data(), text.size()) || !file.commit()) return 3;
  }
  if (group.commit()) return 0;
  return group.earlierFilesStuck() ? 2 : 1;
}

enum class Set { Earlier, New, Mixed };

// Which complete set the folders hold; Mixed also when anything else is there.
Set heldSet(const TempDir& dir) {
  std::vector<std::string> expected = {"users.am", "vol.am", "vol.rec", "vol.vtk"};
  const bool levelFile = inLayout(kLevelFile);
  if (levelFile) {
    expected.insert(expected.begin(), "1x");
    if (folderEntries(dir.file("1x")) != std::vector<std::string>{"FinalVariances.bin"})
      return Set::Mixed;
  }
  if (folderEntries(dir.path()) != expected) return Set::Mixed;
  if (fileContents(dir.file("users.am")) != "the user's am") return Set::Mixed;
  if (fs::is_symlink(dir.file("vol.am")) && fileContents(dir.file("vol.vtk")) == "earlier vtk" &&
      fileContents(dir.file("vol.rec")) == "earlier rec" &&
      (!levelFile || fileContents(dir.file(kLevelFile)) == "earlier variances"))
    return Set::Earlier;
  bool allNew = !fs::is_symlink(dir.file("vol.am"));
  for (const std::string& name : g_Layout->files)
    allNew = allNew && fileContents(dir.file(name)) == "new " + name;
  return allNew ? Set::New : Set::Mixed;
}

// Every name below the folder, for the messages of a failed check.
std::vector<std::string> allEntries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    names.push_back(e.path().lexically_relative(dir.path()).string());
  std::sort(names.begin(), names.end());
  return names;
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

// placeNew in a child process with the hook; its wait status (and its id).
int placeInChild(const TempDir& dir, FilePlacement::StepHook hook, pid_t* id = nullptr) {
  const pid_t child = ::fork();
  if (child == 0) {
    FilePlacement::setStepHook(hook);
    ::_exit(placeNew(dir));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (id != nullptr) *id = child;
  return status;
}

// What the next run does under its lock, in this process: the placements
// in the output folder, then the stale temporaries there and in 1x.
FilePlacement::TidyReport tidy(const TempDir& dir) {
  FilePlacement::TidyReport report;
  FilePlacement::finishPlacements(dir.path(), report);
  if (report.problem.empty()) FilePlacement::removeStaleTemporaries(dir.path(), report);
  if (report.problem.empty() && fs::is_directory(dir.file("1x")))
    FilePlacement::removeStaleTemporaries(dir.file("1x"), report);
  return report;
}

class FilePlacementOf : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override { g_Layout = &GetParam(); }
  void TearDown() override { g_Layout = &kLayouts[0]; }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

// Before the mend the three files were renamed one after another with no
// way back: a failure at the second rename left the new vol.vtk beside the
// earlier vol.rec and vol.am. With a level file below the volume files, the
// placement refused the set (EXDEV) before the journal could name both
// folders.
TEST_P(FilePlacementOf, AFailureAtAnyStepPutsTheEarlierSetBack) {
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
      EXPECT_EQ(heldSet(dir), Set::New) << joined(allEntries(dir));
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(heldSet(dir), Set::Earlier) << joined(allEntries(dir));
    }
  }
}

// A kill at any step of the placement, and then at any step of the next
// run's tidying, ends (after one more tidying) in one complete set and no
// leftover; the tidying says what it did.
TEST_P(FilePlacementOf, AKillAtAnyStepIsFinishedOrUndoneByTheNextRun) {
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
      left = allEntries(dir);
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
                                  << joined(allEntries(dir));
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
TEST_P(FilePlacementOf, EarlierFilesThatCannotBePutBackAreRestoredByTheNextRun) {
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
  const int status = placeInChild(dir, Hook::fromSecondRename);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(heldSet(dir), Set::Mixed);
  const FilePlacement::TidyReport report = tidy(dir);
  EXPECT_EQ(report.problem, "");
  EXPECT_NE(joined(report.done).find("that placement is undone"), std::string::npos);
  EXPECT_EQ(heldSet(dir), Set::Earlier) << joined(allEntries(dir));
}

// The new set is in place but its backups and journal cannot be removed:
// the placement succeeds and names every hidden file that remains (before
// the mend it said nothing), and the next run removes them.
TEST_P(FilePlacementOf, HiddenFilesLeftAfterThePlacementAreNamed) {
  TempDir dir;
  putEarlier(dir);
  struct Hook {
    static int failRemovals(int, const char* what) {
      const std::string step = what;
      return step == "remove the backup" || step == "remove the journal" ? EIO : 0;
    }
  };
  std::vector<std::string> left;
  {
    FilePlacement::setStepHook(Hook::failRemovals);
    AtomicCommitGroup group;
    for (const std::string& name : g_Layout->files) {
      AtomicFile file(dir.file(name));
      const std::string text = "new " + name;
      ASSERT_TRUE(file.open() && file.write(text.data(), text.size()) && file.commit());
    }
    const bool placed = group.commit();
    FilePlacement::setStepHook(nullptr);
    ASSERT_TRUE(placed) << group.errorText();
    left = group.leftBehind();
  }
  // Every earlier file (the link vol.am too) keeps its backup, and the
  // journal stays.
  ASSERT_EQ(left.size(), g_Layout->files.size() + 1);
  for (const std::string& path : left) {
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(FilePlacement::nameOf(path)[0], '.') << path;
  }
  EXPECT_NE(left.back().find(".placement"), std::string::npos);
  const FilePlacement::TidyReport report = tidy(dir);
  EXPECT_EQ(report.problem, "");
  EXPECT_NE(joined(report.done).find("its placement is now finished"), std::string::npos);
  EXPECT_EQ(heldSet(dir), Set::New) << joined(allEntries(dir));
}

INSTANTIATE_TEST_SUITE_P(Layouts, FilePlacementOf, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param.name);
                         });

// The tidying removes the temporaries that the record of a stopped process
// names, and then the record; a file that only looks like a stale temporary
// (a user's, a live writer's, a link) or like a record stays. Before the mend
// every ".<name>.<pid>.<n>.part" of a process that was gone was removed, the
// user's ".vol.rec.<pid>.999.part" too.
TEST(FilePlacement, OnlyTheTemporariesAStoppedRunRecordedAreRemoved) {
  TempDir dir;
  putEarlier(dir);
  // Killed once the three new files have their hidden names.
  struct Hook {
    static int killAtFirstSync(int, const char* what) {
      if (std::string(what) == "sync the folder") ::raise(SIGKILL);
      return 0;
    }
  };
  pid_t gone = 0;
  ASSERT_TRUE(WIFSIGNALED(placeInChild(dir, Hook::killAtFirstSync, &gone)));
  std::vector<std::string> recorded;
  for (const std::string& name : folderEntries(dir.path()))
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) recorded.push_back(name);
  ASSERT_EQ(recorded.size(), 3u) << joined(allEntries(dir));

  const std::string pid = std::to_string(gone);
  const std::vector<std::string> users = {
      ".vol.rec." + pid + ".999.part",                   // the user's, named like the run's
      ".vol.rec." + std::to_string(::getppid()) + ".7.part",  // a live process's
      ".vol.rec.part", "vol.rec.1.2.part", "notes.txt",
      ".notes.qarv-temporaries." + pid + ".0.record"};
  for (const std::string& name : users) std::ofstream(dir.file(name)) << "x";
  std::ofstream(dir.file(".qarv-temporaries.1.0.record")) << "not a record of ours\n";
  fs::create_symlink("notes.txt", dir.file(".link." + pid + ".1.part"));
  const FilePlacement::TidyReport report = tidy(dir);
  std::vector<std::string> expected;
  for (const std::string& name : recorded)
    expected.push_back("Removed the temporary file '" + dir.file(name) + "' that a stopped run left.");
  std::vector<std::string> said = report.done;
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, expected);
  std::vector<std::string> left = {".link." + pid + ".1.part", ".qarv-temporaries.1.0.record",
                                   "users.am", "vol.am", "vol.rec", "vol.vtk"};
  left.insert(left.end(), users.begin(), users.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(folderEntries(dir.path()), left);
  EXPECT_EQ(heldSet(dir), Set::Mixed);  // the user's files are there too
  EXPECT_EQ(fileContents(dir.file("vol.rec")), "earlier rec");
}

// A journal that names files in a folder below the output folder is never
// followed out of it: when that folder has become a link (or a file), the
// tidying stops with a message and changes nothing, there or elsewhere.
TEST(FilePlacement, AJournalIsNotFollowedThroughALinkedFolder) {
  g_Layout = &kLayouts[1];
  TempDir dir, elsewhere;
  putEarlier(dir);
  struct Hook {
    static int killAtFirstRename(int, const char* what) {
      if (std::string(what) == "rename the new file") ::raise(SIGKILL);
      return 0;
    }
  };
  ASSERT_TRUE(WIFSIGNALED(placeInChild(dir, Hook::killAtFirstRename)));
  fs::rename(dir.file("1x"), elsewhere.file("1x"));
  const std::vector<std::string> there = folderEntries(elsewhere.file("1x"));
  fs::create_directory_symlink(elsewhere.file("1x"), dir.file("1x"));
  const std::vector<std::string> here = folderEntries(dir.path());
  FilePlacement::TidyReport report;
  FilePlacement::finishPlacements(dir.path(), report);
  g_Layout = &kLayouts[0];
  EXPECT_NE(report.problem.find("names files in '" + dir.file("1x") +
                                "', which is not a folder of its own"),
            std::string::npos)
      << report.problem;
  EXPECT_EQ(folderEntries(dir.path()), here);
  EXPECT_EQ(folderEntries(elsewhere.file("1x")), there);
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
