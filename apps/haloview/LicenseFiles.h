#pragma once

#include <QtCore/QStringList>

// The resource paths of the licence texts compiled into Haloview, in the
// order the About box lists them: the program's own licence (which covers
// the library, its file and path classes included), then Qt, oneTBB and
// libtiff (reached through Qt's TIFF image plugin).
extern const QStringList LicenseFileList;
