// Haloview: the desktop program. Sets the application's identity, reads the
// recent-file list from the settings store, shows the main window with its
// saved layout and runs the event loop; the recent-file list is written back
// when the loop ends.
#include <QtWidgets/QApplication>
#include <memory>

#include "Haloview.h"
#include "HaloviewResources.h"
#include "HaloviewSettings.h"
#include "QRecentFileList.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  setHaloviewApplicationIdentity();
  initHaloviewResources();

  std::unique_ptr<QSettings> settings = openHaloviewSettings();
  QRecentFileList::instance()->readList(settings.get());

  // Destroyed before the application object: a run still going on is
  // cancelled and its thread waited for by then.
  auto window = std::make_unique<Haloview>(nullptr);
  window->restoreWindowLayout(*settings);
  // On a small screen the window opens as large as fits, not beyond it.
  window->fitToScreen();
  window->show();
  window->raise();
  window->activateWindow();

  const int result = app.exec();
  QRecentFileList::instance()->writeList(settings.get());
  return result;
}
