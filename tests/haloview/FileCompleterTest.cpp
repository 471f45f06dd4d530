// The file completer: files and folders, or folders only, over the shared
// file-system models.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFileSystemModel>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>

#include "QFileCompleter.h"

namespace {

// The completions of prefix as one sorted text, once the model has read the
// folder (it reads in a thread of its own).
std::string completionsOf(QFileCompleter& completer, const QString& prefix, int expected) {
  QStringList found;
  for (int attempt = 0; attempt < 250; ++attempt) {
    completer.setCompletionPrefix(prefix);
    found.clear();
    for (int i = 0; completer.setCurrentRow(i); ++i) found << completer.currentCompletion();
    if (found.size() >= expected) break;
    QTest::qWait(20);
  }
  found.sort();
  return found.join(' ').toStdString();
}

void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(FileCompleter, TwoModesOverSharedModels) {
  QTemporaryDir dir;
  const QString root = QDir(dir.path()).canonicalPath();
  touch(root + "/a.mrc");
  touch(root + "/abc");  // no dot in the name
  touch(root + "/b.rawtlt");
  ASSERT_TRUE(QDir(root).mkdir("alpha"));

  QFileCompleter files(nullptr, false);
  QFileCompleter dirs(nullptr, true);
  QFileCompleter moreFiles(nullptr, false);
  EXPECT_EQ(files.model(), moreFiles.model());
  EXPECT_NE(files.model(), dirs.model());

  // Files and folders alike, names without a dot included; whole paths.
  const std::string r = root.toStdString();
  EXPECT_EQ(completionsOf(files, root + "/a", 3), r + "/a.mrc " + r + "/abc " + r + "/alpha");
  // Folders only.
  EXPECT_EQ(completionsOf(dirs, root + "/", 1), r + "/alpha");
  EXPECT_EQ(completionsOf(dirs, root + "/a", 1), r + "/alpha");
  EXPECT_EQ(completionsOf(dirs, root + "/b", 0), "");

  // The completed path of a model index uses '/'.
  auto* model = QFileCompleter::sharedModel(false);
  EXPECT_EQ(files.pathFromIndex(model->index(root + "/b.rawtlt")), root + "/b.rawtlt");
}

TEST(FileCompleter, CompletesWhatIsTypedInALineEdit) {
  QTemporaryDir dir;
  const QString root = QDir(dir.path()).canonicalPath();
  touch(root + "/series_one.mrc");
  QLineEdit edit;
  auto* completer = new QFileCompleter(&edit, false);
  edit.setCompleter(completer);
  edit.show();
  (void)QTest::qWaitForWindowExposed(&edit);
  edit.setFocus();
  QTest::keyClicks(&edit, root + "/ser");
  for (int attempt = 0; attempt < 250 && completer->completionCount() == 0; ++attempt) QTest::qWait(20);
  ASSERT_EQ(completer->completionCount(), 1);
  EXPECT_EQ(completer->currentCompletion(), root + "/series_one.mrc");
}
