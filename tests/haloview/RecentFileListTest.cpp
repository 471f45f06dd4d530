// The recent-file list: what it takes, its bound, its menu texts and its
// round trip through the settings store.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

#include "QRecentFileList.h"

namespace {

QString makeFile(const QTemporaryDir& dir, const QString& name) {
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  return path;
}

// The process-wide list, emptied for the test.
QRecentFileList* freshList() {
  QRecentFileList* list = QRecentFileList::instance();
  QSettings empty(QSettings::IniFormat, QSettings::UserScope, "qarv-test", "empty-recent");
  empty.clear();
  list->readList(&empty);
  return list;
}

}  // namespace

TEST(RecentFileList, AddsExistingUnlistedFilesOnly) {
  QTemporaryDir dir;
  QRecentFileList* list = freshList();
  EXPECT_EQ(list, QRecentFileList::instance());
  QSignalSpy changed(list, &QRecentFileList::fileListChanged);

  const QString a = makeFile(dir, "a.mrc");
  const QString upper = makeFile(dir, "A.mrc");
  list->addFile(a);
  list->addFile(a);                         // already listed
  list->addFile(dir.filePath("gone.mrc"));  // does not exist
  list->addFile(upper);                     // differs only in case: a file of its own
  EXPECT_EQ(list->fileList(), (QStringList{a, upper}));
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[0][0].toString(), a);
  EXPECT_EQ(changed[1][0].toString(), upper);
}

TEST(RecentFileList, KeepsTheTenMostRecent) {
  QTemporaryDir dir;
  QRecentFileList* list = freshList();
  QStringList added;
  for (int i = 0; i < 13; ++i) {
    added << makeFile(dir, QString("f%1.config").arg(i));
    list->addFile(added.last());
  }
  EXPECT_EQ(list->fileList(), added.mid(3));
  // A dropped file can come back as the newest.
  list->addFile(added[0]);
  EXPECT_EQ(list->fileList().last(), added[0]);
  EXPECT_EQ(list->fileList().size(), QRecentFileList::MaxEntries);
}

TEST(RecentFileList, SettingsRoundTrip) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("store.ini");
  QRecentFileList* list = freshList();
  const QString a = makeFile(dir, "a.mrc"), b = makeFile(dir, "b.config");
  list->addFile(a);
  list->addFile(b);
  {
    QSettings store(ini, QSettings::IniFormat);
    list->writeList(&store);
  }
  QFile::remove(a);  // listed files that went stay in the list
  {
    QSettings store(ini, QSettings::IniFormat);
    EXPECT_EQ(store.childGroups(), QStringList{"RecentFiles"});
    freshList();
    list->readList(&store);
  }
  EXPECT_EQ(list->fileList(), (QStringList{a, b}));

  // A store without the group gives an empty list; an over-long stored list
  // keeps its ten last entries.
  QSettings other(dir.filePath("other.ini"), QSettings::IniFormat);
  list->readList(&other);
  EXPECT_TRUE(list->fileList().isEmpty());
  QStringList many;
  for (int i = 0; i < 12; ++i) many << QString("/data/run%1/tilt.mrc").arg(i);
  other.setValue("RecentFiles/recentFileList", many);
  list->readList(&other);
  EXPECT_EQ(list->fileList(), many.mid(2));
}

TEST(RecentFileList, MenuTextIsFolderAndFileName) {
  EXPECT_EQ(QRecentFileList::parentAndFileName("/data/run1/tilt.mrc"), "run1/tilt.mrc");
  EXPECT_EQ(QRecentFileList::parentAndFileName("/tilt.mrc"), "/tilt.mrc");
}
