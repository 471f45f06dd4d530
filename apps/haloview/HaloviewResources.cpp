#include "HaloviewResources.h"

#include <QtCore/QDir>

// Q_INIT_RESOURCE names the symbols of the resource file and must be used
// outside any namespace.
static void initResourcesOnce() {
  Q_INIT_RESOURCE(Haloview);
  Q_INIT_RESOURCE(Licenses);
}

void initHaloviewResources() {
  static const bool done = (initResourcesOnce(), true);
  (void)done;
}
