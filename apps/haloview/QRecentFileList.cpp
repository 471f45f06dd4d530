/*
 * Keeps the list of recent files both in memory and in QSettings. addFile appends a new file that
 * exists, and readList and writeList move the whole list to and from the settings. Both adding and
 * reading end with dropOldest, so the list holds at most MaxEntries, oldest first.
 */
#include "QRecentFileList.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>

namespace {
const char kGroup[] = "RecentFiles";
const char kKey[] = "recentFileList";
}  // namespace

QRecentFileList* QRecentFileList::instance() {
  // A function-local static is built once, on the first call, and is never deleted.
  static QRecentFileList* list = new QRecentFileList();
  return list;
}

void QRecentFileList::addFile(const QString& file) {
  if (!QFile::exists(file) || m_Files.contains(file, Qt::CaseSensitive)) return;
  m_Files.append(file);
  dropOldest();
  emit fileListChanged(file);
}

QString QRecentFileList::parentAndFileName(const QString& path) {
  const QFileInfo info(path);
  return info.absoluteDir().dirName() + QDir::separator() + info.fileName();
}

void QRecentFileList::readList(QSettings* settings) {
  settings->beginGroup(QLatin1String(kGroup));
  m_Files = settings->value(QLatin1String(kKey)).toStringList();
  settings->endGroup();
  dropOldest();
}

void QRecentFileList::writeList(QSettings* settings) const {
  settings->beginGroup(QLatin1String(kGroup));
  settings->setValue(QLatin1String(kKey), m_Files);
  settings->endGroup();
}

// The oldest entries sit at the front, so trimming from the front keeps the most recent ten.
void QRecentFileList::dropOldest() {
  while (m_Files.size() > MaxEntries) m_Files.removeFirst();
}
