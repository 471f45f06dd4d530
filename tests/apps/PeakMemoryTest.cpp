// The memory a run prints before it starts ("Total Max Mem needed") against
// the peak resident set the run then reaches, on thin and deep, narrow and
// wide volumes of both programs, with the object extended or not. The
// up-front check refuses a level by the same estimate, so an estimate far
// below the peak lets through runs that cannot fit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apps/ZeverOzaziTestSupport.h"

namespace {

struct PeakRun {
  int status = -1;
  double peakBytes = 0.0;  // the child's largest resident set
  double printedBytes = 0.0;  // the largest estimate it printed
  std::string out;
};

// Runs a program of build/bin with the given words as its arguments, its
// output in `log`; the peak resident set comes from wait4.
PeakRun runMeasured(const std::string& program, const std::vector<std::string>& words,
                    const std::string& log) {
  PeakRun r;
  std::vector<std::string> argv = {std::string(QARV_BIN_DIR) + "/" + program};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> raw;
  for (std::string& word : argv) raw.push_back(&word[0]);
  raw.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::_exit(127);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  r.out = readWholeFile(log);
  const std::regex line("Total Max Mem needed = ([0-9.eE+-]+) Gb");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
    r.printedBytes = std::max(r.printedBytes, std::stod((*it)[1].str()) * 1e9);
  return r;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// Before the mend the estimate left out what every voxel line holds besides
// its projector entries (its column object, the pass tables, the tasks'
// maps and draw orders): deep volumes peaked at 3.7 to 3.9 times the
// printed figure, thin ones at 1.4 to 1.6 times.
TEST(PeakMemory, PrintedEstimateIsWithinATenthOfThePeak) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QARV_THREAD_SANITIZER)
  GTEST_SKIP() << "a sanitizer's own memory would be measured";
#endif
  TempDir dir;
  const struct {
    const char* what;
    bool brightField;
    const char* series;  // MakePhantom options
    const char* run;     // the program's options besides the files
  } cases[] = {
      {"bright field, deep", true,
       "--columns 32 --slices 4 --tilt-min -50 --tilt-max 50 --tilt-step 10 --thickness 20",
       "--thickness 1000 --final_resolution 2 --subvolume 0,0,0,31,3,10"},
      {"bright field, thin and wide", true,
       "--columns 256 --slices 32 --tilt-min -60 --tilt-max 60 --tilt-step 2 --thickness 20",
       "--thickness 50 --subvolume 0,0,0,255,31,60"},
      {"bright field, extended, many slices", true,
       "--columns 64 --slices 16 --tilt-min -60 --tilt-max 60 --tilt-step 3 --thickness 20",
       "--thickness 300 --extend_object --subvolume 0,0,0,63,15,40"},
      {"HAADF, deep, extended", false,
       "--columns 32 --slices 4 --tilt-min -50 --tilt-max 50 --tilt-step 10 --thickness 20",
       "--thickness 1000 --final_resolution 2 --extend_object"},
      {"HAADF, deep and narrow", false,
       "--columns 32 --slices 4 --tilt-min -50 --tilt-max 50 --tilt-step 10 --thickness 20",
       "--thickness 2000 --final_resolution 2"},
      {"HAADF, thin and wide, many tilts", false,
       "--columns 256 --slices 64 --tilt-min -70 --tilt-max 70 --tilt-step 1 --thickness 20",
       "--thickness 32"},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string series = dir.file("series" + std::to_string(made) + ".mrc");
    const std::string output = dir.file("run" + std::to_string(made++) + "/vol.rec");
    std::vector<std::string> phantom = wordsOf(c.series);
    phantom.insert(phantom.end(), {"-o", series, "--seed", "3"});
    if (c.brightField) phantom.insert(phantom.end(), {"--mode", "brightfield", "--noise", "poisson"});
    ASSERT_EQ(runMeasured("MakePhantom", phantom, dir.file("phantom.log")).status, 0);

    std::vector<std::string> words = {"-s", series, "--outputfile", output, "--sigma_x", "0.1",
                                      "--num_resolutions", "1", "--outer_iterations", "2",
                                      "--inner_iterations", "2"};
    const std::vector<std::string> run = wordsOf(c.run);
    words.insert(words.end(), run.begin(), run.end());
    if (c.brightField) {
      words.insert(words.end(), {"--target_gain", "0.05", "--default_dosage", "2000"});
    } else {
      words.insert(words.end(), {"--target_gain", "1"});
    }
    const PeakRun r = runMeasured(c.brightField ? "BrightFieldRecon" : "ZeverOzazi", words,
                                  dir.file("run.log"));
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    ASSERT_GT(r.printedBytes, 0.0);
    EXPECT_LT(r.peakBytes, 1e9);
    EXPECT_NEAR(r.peakBytes / r.printedBytes, 1.0, 0.10)
        << "peak " << r.peakBytes / 1e9 << " GB, printed " << r.printedBytes / 1e9 << " GB";
  }
}
