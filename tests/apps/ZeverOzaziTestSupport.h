#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/TempDir.h"

// Runs a program of build/bin as a subprocess with its standard output and
// standard error captured, optionally from another working folder and with
// environment settings ("NAME=value ...", shell-quoted) for the program.
struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Quotes one argument for the shell.
inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

inline ProcessResult runProgram(const std::string& program, const std::string& args,
                                const std::string& captureDir, const std::string& cwd = "",
                                const std::string& environment = "") {
  const std::string outFile = captureDir + "/stdout.txt";
  const std::string errFile = captureDir + "/stderr.txt";
  std::string command;
  if (!cwd.empty()) command += "cd " + shellQuote(cwd) + " && ";
  if (!environment.empty()) command += environment + " ";
  command += shellQuote(std::string(QARV_BIN_DIR) + "/" + program) + " " + args + " >" +
             shellQuote(outFile) + " 2>" + shellQuote(errFile) + " </dev/null";
  ProcessResult r;
  const int raw = std::system(command.c_str());
  r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  r.out = readWholeFile(outFile);
  r.err = readWholeFile(errFile);
  return r;
}

// A phantom tilt series ("series.mrc") and its ground truth ("truth.mrc")
// made by build/bin/MakePhantom in a folder of its own; status is
// MakePhantom's (0 when both were written).
class PhantomSeries {
 public:
  explicit PhantomSeries(const std::string& options) {
    const std::string command = shellQuote(std::string(QARV_BIN_DIR) + "/MakePhantom") + " -o " +
                                shellQuote(series()) + " --truth " + shellQuote(truth()) + " " +
                                options + " >/dev/null 2>&1";
    status = std::system(command.c_str());
  }
  std::string series() const { return m_Dir.file("series.mrc"); }
  std::string truth() const { return m_Dir.file("truth.mrc"); }

  int status = -1;

 private:
  TempDir m_Dir;
};

// A fixture whose tests share one phantom tilt series, made once per test
// program from the MakePhantom options that Options::text() gives.
template <class Options>
class SharedPhantomTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { s_Phantom = new PhantomSeries(Options::text()); }
  static void TearDownTestSuite() {
    delete s_Phantom;
    s_Phantom = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(s_Phantom->status, 0) << "build/bin/MakePhantom could not make the test series";
  }

  inline static PhantomSeries* s_Phantom = nullptr;
};

// 64 columns by 16 slices of 1 nm, 31 tilts from -60 to 60 degrees, a 16 nm
// slab.
struct SmallPhantomOptions {
  static const char* text() {
    return "--columns 64 --slices 16 --thickness 16 --tilt-min -60 --tilt-max 60 --tilt-step 4"
           " --seed 5 --num-resolutions 3 --final-resolution 1";
  }
};
using SmallPhantomTest = SharedPhantomTest<SmallPhantomOptions>;
