// Haloview: the desktop program. Builds the application object, registers the
// resources of the widget library and shows the main window.
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include "HaloviewResources.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Slatebrook Software");
  QApplication::setOrganizationDomain("slatebrook.software");
  QApplication::setApplicationName("Haloview");
  initHaloviewResources();

  QMainWindow window;
  window.setWindowTitle("HAADF Lumeko");
  window.resize(1174, 768);
  window.show();
  window.raise();
  window.activateWindow();
  return app.exec();
}
