// The About box and the licence texts compiled into the program.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>

#include "ApplicationAboutBoxDialog.h"
#include "LicenseFiles.h"
#include "common/Version.h"
#include "support/Screenshots.h"

namespace {
// Returns an empty string when the file cannot be opened, so a missing resource compares equal to
// any other unreadable text; text mode normalises line endings before comparing.
QString readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  return QTextStream(&file).readAll();
}
}  // namespace

TEST(AboutBox, LicenceResourcesHoldTheShippedTexts) {
  const QStringList expected = {":/License.txt", ":/Qt.license", ":/oneTBB.license", ":/tiff.license"};
  EXPECT_EQ(LicenseFileList, expected);
  // Each text names what it covers.
  const char* marks[] = {"the project's authors", "GNU LESSER GENERAL PUBLIC LICENSE", "Apache License",
                         "Sam Leffler"};
  // marks[i] is matched with LicenseFileList[i], so both lists must keep the same order.
  for (int i = 0; i < LicenseFileList.size(); ++i) {
    const QString text = readAll(LicenseFileList[i]);
    EXPECT_GT(text.size(), 1000) << LicenseFileList[i].toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(marks[i]))) << LicenseFileList[i].toStdString();
  }
  // LGPL-3 supplements the GPL-3, so the Qt text carries both.
  EXPECT_TRUE(readAll(":/Qt.license").contains("GNU GENERAL PUBLIC LICENSE"));
  // The program's licence is the repository's LICENSE file.
  EXPECT_EQ(readAll(":/License.txt"), readAll(QARV_SOURCE_DIR "/LICENSE"));
  EXPECT_TRUE(readAll(":/License.txt").contains("Redistribution and use in source and binary forms"));
}

// Combo names come from each path with its first two characters dropped and ".license" removed:
// ":/Qt.license" becomes "Qt", while ":/License.txt" keeps its ".txt" as "License.txt".
TEST(AboutBox, ComboListsTheTextsAndShowsTheFirstAtOnce) {
  ApplicationAboutBoxDialog box(LicenseFileList);
  ASSERT_EQ(box.licenseCombo->count(), 4);
  const char* names[] = {"License.txt", "Qt", "oneTBB", "tiff"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(box.licenseCombo->itemText(i), names[i]);
  EXPECT_EQ(box.licenseCombo->currentIndex(), 0);
  EXPECT_EQ(box.appHelpText->toPlainText(), readAll(":/License.txt"));

  // Changing the combo index replaces the shown text with the chosen file's contents.
  box.licenseCombo->setCurrentIndex(3);
  EXPECT_EQ(box.appHelpText->toPlainText(), readAll(":/tiff.license"));
  // The previous licence cannot be brought back with undo.
  EXPECT_FALSE(box.appHelpText->document()->isUndoAvailable());

  box.setApplicationInfo("Haloview", "QarvLib Version v2.34");
  // The title is "About " followed by the application name.
  EXPECT_EQ(box.windowTitle(), "About Haloview");
  EXPECT_EQ(box.appName->text(), "Haloview");
  EXPECT_EQ(box.appVersion->text(), "QarvLib Version v2.34");
}

TEST(AboutBox, NamingRuleEmptyListAndUnreadableText) {
  {
    // With no files there are no combo items, the text stays empty and the title is "About" with
    // no name after it.
    ApplicationAboutBoxDialog box(QStringList{});
    EXPECT_EQ(box.licenseCombo->count(), 0);
    EXPECT_TRUE(box.appHelpText->toPlainText().isEmpty());
    EXPECT_EQ(box.windowTitle(), "About");
  }
  QTemporaryDir dir;
  // The doubled suffix shows that every occurrence of ".license" is removed, not only the last
  // one.
  const QString readable = dir.filePath("x.license.license");
  {
    QFile f(readable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text");
  }
  // Every ".license" goes (case-sensitively) and the first two characters too.
  ApplicationAboutBoxDialog box({":/missing.license", readable, ":/A.LICENSE"});
  // ":/missing.license" loses ":/" and ".license", so "missing" is listed even though the file
  // cannot be read.
  EXPECT_EQ(box.licenseCombo->itemText(0), "missing");
  EXPECT_EQ(box.licenseCombo->itemText(1), readable.mid(2).remove(".license"));
  EXPECT_EQ(box.licenseCombo->itemText(2), "A.LICENSE");
  // The first entry cannot be read, so nothing is shown until a readable entry is chosen.
  EXPECT_TRUE(box.appHelpText->toPlainText().isEmpty());
  box.licenseCombo->setCurrentIndex(1);
  EXPECT_EQ(box.appHelpText->toPlainText(), "plain text");
}

TEST(AboutBoxScreenshot, QtLicence) {
  ApplicationAboutBoxDialog box(LicenseFileList);
  box.setApplicationInfo("Haloview", QString::fromStdString(libraryVersionString()));
  // Index 1 is the Qt entry in LicenseFileList's order.
  box.licenseCombo->setCurrentIndex(1);
  // The picture shows the program's name and version over the Qt licence.
  EXPECT_EQ(box.licenseCombo->currentText(), "Qt");
  EXPECT_EQ(box.appName->text(), "Haloview");
  EXPECT_FALSE(box.appVersion->text().isEmpty());
  EXPECT_TRUE(box.appHelpText->toPlainText().contains("GNU LESSER GENERAL PUBLIC LICENSE"));
  EXPECT_TRUE(takeScreenshot(&box, "about_box"));
  // The text view must still be visible after the widget is captured.
  EXPECT_TRUE(box.appHelpText->isVisible());
}
