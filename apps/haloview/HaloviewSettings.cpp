/*
 * Gives the application its organisation and application names, and opens the one settings store
 * named from them.
 */
#include "HaloviewSettings.h"

#include <QtCore/QCoreApplication>

const char kHaloviewOrganizationDomain[] = "slatebrook.software";

void setHaloviewApplicationIdentity() {
  QCoreApplication::setOrganizationName(QStringLiteral("Slatebrook Software"));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(kHaloviewOrganizationDomain));
  QCoreApplication::setApplicationName(QStringLiteral("Haloview"));
}

std::unique_ptr<QSettings> openHaloviewSettings() {
  // The domain and name are read back from the application object here, so the identity must be
  // set before this runs.
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                     QCoreApplication::organizationDomain(), QCoreApplication::applicationName());
}
