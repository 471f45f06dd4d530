#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

class QSettings;

// The process-wide list of recently used files (input series and
// configuration files), oldest first. It keeps the ten most recent: adding
// an eleventh drops the oldest.
class QRecentFileList : public QObject {
  Q_OBJECT

 public:
  static constexpr int MaxEntries = 10;

  // The one list of the process, created empty on first use.
  static QRecentFileList* instance();

  // Appends file when it exists and is not listed yet (names compare case
  // sensitively) and emits fileListChanged; otherwise does nothing.
  void addFile(const QString& file);
  QStringList fileList() const { return m_Files; }

  // The text of a menu entry: the name of the file's folder, the native
  // separator and the file name.
  static QString parentAndFileName(const QString& path);

  // Replaces the list by the one stored in the group "RecentFiles" under
  // "recentFileList" (empty when missing; listed files that no longer exist
  // stay), keeping its ten last entries.
  void readList(QSettings* settings);
  void writeList(QSettings* settings) const;

 signals:
  void fileListChanged(const QString& file);

 private:
  QRecentFileList() = default;
  void dropOldest();

  QStringList m_Files;
};
