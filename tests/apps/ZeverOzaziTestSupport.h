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

#ifdef QARV_FAULT_SHIM
// The environment of a program run with one fault of the preload library
// (tests/support/FaultShim.cc), given as "CALL PATH ACTION [NTH]": the
// NTH call CALL whose path holds PATH fails with the error number ACTION, or
// the program is killed right before it when ACTION is "kill".
inline std::string faultEnvironment(const std::string& fault) {
  std::istringstream words(fault);
  std::string call, path, action, nth = "1";
  words >> call >> path >> action >> nth;
  // The shim comes before the sanitizer's runtime in the load order.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return "LD_PRELOAD=" + shellQuote(QARV_FAULT_SHIM) + " QARV_FAULT_CALL=" + call +
         " QARV_FAULT_PATH=" + shellQuote(path) + " QARV_FAULT_ACTION=" + action +
         " QARV_FAULT_NTH=" + nth + " ASAN_OPTIONS=" +
         shellQuote(std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
}
#endif

// Runs a Python check (the system's interpreter, which sees numpy and
// mrcfile) with the shell-quoted arguments, its files kept in the folder
// capture; what it printed, or "failed: " and its output.
inline std::string runPythonCheck(const std::string& script, const std::string& arguments,
                                  const TempDir& capture) {
  std::ofstream(capture.file("check.py")) << script;
  const std::string command = std::string(QARV_TEST_PYTHON) + " " + capture.file("check.py") + " " +
                              arguments + " >" + capture.file("py.txt") + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string out = readWholeFile(capture.file("py.txt"));
  return status == 0 ? out : "failed: " + out;
}

// A phantom tilt series ("series.mrc") and its ground truth ("truth.mrc")
// made by build/bin/MakePhantom in a folder of its own, with its
// bright-field co-series ("bf.mrc") when asked; status is MakePhantom's (0
// when every file was written).
class PhantomSeries {
 public:
  explicit PhantomSeries(const std::string& options, bool withBrightField = false) {
    const std::string command =
        shellQuote(std::string(QARV_BIN_DIR) + "/MakePhantom") + " -o " + shellQuote(series()) +
        " --truth " + shellQuote(truth()) +
        (withBrightField ? " --brightfield " + shellQuote(brightField()) : std::string()) + " " +
        options + " >/dev/null 2>&1";
    status = std::system(command.c_str());
  }
  std::string series() const { return m_Dir.file("series.mrc"); }
  std::string truth() const { return m_Dir.file("truth.mrc"); }
  std::string brightField() const { return m_Dir.file("bf.mrc"); }

  int status = -1;

 private:
  TempDir m_Dir;
};

// A fixture whose tests share one phantom tilt series (with its bright-field
// co-series when WithBrightField), made once per test program from the
// MakePhantom options that Options::text() gives.
template <class Options, bool WithBrightField = false>
class SharedPhantomTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { s_Phantom = new PhantomSeries(Options::text(), WithBrightField); }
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
