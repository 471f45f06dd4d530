/*
 * Lists the licence resources compiled into the program, in display order.
 */
#include "LicenseFiles.h"

const QStringList LicenseFileList = {
    QStringLiteral(":/License.txt"),
    QStringLiteral(":/Qt.license"),
    QStringLiteral(":/oneTBB.license"),
    QStringLiteral(":/tiff.license"),
};
