// ZeverOzazi among the user's files: it never overwrites an input, never
// shares an output folder with another run, never writes into or removes
// from a folder elsewhere, removes only what it wrote, restarts from its own
// temporary volume, and a run killed half way leaves no final file and does
// not block the next run into the same folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/ZeverOzaziTestSupport.h"
#include "common/RunFolder.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char kRunOptions[] =
    " --thickness 16 --sigma_x 0.1 --target_gain 1 --outer_iterations 10 --inner_iterations 10";

class ZeverOzaziSafety : public SmallPhantomTest {
 protected:
  void SetUp() override {
    SmallPhantomTest::SetUp();
    if (HasFatalFailure()) return;
    fs::copy_file(s_Phantom->series(), dir.file("series.mrc"));
    series = readWholeFile(dir.file("series.mrc"));
  }

  ProcessResult run(const std::string& options) {
    return runProgram("ZeverOzazi", options + kRunOptions, capture.path());
  }
  std::string seriesOption() const { return "-s " + shellQuote(dir.file("series.mrc")); }

  TempDir dir, capture;
  std::string series;
};

std::string tail(const std::string& text) {
  return text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

// Every name below the folder, for a check that nothing was made.
std::vector<std::string> allNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(e.path().lexically_relative(folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// An input that is one of the three final files, however it is spelt, is
// refused before anything is made, and the input stays as it was.
TEST_F(ZeverOzaziSafety, AnInputThatIsAFinalFileIsRefused) {
  fs::create_directory(dir.file("sub"));
  fs::create_symlink(dir.file("series.mrc"), dir.file("link.rec"));
  fs::create_hard_link(dir.file("series.mrc"), dir.file("hard.rec"));
  for (const char* copy : {"vol.am", "vol.vtk", "vol.rec"})
    fs::copy_file(dir.file("series.mrc"), dir.file(copy));
  // Inputs with the names their options expect, that are the final files.
  fs::create_hard_link(dir.file("vol.am"), dir.file("am.mrc"));
  fs::create_hard_link(dir.file("vol.vtk"), dir.file("vtk.mrc"));
  fs::create_hard_link(dir.file("vol.rec"), dir.file("start.bin"));
  const std::string s = seriesOption();
  struct Case {
    const char* name;
    std::string options;
    std::string input;  // the file that must stay as it was
  } cases[] = {
      {"the series itself", s + " --outputfile " + dir.file("series.mrc"), "series.mrc"},
      {"through ./", s + " --outputfile " + dir.path() + "/./series.mrc", "series.mrc"},
      {"through ..", s + " --outputfile " + dir.path() + "/sub/../series.mrc", "series.mrc"},
      {"through a symbolic link", s + " --outputfile " + dir.file("link.rec"), "series.mrc"},
      {"through a hard link", s + " --outputfile " + dir.file("hard.rec"), "series.mrc"},
      {"the series is the .am", "-s " + dir.file("am.mrc") + " --outputfile " + dir.file("vol.rec"),
       "vol.am"},
      {"the bright field is the .vtk",
       s + " --brightfield " + dir.file("vtk.mrc") + " --outputfile " + dir.file("vol.rec"),
       "vol.vtk"},
      {"the initial volume is the .rec",
       s + " -i " + dir.file("start.bin") + " --outputfile " + dir.file("vol.rec"), "vol.rec"},
  };
  const std::vector<std::string> before = allNames(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = run(c.options + " --num_resolutions 3 --delete_tmp_files");
    EXPECT_EQ(r.status, 1) << tail(r.out);
    EXPECT_NE(r.out.find("is the same file as the output"), std::string::npos) << tail(r.out);
    EXPECT_NE(r.out.find("Error Parsing the arguments."), std::string::npos);
    EXPECT_TRUE(readWholeFile(dir.file(c.input)) == series) << c.input;
    EXPECT_EQ(allNames(dir.path()), before);
  }
}

// A second run into an output folder that a run holds is refused, naming
// the folder, and makes nothing there.
TEST_F(ZeverOzaziSafety, ASecondRunIntoTheSameFolderIsRefused) {
  const std::string out = dir.file("out");
  fs::create_directory(out);
  RunFolderLock running;
  ASSERT_EQ(running.acquire(out), "");
  const ProcessResult r =
      run(seriesOption() + " --outputfile " + dir.file("out/vol.rec") + " --num_resolutions 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Another run is writing into the output folder '" + out + "'"),
            std::string::npos)
      << tail(r.out);
  EXPECT_TRUE(fs::is_empty(out));
}

// A level folder that is a link to a folder elsewhere is refused before the
// run starts; the folder it points to is untouched.
TEST_F(ZeverOzaziSafety, ALevelFolderThatIsALinkIsRefused) {
  fs::create_directories(dir.file("out"));
  fs::create_directories(dir.file("elsewhere"));
  std::ofstream(dir.file("elsewhere/MagnitudeMap.bin")) << "the user's map";
  fs::create_directory_symlink(dir.file("elsewhere"), dir.file("out/1x"));
  const ProcessResult r = run(seriesOption() + " --outputfile " + dir.file("out/vol.rec") +
                              " --num_resolutions 3 --delete_tmp_files");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("The level folder '" + dir.file("out/1x") + "' is a symbolic link"),
            std::string::npos)
      << tail(r.out);
  EXPECT_EQ(allNames(dir.file("elsewhere")), std::vector<std::string>{"MagnitudeMap.bin"});
  EXPECT_EQ(readWholeFile(dir.file("elsewhere/MagnitudeMap.bin")), "the user's map");
  EXPECT_EQ(allNames(dir.file("out")), std::vector<std::string>{"1x"});
}

// --delete_tmp_files removes what the run wrote and nothing else: a user's
// file with a program file name stays, a link of a program file name is
// replaced (its target untouched) when the run writes that file, and a level
// folder that was there before the run stays.
TEST_F(ZeverOzaziSafety, CleanUpRemovesOnlyWhatTheRunWrote) {
  fs::create_directories(dir.file("out/1x"));
  std::ofstream(dir.file("out/1x/MagnitudeMap.bin")) << "the user's map";
  std::ofstream(dir.file("users-a.bin")) << "user a";
  std::ofstream(dir.file("users-b.bin")) << "user b";
  fs::create_symlink(dir.file("users-a.bin"), dir.file("out/1x/FilteredMagMap.bin"));
  fs::create_symlink(dir.file("users-b.bin"), dir.file("out/1x/VoxelProfile.bin"));
  const ProcessResult r = run(seriesOption() + " --outputfile " + dir.file("out/vol.rec") +
                              " --num_resolutions 3 --delete_tmp_files");
  ASSERT_EQ(r.status, 0) << tail(r.out);
  EXPECT_EQ(readWholeFile(dir.file("out/1x/MagnitudeMap.bin")), "the user's map");
  EXPECT_EQ(readWholeFile(dir.file("users-a.bin")), "user a");
  EXPECT_EQ(readWholeFile(dir.file("users-b.bin")), "user b");
  EXPECT_TRUE(fs::is_symlink(dir.file("out/1x/FilteredMagMap.bin")));
  EXPECT_NE(r.out.find("Keeping '" + dir.file("out/1x/MagnitudeMap.bin") + "'"),
            std::string::npos);
  EXPECT_EQ(allNames(dir.file("out")),
            (std::vector<std::string>{"1x", "1x/FilteredMagMap.bin", "1x/MagnitudeMap.bin",
                                      "vol.am", "vol.rec", "vol.vtk"}));
}

// The upsampled volume an earlier run left in a level folder is a file the
// run writes there: as the initial volume of a run into that folder it is
// refused and stays; a copy of it elsewhere restarts the run.
TEST_F(ZeverOzaziSafety, ARunRestartsFromACopyOfItsOwnUpsampledVolume) {
  const std::string out = dir.file("out/vol.rec");
  ASSERT_EQ(run(seriesOption() + " --outputfile " + out + " --num_resolutions 2").status, 0);
  const std::string upsampled = dir.file("out/1x/UpsampledObject.bin");
  const std::string before = readWholeFile(upsampled);
  ASSERT_FALSE(before.empty());
  const ProcessResult refused =
      run(seriesOption() + " --outputfile " + out + " --num_resolutions 1 -i " + upsampled);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("The initial volume '" + upsampled + "' is the same file as '" +
                             upsampled + "', which the run writes in its level folder"),
            std::string::npos)
      << tail(refused.out);
  EXPECT_TRUE(readWholeFile(upsampled) == before);

  fs::copy_file(upsampled, dir.file("start.bin"));
  const ProcessResult r = run(seriesOption() + " --outputfile " + out + " --num_resolutions 1 -i " +
                              dir.file("start.bin"));
  EXPECT_EQ(r.status, 0) << tail(r.out);
  EXPECT_EQ(r.out.find("holds 0 values"), std::string::npos);
  // Read without interpolation, the new copy equals the old one.
  EXPECT_TRUE(readWholeFile(upsampled) == before);
}

namespace {

// ZeverOzazi as a child with its output in a file, killed with SIGKILL as
// soon as that output holds the marker. False when the run ended before.
bool runAndKillAt(const std::string& args, const std::string& marker, const std::string& log) {
  std::vector<std::string> words = {std::string(QARV_BIN_DIR) + "/ZeverOzazi"};
  std::istringstream split(args);
  for (std::string w; split >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool killed = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (readWholeFile(log).find(marker) != std::string::npos) {
      ::kill(child, SIGKILL);
      killed = true;
      break;
    }
    if (::waitpid(child, &status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!killed) ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return killed && WIFSIGNALED(status);
}

}  // namespace

// Killed half way, a run leaves no final file and no partial file, and the
// next run into the same folder is not blocked and completes. Killed while
// it writes its final files, each final file is complete: the earlier one or
// the new one.
TEST_F(ZeverOzaziSafety, AKilledRunLeavesNoFinalFileAndARerunCompletes) {
  const std::string out = dir.file("out/vol.rec");
  const std::string args =
      "-s " + dir.file("series.mrc") + " --outputfile " + out + " --num_resolutions 3" + kRunOptions;
  ASSERT_TRUE(runAndKillAt(args, "\n2x: ", capture.file("killed.txt")))
      << readWholeFile(capture.file("killed.txt"));
  for (const char* name : {"vol.rec", "vol.vtk", "vol.am"})
    EXPECT_FALSE(fs::exists(dir.file(std::string("out/") + name))) << name;
  for (const std::string& name : allNames(dir.file("out")))
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;

  const ProcessResult r = run(seriesOption() + " --outputfile " + out + " --num_resolutions 3");
  ASSERT_EQ(r.status, 0) << tail(r.out);
  std::vector<std::string> earlier;
  for (const char* name : {"vol.rec", "vol.vtk", "vol.am"})
    earlier.push_back(readWholeFile(dir.file(std::string("out/") + name)));

  // Killed during the final writes; the earlier result was complete.
  if (runAndKillAt(args, "Writing VTK file to", capture.file("killed2.txt"))) {
    int i = 0;
    for (const char* name : {"vol.rec", "vol.vtk", "vol.am"}) {
      const std::string now = readWholeFile(dir.file(std::string("out/") + name));
      EXPECT_EQ(now.size(), earlier[i].size()) << name;  // same sizes: complete either way
      ++i;
    }
  }
  EXPECT_EQ(run(seriesOption() + " --outputfile " + out + " --num_resolutions 3").status, 0);
}
