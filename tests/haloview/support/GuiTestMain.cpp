// main of every Haloview test program: gives the process a private home so
// that settings, caches and temporary files of one test never meet those of
// another (ctest runs them in parallel), creates the QApplication and runs
// GoogleTest.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <string>

#include "HaloviewResources.h"
#include "HaloviewSettings.h"

namespace {

// Makes <root>/<name>-XXXXXX and its XDG and temporary sub-folders and points
// the environment at them. Returns the folder, or an empty string.
std::string makePrivateHome(const char* programName) {
  const std::string root = QARV_GUI_TEST_HOME_ROOT;
  if (!QDir().mkpath(QString::fromStdString(root))) return std::string();
  std::string base = programName;
  const size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  std::string pattern = root + "/" + base + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return std::string();
  const std::string home = pattern;
  const char* subfolders[][2] = {{"XDG_CONFIG_HOME", "/config"}, {"XDG_CACHE_HOME", "/cache"},
                                 {"XDG_DATA_HOME", "/data"},     {"XDG_RUNTIME_DIR", "/runtime"},
                                 {"TMPDIR", "/tmp"}};
  setenv("HOME", home.c_str(), 1);
  for (const auto& entry : subfolders) {
    const std::string folder = home + entry[1];
    mkdir(folder.c_str(), 0700);
    setenv(entry[0], folder.c_str(), 1);
  }
  return home;
}

// Objects handed to deleteLater during a test go when the test ends, as they
// would when the program's event loop comes round again.
class DeferredDeleteFlush : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // ctest sets the platform; a test program started by hand runs offscreen
  // too unless told otherwise (scripts/screenshots.sh picks xcb).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string home = makePrivateHome(argv[0]);
  if (home.empty()) {
    fprintf(stderr, "cannot create a private home under %s\n", QARV_GUI_TEST_HOME_ROOT);
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    QApplication app(argc, argv);
    // The identity the program sets, so that the settings store a window
    // writes on closing is the program's (in the private home).
    setHaloviewApplicationIdentity();
    initHaloviewResources();
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeleteFlush);
    result = RUN_ALL_TESTS();
  }
  if (qEnvironmentVariableIsEmpty("QARV_KEEP_TEST_HOME")) QDir(QString::fromStdString(home)).removeRecursively();
  return result;
}
