// Both console programs put their final .vtk, .rec and .am in place all or
// none: a run stopped (SIGKILL) or failed (an injected system error) at a
// step of the placement leaves, once the next run into the folder has
// tidied, the earlier result complete, with none of the programs' hidden
// files left; and a failed run takes away the folders it made that stayed
// empty. The faults come from a preload library (tests/support/FaultShim.cc)
// that fails or kills at one chosen system call.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/ZeverOzaziTestSupport.h"
#include "support/FolderContents.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kFinals = {"vol.vtk", "vol.rec", "vol.am"};

struct Program {
  const char* name;
  const char* levelFile;  // a file the program writes in its 1x folder
  bool brightField;  // the phantom's bright-field series, else its HAADF one
  const char* options;
  // The files of the result that go in place together, in the order the run
  // writes them: the finest level's nuisance files (and selector) in 1x and
  // the volume files.
  std::vector<std::string> result;
};

const Program kPrograms[] = {
    {"ZeverOzazi", "0_0_ReconstructedVolume.rec", false,
     " --thickness 12 --target_gain 1 --num_resolutions 2 --outer_iterations 2"
     " --inner_iterations 2",
     {"1x/FinalGainParameters.bin", "1x/FinalOffsetParameters.bin", "1x/FinalVariances.bin",
      "vol.vtk", "vol.rec", "vol.am"}},
    {"BrightFieldRecon", "BraggSelector.mrc", true,
     " --subvolume 0,0,0,47,7,12 --thickness 12 --target_gain 0.05 --default_dosage 1"
     " --num_resolutions 2 --outer_iterations 2 --inner_iterations 2",
     {"1x/FinalGainParameters.bin", "1x/FinalOffsetParameters.bin", "1x/FinalVariances.bin",
      "vol.vtk", "vol.rec", "vol.am", "1x/BraggSelector.mrc"}},
};

class FinalFiles : public ::testing::TestWithParam<Program> {
 protected:
  // One phantom: its HAADF series and, in the bright-field folder, its
  // bright-field series.
  static void SetUpTestSuite() {
    s_BrightField = new TempDir;
    s_Phantom = new PhantomSeries(
        "--brightfield " + shellQuote(s_BrightField->file("bf.mrc")) +
        " --columns 48 --slices 8 --thickness 12 --slab-width 24 --tilt-min -60 --tilt-max 60"
        " --tilt-step 10 --seed 11 --num-resolutions 2 --bf-attenuation 0.05");
  }
  static void TearDownTestSuite() {
    delete s_Phantom;
    delete s_BrightField;
  }
  void SetUp() override { ASSERT_EQ(s_Phantom->status, 0) << "MakePhantom could not make the series"; }

  // A run into out/vol.rec (sigma-x tells the results apart), with a fault
  // of the preload library when fault is set ("CALL PATH ACTION [NTH]").
  // prefix goes before the program (an environment variable, a command that
  // starts it).
  ProcessResult run(const std::string& sigmaX, const std::string& fault = "",
                    const std::string& outputFile = "", const std::string& series = "",
                    const std::string& prefix = "") {
    const Program& p = GetParam();
    std::string environment = fault.empty() ? std::string() : faultEnvironment(fault);
    if (!prefix.empty()) environment += (environment.empty() ? "" : " ") + prefix;
    const std::string out = outputFile.empty() ? dir.file("out/vol.rec") : outputFile;
    return runProgram(p.name,
                      "-s " + shellQuote(series.empty() ? seriesFile() : series) +
                          " --outputfile " + shellQuote(out) + " --sigma_x " + sigmaX + p.options,
                      capture.path(), dir.path(), environment);
  }

  std::string seriesFile() const {
    return GetParam().brightField ? s_BrightField->file("bf.mrc") : s_Phantom->series();
  }
  std::vector<std::string> finals() const {
    std::vector<std::string> files;
    for (const std::string& name : kFinals) files.push_back(fileContents(dir.file("out/" + name)));
    return files;
  }
  std::vector<std::string> hiddenNames() const {
    std::vector<std::string> names;
    for (const char* folder : {"out", "out/1x", "out/2x"}) {
      if (!fs::is_directory(dir.file(folder))) continue;
      for (const std::string& name : folderEntries(dir.file(folder)))
        if (name[0] == '.') names.push_back(std::string(folder) + "/" + name);
    }
    return names;
  }
  // A file's identity: its inode, size and modification time (an inode of
  // a removed file may come again).
  static std::string identity(const struct stat& st) {
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  // The identity of every file of the result ("" for a missing one): a file
  // kept is the earlier file itself, a new one another.
  std::vector<std::string> resultFiles() const {
    std::vector<std::string> ids;
    for (const std::string& name : GetParam().result) {
      struct stat st;
      ids.push_back(::lstat(dir.file("out/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)
                        ? identity(st)
                        : "");
    }
    return ids;
  }

  // The files a stopped placement committed: per file of the result, the
  // identity of its new file still under a hidden name (the stopped run's
  // temporary), else of the file at its name.
  std::vector<std::string> committedFiles() const {
    std::vector<std::string> ids = resultFiles();
    for (size_t k = 0; k < ids.size(); ++k) {
      const fs::path path = dir.file("out/" + GetParam().result[k]);
      const std::string hidden = "." + path.filename().string() + ".";
      for (const std::string& name : folderEntries(path.parent_path().string())) {
        struct stat st;
        if (name.compare(0, hidden.size(), hidden) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".part") == 0 &&
            ::lstat((path.parent_path() / name).c_str(), &st) == 0)
          ids[k] = identity(st);
      }
    }
    return ids;
  }

  TempDir dir, capture;
  inline static PhantomSeries* s_Phantom = nullptr;
  inline static TempDir* s_BrightField = nullptr;
};

std::string tail(const std::string& text) {
  return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
}

}  // namespace

// Before the mend: a kill right before the rename of vol.rec left the new
// vol.vtk beside the earlier vol.rec and vol.am and a hidden .part file for
// good; a failed rename or link left the new vol.vtk (and vol.rec) in place
// though the run exited 1. A stop or failure before the commit leaves the
// earlier result; one after it (at a rename) leaves the journal, and the
// next run completes the stopped run's result before it starts.
TEST_P(FinalFiles, AStoppedOrFailedPlacementLeavesOneWholeResult) {
  ASSERT_EQ(run("0.1").status, 0);
  std::vector<std::string> before = resultFiles();
  for (const std::string& file : before) ASSERT_FALSE(file.empty());

  const char* finished = "its placement is now finished.";
  const char* removed = "that a stopped run left.";
  struct Case {
    const char* fault;
    bool committed;  // the stopped run had written its journal
    const char* nextSays;  // what the next run says it tidied; null: nothing to tidy
  } cases[] = {
      {"linkat /.vol.am. kill", false, removed},  // before the journal: temporary files only
      {"rename /vol.vtk kill", true, finished},
      {"rename /vol.rec kill", true, finished},
      {"rename /vol.am kill", true, finished},
      {"rename /vol.rec 5", true, finished},     // EIO
      {"rename /vol.am 5", true, finished},      // EIO
      {"linkat /.vol.am. 28", false, nullptr},   // ENOSPC while naming the new vol.am
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const ProcessResult stopped = run("0.3", c.fault);
    EXPECT_NE(stopped.status, 0);
    const std::vector<std::string> committed = committedFiles();
    if (std::string(c.fault).find("kill") == std::string::npos) {
      EXPECT_EQ(stopped.status, 1);
      EXPECT_NE(stopped.out.find(c.committed ? "The new files are complete on the disk but not all "
                                               "in place; the next run into '"
                                             : "The earlier files stay in place."),
                std::string::npos)
          << tail(stopped.out);
    }
    if (!c.committed) {
      EXPECT_EQ(resultFiles(), before);
      if (c.nextSays == nullptr) {
        EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
      }
    }
    // The next run tidies under its lock before it makes anything; here it
    // then fails to name its own new vol.am, so the result stays what the
    // tidying made it.
    const ProcessResult next = run("0.5", "linkat /.vol.am. 28");
    EXPECT_EQ(next.status, 1);
    if (c.nextSays != nullptr) {
      EXPECT_NE(next.out.find(c.nextSays), std::string::npos) << tail(next.out);
    }
    EXPECT_EQ(resultFiles(), c.committed ? committed : before);
    EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
    before = resultFiles();
  }
}

// The result's files (the finest level's nuisance files, the bright-field
// selector and the volume files) are one group: a kill before the commit
// (at the naming of each new file or of the journal), once the next run has
// tidied, and a failure at the naming of the selector or of a nuisance
// file, leave every one of them the earlier run's; a kill after it (at each
// rename, at the removal of the journal or of the record of temporaries)
// leaves every one the new run's once the next run has completed it. Before
// the mend the nuisance files were in place before the volume files (a kill
// in between left the earlier volume beside the new nuisance files) and the
// selector was written after them (a failure to write it left the new
// volume and exited 1).
TEST_P(FinalFiles, TheResultsFilesReplaceTheEarlierOnesAllOrNone) {
  ASSERT_EQ(run("0.1").status, 0);
  const std::vector<std::string> earlier = resultFiles();
  for (size_t k = 0; k < earlier.size(); ++k)
    ASSERT_FALSE(earlier[k].empty()) << GetParam().result[k];

  enum Outcome { Failed, KilledBefore, KilledAfter };  // after: the journal has its name
  struct Case {
    std::string fault;
    Outcome outcome;
  };
  std::vector<Case> cases = {{"rename .placement kill", KilledBefore}};
  for (const std::string& file : GetParam().result) {
    const std::string folder = file.find('/') == std::string::npos ? "" : "1x";
    const std::string hidden = folder + "/." + fs::path(file).filename().string() + ".";
    cases.push_back({"linkat " + hidden + " kill 1", KilledBefore});  // naming the new file
    cases.push_back({"rename /" + file + " kill", KilledAfter});
  }
  cases.push_back({"unlink .placement kill", KilledAfter});
  cases.push_back({"unlink out/.qarv-temporaries. kill", KilledAfter});
  cases.push_back({"linkat 1x/.FinalVariances.bin. 28", Failed});  // ENOSPC
  if (GetParam().brightField) cases.push_back({"linkat 1x/.BraggSelector.mrc. 5", Failed});  // EIO
  std::vector<std::string> before = earlier;  // the result before each case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const ProcessResult stopped = run("0.3", c.fault);
    if (c.outcome == Failed) {
      EXPECT_EQ(stopped.status, 1);
      EXPECT_NE(stopped.out.find("The earlier files stay in place."), std::string::npos)
          << tail(stopped.out);
      EXPECT_EQ(resultFiles(), before);
      EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
      continue;
    }
    EXPECT_NE(stopped.status, 0);
    const std::vector<std::string> committed = committedFiles();
    // The next run tidies first, then fails to name its first new file and
    // leaves the result as the tidying made it.
    const ProcessResult next = run("0.5", "linkat 1x/.FinalGainParameters.bin. 28");
    EXPECT_EQ(next.status, 1) << tail(next.out);
    EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
    const std::vector<std::string> now = resultFiles();
    if (c.outcome == KilledBefore) {
      EXPECT_EQ(now, before) << tail(next.out);
      continue;
    }
    // The stopped run's files, every one new.
    EXPECT_EQ(now, committed) << tail(next.out);
    for (size_t k = 0; k < now.size(); ++k) EXPECT_NE(now[k], before[k]) << GetParam().result[k];
    if (c.fault.find(".placement") != std::string::npos || c.fault.find("rename") != std::string::npos) {
      EXPECT_NE(next.out.find("its placement is now finished."), std::string::npos) << tail(next.out);
    }
    before = now;
  }
}

// Every run started in a pid namespace of its own has the same process
// number, and a host process may hold the number of a stopped one: the
// lock decides, not the number. A run killed after its commit in such a
// namespace is completed by the next run on the host (before the mend it
// was skipped, the host run placed its result beside the journal and left
// the stopped run's hidden files for good), and a run after that in a
// namespace again finds nothing to undo (before the mend it undid the
// journal over the newer result). Each run that ends with 0 leaves the
// result whole and no hidden file.
TEST_P(FinalFiles, RunsInPidNamespacesOfTheirOwnAreToldApart) {
  if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no pid namespaces here";
  // The program as the second process of the namespace, as a container's
  // program under its init.
  const std::string inNamespace = "unshare --pid --fork sh -c '\"$0\" \"$@\"; exit $?'";
  ASSERT_EQ(run("0.1").status, 0);
  std::vector<std::vector<std::string>> seen = {resultFiles()};
  const ProcessResult stopped = run("0.3", "rename /vol.rec kill", "", "", inNamespace);
  EXPECT_NE(stopped.status, 0);
  seen.push_back(committedFiles());
  const ProcessResult host = run("0.5");
  EXPECT_EQ(host.status, 0) << tail(host.out);
  EXPECT_NE(host.out.find("its placement is now finished."), std::string::npos) << tail(host.out);
  EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
  seen.push_back(resultFiles());
  const ProcessResult again = run("0.7", "", "", "", inNamespace);
  EXPECT_EQ(again.status, 0) << tail(again.out);
  EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
  const std::vector<std::string> last = resultFiles();
  // Every file of the group is the last run's own.
  for (const std::vector<std::string>& earlier : seen)
    for (size_t k = 0; k < last.size(); ++k) EXPECT_NE(last[k], earlier[k]) << GetParam().result[k];
}

// A recovery whose every removal fails (EIO) does not start the run: it
// names the hidden files it leaves and never says the placement finished;
// the run after it completes it and ends with 0. Before the mend the failed
// removal went unsaid, "its placement is now finished" was printed, and the
// run went on beside the journal.
TEST_P(FinalFiles, ARecoveryThatCannotRemoveItsFilesStopsTheRun) {
  ASSERT_EQ(run("0.1").status, 0);
  const ProcessResult stopped = run("0.3", "unlink .placement kill");
  EXPECT_NE(stopped.status, 0);
  const std::vector<std::string> committed = resultFiles();
  const ProcessResult failing = run("0.5", "unlink / 5 0");  // every removal
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.out.find("completing its placement failed: Input/output error. The hidden "
                             "files '" + dir.file("out/.")),
            std::string::npos)
      << tail(failing.out);
  EXPECT_EQ(failing.out.find("its placement is now finished"), std::string::npos);
  EXPECT_EQ(resultFiles(), committed);
  const ProcessResult next = run("0.7");
  EXPECT_EQ(next.status, 0) << tail(next.out);
  EXPECT_NE(next.out.find("its placement is now finished."), std::string::npos) << tail(next.out);
  EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
}

// On the hidden-name path (a file system without unnamed files) a kill
// right after a hidden file is made in a level folder, or right after the
// record of temporaries is made, leaves nothing that the next run does not
// remove. Before the mend the file was entered in the record only after it
// was made, and a record killed before its first line was never removed.
TEST_P(FinalFiles, AKillRightAfterAHiddenFileIsMadeLeavesNothingForGood) {
  ASSERT_EQ(run("0.1").status, 0);
  for (const char* fault : {"open 1x/.FinalVariances.bin. killafter",
                            "open 2x/.qarv-temporaries. killafter"}) {
    SCOPED_TRACE(fault);
    const ProcessResult stopped = run("0.3", fault, "", "", "QARV_FAULT_NO_TMPFILE=1");
    EXPECT_NE(stopped.status, 0);
    EXPECT_NE(hiddenNames(), std::vector<std::string>{});
    const ProcessResult next = run("0.5", "", "", "", "QARV_FAULT_NO_TMPFILE=1");
    EXPECT_EQ(next.status, 0) << tail(next.out);
    EXPECT_NE(next.out.find("that a stopped run left."), std::string::npos) << tail(next.out);
    EXPECT_EQ(hiddenNames(), std::vector<std::string>{});
  }
}

// A folder (or a pipe) under a name the run writes in a level folder is
// refused before anything is made, as the final names are, and the earlier
// result stays whole. Before the mend the bright-field run replaced the
// volume files and then failed at its selector; both failed after the whole
// run at the nuisance files.
TEST_P(FinalFiles, AFolderInTheWayOfALevelFileIsRefusedUpFront) {
  ASSERT_EQ(run("0.1").status, 0);
  const std::vector<std::string> earlier = resultFiles();
  struct Case {
    std::string name;
    bool pipe;
  } cases[] = {{"FinalVariances.bin", false}, {GetParam().levelFile, false}, {"CostFunc.bin", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("out/1x/" + c.name);
    const std::string kept = fileContents(path);
    fs::rename(path, dir.file("kept"));
    if (c.pipe)
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else
      fs::create_directory(path);
    const std::vector<std::string> before = resultFiles();
    const ProcessResult r = run("0.3");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("The level file '" + path + "' is " +
                         (c.pipe ? "a pipe" : "a folder") +
                         "; the run writes a regular file of that name."),
              std::string::npos)
        << tail(r.out);
    EXPECT_NE(r.out.find("Error Parsing the arguments."), std::string::npos);
    EXPECT_EQ(resultFiles(), before);
    fs::remove(path);
    fs::rename(dir.file("kept"), path);
  }
  EXPECT_EQ(resultFiles(), earlier);
}

// A level file that cannot be written is named, and the earlier run's file
// of that name goes, so that no stale file stands beside the new results;
// the run still completes (they are no results). Before the mend the cost
// file failed without a word and both left the earlier file in place.
TEST_P(FinalFiles, ALevelFileThatCannotBeWrittenIsNamedAndTheStaleOneRemoved) {
  ASSERT_EQ(run("0.1").status, 0);
  struct Case {
    const char* name;
    const char* says;
  };
  std::vector<Case> cases = {{"CostFunc.bin", "CostFunc.bin will NOT be written to file '"},
                             {"VoxelProfile.bin", "VoxelProfile could not be written to file '"}};
  // An intermediate volume (the bright-field run writes one every 20 passes,
  // none in this short run).
  if (!GetParam().brightField) cases.push_back({"1_0_ReconstructedVolume.rec", "Error writing MRC file"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string("out/1x/") + c.name);
    if (!fs::exists(path)) {
      ADD_FAILURE() << "the first run wrote no " << path;
      continue;
    }
    const ProcessResult r = run("0.3", std::string("linkat 1x/.") + c.name + ". 28");  // ENOSPC
    EXPECT_EQ(r.status, 0) << tail(r.out);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << tail(r.out);
    EXPECT_NE(r.out.find("Removed the earlier run's '" + path + "', which this run could not write."),
              std::string::npos)
        << tail(r.out);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(run("0.1").status, 0);
  }
}

// Before the mend a run that failed before its first level left the output
// folder and its missing parents behind, empty.
TEST_P(FinalFiles, AFailedRunRemovesTheFoldersItMadeThatStayedEmpty) {
  const ProcessResult r = run("0.1", "mkdir /2x 13", dir.file("new/a/b/vol.rec"));  // EACCES
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Could not create path"), std::string::npos) << tail(r.out);
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{});

  // A folder that holds anything stays, and so do those above it.
  fs::create_directories(dir.file("kept"));
  const ProcessResult again = run("0.1", "mkdir /1x 13", dir.file("kept/x/vol.rec"));
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(fs::is_directory(dir.file("kept/x/2x")));
  EXPECT_FALSE(fs::exists(dir.file("kept/x/1x")));
}

// Refused before anything is made, each input left as it was: a series that
// is a file the run writes in a level folder (before the mend the HAADF run
// replaced it with its 2x volume and failed, the bright-field run replaced it
// with its selector and exited 0), the offsets file the bright-field model
// reads from the working folder as the output, and an output that is not a
// regular file (/dev/null made /dev/2x and /dev/1x).
TEST_P(FinalFiles, AnInputTheRunWritesOrADeviceAsOutputIsRefused) {
  const std::string levelFile = dir.file(std::string("out/1x/") + GetParam().levelFile);
  fs::create_directories(dir.file("out/1x"));
  fs::copy_file(seriesFile(), levelFile);
  fs::copy_file(seriesFile(), dir.file("RaDEDOffsets.bin"));
  const std::string series = fileContents(seriesFile());
  struct Case {
    std::string outputFile, series, expected;
  } cases[] = {
      {dir.file("out/vol.rec"), levelFile,
       "is the same file as '" + levelFile + "', which the run writes in its level folder"},
      {dir.file("out/vol.rec"), "out/1x/../1x/" + std::string(GetParam().levelFile),
       "which the run writes in its level folder"},
      // Not a regular file (as /dev/null, which the checks' own test takes).
      {dir.file("out/fifo.rec"), "", "The output '" + dir.file("out/fifo.rec") + "' is a pipe"},
  };
  ASSERT_EQ(::mkfifo(dir.file("out/fifo.rec").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputFile + " " + c.series);
    const ProcessResult r = run("0.1", "", c.outputFile, c.series);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << tail(r.out);
    EXPECT_NE(r.out.find("Error Parsing the arguments."), std::string::npos);
    EXPECT_TRUE(fileContents(levelFile) == series);
    EXPECT_EQ(folderEntries(dir.file("out")), (std::vector<std::string>{"1x", "fifo.rec"}));
    EXPECT_EQ(folderEntries(dir.file("out/1x")), std::vector<std::string>{GetParam().levelFile});
  }
  if (GetParam().brightField) {
    const ProcessResult r = run("0.1", "", "RaDEDOffsets.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("The offsets file 'RaDEDOffsets.bin' is the same file as the output"),
              std::string::npos)
        << tail(r.out);
    EXPECT_TRUE(fileContents(dir.file("RaDEDOffsets.bin")) == series);
  }
}

// A final name at the file-name limit gets temporary names that fit, so the
// run completes; a name past the limit is refused before anything is made.
// Before the mend the first failed after the whole run ("File name too
// long") and the second was not refused up front.
TEST_P(FinalFiles, ANameAtTheLimitCompletesAndOnePastItIsRefused) {
  const std::string base(251, 'v');  // base.rec and base.vtk: 255 characters
  const ProcessResult fits = run("0.1", "", dir.file("out/" + base + ".rec"));
  EXPECT_EQ(fits.status, 0) << tail(fits.out);
  EXPECT_EQ(folderEntries(dir.file("out")),
            (std::vector<std::string>{"1x", "2x", base + ".am", base + ".rec", base + ".vtk"}));

  const ProcessResult tooLong = run("0.1", "", dir.file("new/" + base + "v.rec"));
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_NE(tooLong.out.find("holds a name of 256 characters; the file system takes names of at "
                             "most 255 characters."),
            std::string::npos)
      << tail(tooLong.out);
  EXPECT_FALSE(fs::exists(dir.file("new")));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FinalFiles, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });
