// The final files of a run replace the earlier ones all or none, and the
// placement only goes forward: a failure before its commit (the journal)
// leaves the earlier set untouched; a failure or a kill after it, at any
// step (also while the next run tidies), leaves a folder that the next run
// completes to the new set, with none of the program's temporary files
// left. That run never replaces a file the stopped run was not replacing,
// and whatever the process number in a journal, it completes it. Temporary
// names fit wherever the final name fits.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
// failed before its commit point, 2 when it failed after it (the next run
// completes it), 3 when a file could not be written.
int placeNew(const TempDir& dir) {
  AtomicCommitGroup group;
  for (const std::string& name : g_Layout->files) {
    AtomicFile file(dir.file(name));
    const std::string text = "new " + name;
    if (!file.open() || !file.write(text.data(), text.size()) || !file.commit()) return 3;
  }
  if (group.commit()) return 0;
  return group.committedForNextRun() ? 2 : 1;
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

// A hook that kills the process at the second rename of a new file: the
// placement is committed, vol.vtk is in place and the others are not.
int killAtSecondRename(int, const char* what) {
  static int renames = 0;
  if (std::string(what) == "rename the new file" && ++renames == 2) ::raise(SIGKILL);
  return 0;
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
// folders. A failure before the commit leaves the earlier set, with nothing
// hidden; one after it leaves the journal, with which the next run
// completes the new set.
TEST_P(FilePlacementOf, AFailureAtAnyStepLeavesOneWholeSet) {
  int total = 0;
  {
    TempDir dir;
    putEarlier(dir);
    ASSERT_EQ(inChild(-1, false, [&] { return placeNew(dir); }, &total), 0);
    EXPECT_EQ(heldSet(dir), Set::New);
  }
  ASSERT_GT(total, 8);
  std::map<int, int> results;
  for (int at = 0; at < total; ++at) {
    SCOPED_TRACE("failure at step " + std::to_string(at));
    TempDir dir;
    putEarlier(dir);
    const int result = inChild(at, false, [&] { return placeNew(dir); });
    ++results[result];
    if (result == 1 || result == 3) {
      EXPECT_EQ(heldSet(dir), Set::Earlier) << joined(allEntries(dir));
      continue;
    }
    ASSERT_TRUE(result == 0 || result == 2) << result;
    const FilePlacement::TidyReport report = tidy(dir);
    EXPECT_EQ(report.problem, "");
    EXPECT_EQ(heldSet(dir), Set::New) << joined(allEntries(dir));
  }
  EXPECT_GT(results[1], 0);
  EXPECT_GT(results[2], 0);  // a rename or a folder sync after the commit
}

// A kill at any step of the placement, and then at any step of the next
// run's tidying, ends (after one more tidying) in one complete set and no
// leftover: the earlier set before the commit, the new one after it; the
// tidying says when it finished a placement.
TEST_P(FilePlacementOf, AKillAtAnyStepIsCompletedOrDroppedByTheNextRun) {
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
      if (journalLeft) {
        EXPECT_EQ(held, Set::New);
      }
      if (k == tidySteps) {
        ++outcomes[held];
        if (journalLeft) {
          EXPECT_NE(joined(report.done).find("its placement is now finished"), std::string::npos);
        }
      }
    }
  }
  // Kills before the journal has its name give the earlier set, kills after
  // it the new set.
  EXPECT_GT(outcomes[Set::Earlier], 0);
  EXPECT_GT(outcomes[Set::New], 0);
}

// A placement that fails after its commit (every step from the second
// rename on fails) keeps its journal and says so; the next run completes
// it. Before the mend the failure undid the renames, and a failed undo left
// the earlier files to be put back by the next run.
TEST_P(FilePlacementOf, APlacementThatFailsAfterItsCommitIsCompletedByTheNextRun) {
  TempDir dir;
  putEarlier(dir);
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
  EXPECT_NE(joined(report.done).find("its placement is now finished"), std::string::npos);
  EXPECT_EQ(heldSet(dir), Set::New) << joined(allEntries(dir));
}

// The new set is in place but the journal cannot be removed: the placement
// names it (before the mend it said nothing), and the next run removes it.
TEST_P(FilePlacementOf, HiddenFilesLeftAfterThePlacementAreNamed) {
  TempDir dir;
  putEarlier(dir);
  struct Hook {
    static int failRemovals(int, const char* what) {
      return std::string(what) == "remove the journal" ? EIO : 0;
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
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::exists(left[0]));
  EXPECT_NE(left[0].find(".placement"), std::string::npos);
  const FilePlacement::TidyReport report = tidy(dir);
  EXPECT_EQ(report.problem, "");
  EXPECT_NE(joined(report.done).find("its placement is now finished"), std::string::npos);
  EXPECT_EQ(heldSet(dir), Set::New) << joined(allEntries(dir));
}

// A recovery whose every removal fails (EIO) names the hidden files it
// leaves and never says the placement is finished; a later recovery
// completes it to the new set. Before the mend the failed removals went
// unsaid, "its placement is now finished" was reported, and the run after
// it undid the journal over the newest files.
TEST_P(FilePlacementOf, ARecoveryThatCannotFinishNamesWhatItLeaves) {
  struct Hook {
    static int killAtJournalRemoval(int, const char* what) {
      if (std::string(what) == "remove the journal") ::raise(SIGKILL);
      return 0;
    }
    static int failRemovals(int, const char* what) {
      return std::string(what).compare(0, 6, "remove") == 0 ? EIO : 0;
    }
  };
  for (FilePlacement::StepHook kill : {killAtSecondRename, Hook::killAtJournalRemoval}) {
    TempDir dir;
    putEarlier(dir);
    ASSERT_TRUE(WIFSIGNALED(placeInChild(dir, kill)));
    FilePlacement::setStepHook(Hook::failRemovals);
    const FilePlacement::TidyReport failed = tidy(dir);
    FilePlacement::setStepHook(nullptr);
    EXPECT_NE(failed.problem.find("completing its placement failed: Input/output error. The "
                                  "hidden files '" + dir.path() + "/."),
              std::string::npos)
        << failed.problem;
    EXPECT_NE(failed.problem.find(".placement'"), std::string::npos) << failed.problem;
    EXPECT_EQ(joined(failed.done).find("finished"), std::string::npos) << joined(failed.done);
    const FilePlacement::TidyReport report = tidy(dir);
    EXPECT_EQ(report.problem, "");
    EXPECT_NE(joined(report.done).find("its placement is now finished"), std::string::npos);
    EXPECT_EQ(heldSet(dir), Set::New) << joined(allEntries(dir));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FilePlacementOf, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param.name);
                         });

// The tidying removes the temporaries that the record of a stopped run
// names, and then the record; a file that only looks like a stale temporary
// (a user's, one of another process, a link) or like a record stays. Before
// the mend every ".<name>.<pid>.<n>.part" of a process that was gone was
// removed, the user's ".vol.rec.<pid>.999.part" too.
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
  // The stopped run's token, from the name of its record.
  std::string token;
  for (const std::string& name : folderEntries(dir.path()))
    if (name.compare(0, 18, ".qarv-temporaries.") == 0) token = name.substr(18, name.size() - 18 - 9);
  ASSERT_EQ(token.compare(0, pid.size() + 1, pid + "-"), 0) << token;
  const std::vector<std::string> users = {
      ".vol.rec." + pid + ".999.part",                   // the user's, named like the run's
      ".vol.rec." + token + ".999.part",                 // with its token, but not recorded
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

// Whoever holds the folder's lock is the only writer there: a journal is a
// stopped run's whatever its process number, also one that a live process
// has now (here the test's parent), and is completed. Before the mend such
// a journal was skipped, the next run placed its result beside it, and a
// later run undid it over that result.
TEST(FilePlacement, AJournalIsCompletedWhateverProcessHasItsNumber) {
  TempDir dir;
  putEarlier(dir);
  ASSERT_TRUE(WIFSIGNALED(placeInChild(dir, killAtSecondRename)));
  std::string journal;
  for (const std::string& name : folderEntries(dir.path()))
    if (name.find(".placement") != std::string::npos) journal = name;
  ASSERT_FALSE(journal.empty());
  const std::string live = ".vol.vtk." + std::to_string(::getppid()) + ".0.placement";
  fs::rename(dir.file(journal), dir.file(live));
  const FilePlacement::TidyReport report = tidy(dir);
  EXPECT_EQ(report.problem, "");
  EXPECT_NE(joined(report.done).find("its placement is now finished"), std::string::npos);
  EXPECT_EQ(heldSet(dir), Set::New) << joined(allEntries(dir));
}

// The completion of a stopped placement never replaces a file that the
// stopped run was not replacing: a file the user put at a final name after
// the stop (or a new file that is gone) stops the tidying with a message
// that names it, and nothing changes. Before the mend the undo put the
// earlier file back over the user's.
TEST(FilePlacement, AFileOfTheUsersAtAFinalNameIsNeverReplaced) {
  const auto usersAm = [](const TempDir& dir) {
    fs::remove(dir.file("vol.am"));
    std::ofstream(dir.file("vol.am")) << "the user's new am";
  };
  const auto newAmGone = [](const TempDir& dir) {
    for (const std::string& name : folderEntries(dir.path()))
      if (name.compare(0, 8, ".vol.am.") == 0) fs::remove(dir.file(name));
  };
  struct Case {
    const char* name;
    bool earlierAm;  // an earlier vol.am was there when the run committed
    std::function<void(const TempDir&)> change;
    std::string says;
  } cases[] = {
      {"the user's file at a final name", true, usersAm,
       "/vol.am' is not the file that run was replacing"},
      {"the user's file where there was none", false, usersAm,
       "/vol.am' is not the file that run was replacing"},
      {"a new file gone", true, newAmGone, "the new file for '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putEarlier(dir);
    if (!c.earlierAm) fs::remove(dir.file("vol.am"));
    ASSERT_TRUE(WIFSIGNALED(placeInChild(dir, killAtSecondRename)));
    c.change(dir);
    const std::vector<std::string> before = allEntries(dir);
    const std::string am = fileContents(dir.file("vol.am"));
    const FilePlacement::TidyReport report = tidy(dir);
    EXPECT_NE(report.problem.find(c.says), std::string::npos) << report.problem;
    EXPECT_NE(report.problem.find("Nothing was changed."), std::string::npos) << report.problem;
    EXPECT_EQ(allEntries(dir), before);
    EXPECT_EQ(fileContents(dir.file("vol.am")), am);
    EXPECT_TRUE(report.done.empty());
  }
}

// A journal of an earlier version (which kept each earlier file under a
// backup name) is finished when every new file had reached its name, given
// up when no final name was touched, and otherwise refused: never undone,
// since the file at a final name may be a later run's. Before the mend a
// journal in the last state was undone, the backup put back over the
// newer vol.rec.
TEST(FilePlacement, AJournalOfAnEarlierVersionIsNeverUndone) {
  // The process number of a run that has stopped.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string pid = std::to_string(gone);
  const std::string temp = ".vol.rec." + pid + ".0.part", backup = ".vol.rec." + pid + ".1.part";
  const std::string journal = ".vol.rec." + pid + ".2.placement";
  enum State { AllInPlace, Untouched, Partly };
  struct Case {
    const char* name;
    State state;
    const char* says;  // in the report's lines, or in its problem when refused
    std::vector<std::string> left;
    const char* rec;  // vol.rec afterwards
  } cases[] = {
      {"all in place", AllInPlace, "its placement is now finished.", {"vol.rec"}, "new"},
      {"none touched", Untouched, "its journal and new files are removed", {"vol.rec"}, "earlier"},
      {"only some, and a later vol.rec", Partly, "of which only some were put in place",
       {backup, journal, temp, "vol.rec"}, "a later run's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ofstream(dir.file(c.state == AllInPlace ? "vol.rec" : temp)) << "new";
    struct stat st;
    ASSERT_EQ(::lstat(dir.file(c.state == AllInPlace ? "vol.rec" : temp).c_str(), &st), 0);
    if (c.state == AllInPlace) std::ofstream(dir.file(backup)) << "earlier";
    if (c.state == Untouched) std::ofstream(dir.file("vol.rec")) << "earlier";
    if (c.state == Partly) {
      std::ofstream(dir.file(backup)) << "earlier";
      std::ofstream(dir.file("vol.rec")) << "a later run's";
    }
    std::ofstream(dir.file(journal))
        << "qarv placement journal 2\n1\n1 " << st.st_dev << " " << st.st_ino << "\n0:\n7:vol.rec\n"
        << temp.size() << ":" << temp << "\n" << backup.size() << ":" << backup << "\nend\n";
    const FilePlacement::TidyReport report = tidy(dir);
    EXPECT_NE((c.state == Partly ? report.problem : joined(report.done)).find(c.says),
              std::string::npos)
        << report.problem << joined(report.done);
    std::vector<std::string> left = c.left;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(folderEntries(dir.path()), left);
    EXPECT_EQ(fileContents(dir.file("vol.rec")), c.rec);
  }
}

// A new file that cannot be removed when its placement fails before the
// commit is named (by the placement, and among the temporaries this process
// leaves), stays in the record, and goes at the next tidying. Before the
// mend the failed removal went unsaid.
TEST(FilePlacement, ATemporaryThatCannotBeRemovedIsNamedAndRemovedLater) {
  TempDir dir;
  struct Hook {
    static int failJournalAndRemovals(int, const char* what) {
      const std::string step = what;
      return step == "write the journal" || step == "remove a new file" ? EIO : 0;
    }
  };
  std::vector<std::string> left;
  {
    FilePlacement::setStepHook(Hook::failJournalAndRemovals);
    AtomicCommitGroup group;
    for (const char* name : {"vol.vtk", "vol.rec"}) {
      AtomicFile file(dir.file(name));
      ASSERT_TRUE(file.open() && file.write("new", 3) && file.commit());
    }
    EXPECT_FALSE(group.commit());
    FilePlacement::setStepHook(nullptr);
    EXPECT_FALSE(group.committedForNextRun());
    left = group.leftBehind();
  }
  ASSERT_EQ(left.size(), 2u);
  std::vector<std::string> named = FilePlacement::temporariesLeft();
  std::sort(named.begin(), named.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(named, left);
  for (const std::string& path : left) EXPECT_TRUE(fs::exists(path)) << path;
  FilePlacement::TidyReport report;
  FilePlacement::removeStaleTemporaries(dir.path(), report);
  EXPECT_EQ(report.problem, "");
  EXPECT_EQ(report.done.size(), 2u) << joined(report.done);
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(FilePlacement::temporariesLeft(), std::vector<std::string>{});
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
