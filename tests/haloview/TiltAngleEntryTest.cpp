// The tilt-angle dialog and its group boxes: generated angles, ".rawtlt"
// files with their errors, the radio choices and the pixel size.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "TiltAngleGroupBox.h"
#include "TomogramTiltLoader.h"
#include "support/ScriptedDialogs.h"
#include "support/Screenshots.h"

namespace {

QString writeText(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
  return path;
}

std::vector<float> angles(const TiltAngleGroupBox& box) {
  const QVector<float> a = box.getAngles();
  return std::vector<float>(a.begin(), a.end());
}

}  // namespace

TEST(TiltAngleGroupBox, StartsWithNoTilts) {
  TiltAngleGroupBox box;
  EXPECT_TRUE(box.noTilts->isChecked());
  EXPECT_FALSE(box.rawTltBtn->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{box.startLabel, box.startingAngle, box.incrementLabel,
                                                    box.increment, box.rawTltFile, box.selectRawTlt}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  EXPECT_TRUE(box.getAngles().isEmpty());
  EXPECT_EQ(box.startingAngle->text(), "-60");
  EXPECT_EQ(box.increment->text(), "10");
}

TEST(TiltAngleGroupBox, GeneratedAngles) {
  TiltAngleGroupBox box;
  box.setNumTilts(3);
  box.startIncrementBtn->setChecked(true);
  EXPECT_TRUE(box.startingAngle->isEnabled());
  EXPECT_TRUE(box.increment->isEnabled());
  EXPECT_EQ(angles(box), (std::vector<float>{-60, -50, -40}));

  // A new count shows at the next change of a text.
  box.setNumTilts(5);
  EXPECT_EQ(box.getAngles().size(), 3);
  box.increment->setText("2.5");
  EXPECT_EQ(angles(box), (std::vector<float>{-60, -57.5, -55, -52.5, -50}));
  box.startingAngle->setText("");  // an empty text reads as 0
  EXPECT_EQ(angles(box), (std::vector<float>{0, 2.5, 5, 7.5, 10}));

  // Single-precision steps per image, whatever the range.
  box.setNumTilts(61);
  box.startingAngle->setText("-60");
  box.increment->setText("10");
  ASSERT_EQ(box.getAngles().size(), 61);
  EXPECT_FLOAT_EQ(box.getAngles().last(), 540.0f);

  // Going to "No Tilts" keeps the generated list; the fields are disabled.
  box.noTilts->setChecked(true);
  EXPECT_EQ(box.getAngles().size(), 61);
  EXPECT_FALSE(box.startingAngle->isEnabled());
  // Texts changed while another choice is made do not regenerate.
  box.increment->setText("1");
  EXPECT_FLOAT_EQ(box.getAngles().last(), 540.0f);
}

TEST(TiltAngleGroupBox, NumberFieldsTakeTheCLocaleOnly) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TiltAngleGroupBox box;
  QLocale::setDefault(QLocale::c());
  box.setNumTilts(2);
  box.startIncrementBtn->setChecked(true);
  box.startingAngle->clear();
  box.increment->clear();
  QTest::keyClicks(box.startingAngle, "-1,5");  // the comma is refused
  QTest::keyClicks(box.increment, "0.25");
  EXPECT_EQ(box.startingAngle->text(), "-15");
  EXPECT_EQ(box.increment->text(), "0.25");
  EXPECT_EQ(angles(box), (std::vector<float>{-15, -14.75}));
}

TEST(TiltAngleGroupBox, ReadsRawTltFiles) {
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  TiltAngleGroupBox box;
  box.rawTltBtn->setChecked(true);
  EXPECT_TRUE(box.rawTltFile->isEnabled());
  EXPECT_TRUE(box.selectRawTlt->isEnabled());

  // Surrounding white space and Windows line ends are ignored.
  const QString good = writeText(dir, "good.rawtlt", "-60\n  -58.5 \r\n1e1\n42");
  box.rawTltFile->setText(good);
  EXPECT_EQ(angles(box), (std::vector<float>{-60, -58.5, 10, 42}));
  EXPECT_TRUE(box.rawTltFile->styleSheet().isEmpty());
  EXPECT_TRUE(dialogs.messages().empty());

  // A missing path: red border, the list stays, no box.
  box.rawTltFile->setText(dir.filePath("missing.rawtlt"));
  EXPECT_EQ(box.rawTltFile->styleSheet(), "border: 1px solid red;");
  EXPECT_EQ(box.getAngles().size(), 4);
  // A folder exists, so no red border, but it is not read.
  box.rawTltFile->setText(dir.path());
  EXPECT_TRUE(box.rawTltFile->styleSheet().isEmpty());
  EXPECT_EQ(box.getAngles().size(), 4);
  EXPECT_TRUE(dialogs.messages().empty());

  // Leaving the file choice empties the list; coming back leaves it empty.
  box.noTilts->setChecked(true);
  EXPECT_TRUE(box.getAngles().isEmpty());
  box.rawTltBtn->setChecked(true);
  EXPECT_TRUE(box.getAngles().isEmpty());
  box.rawTltFile->setText(good);
  EXPECT_EQ(box.getAngles().size(), 4);
}

TEST(TiltAngleGroupBox, ReportsBadLinesWithTheirNumbers) {
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  TiltAngleGroupBox box;
  box.rawTltBtn->setChecked(true);

  struct Case {
    const char* name;
    QByteArray text;
    std::vector<float> want;
    std::vector<const char*> lines;  // what the box names
  };
  const Case cases[] = {
      {"abc.rawtlt", "-60\n-58.5\nabc\n", {-60, -58.5, 0}, {"Line 3: \"abc\""}},
      {"blank.rawtlt", "-60\n-58\n\n", {-60, -58, 0}, {"Line 3: \"\""}},
      {"nan.rawtlt", "nan\n5\ninf\n", {0, 5, 0}, {"Line 1: \"nan\"", "Line 3: \"inf\""}},
      {"comma.rawtlt", "-1,5\n", {0}, {"Line 1: \"-1,5\""}},
  };
  for (const Case& c : cases) {
    dialogs.clear();
    box.rawTltFile->setText(writeText(dir, c.name, c.text));
    EXPECT_EQ(angles(box), c.want) << c.name;
    ASSERT_EQ(dialogs.messages().size(), 1u) << c.name;
    const MessageBoxRequest& m = dialogs.messages()[0];
    EXPECT_EQ(m.icon, QMessageBox::Critical);
    EXPECT_EQ(m.title, "Tilt Angle Error");
    EXPECT_TRUE(m.text.startsWith("Error occurred reading in the angle values from the file. Some of the "
                                  "angle values could not be parsed correctly"));
    for (const char* line : c.lines) EXPECT_TRUE(m.text.contains(line)) << c.name << ": " << line;
  }

  // Many bad lines: the box names the first ten and counts the rest.
  dialogs.clear();
  box.rawTltFile->setText(writeText(dir, "many.rawtlt", QByteArray("x\n").repeated(25)));
  EXPECT_EQ(box.getAngles().size(), 25);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_TRUE(dialogs.messages()[0].text.contains("Line 10: \"x\""));
  EXPECT_FALSE(dialogs.messages()[0].text.contains("Line 11:"));
  EXPECT_TRUE(dialogs.messages()[0].text.contains("and 15 more"));
}

TEST(TiltAngleGroupBox, ReportsFilesThatCannotBeRead) {
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  TiltAngleGroupBox box;
  box.rawTltBtn->setChecked(true);
  const QString good = writeText(dir, "good.rawtlt", "1\n2\n");
  box.rawTltFile->setText(good);
  ASSERT_EQ(box.getAngles().size(), 2);

  // What is not a readable regular file is reported, and the list is empty
  // rather than silently short.
  for (const QString& path : {dir.path(), dir.filePath("gone.rawtlt")}) {
    dialogs.clear();
    box.rawTltFile->setText(good);
    box.rawTltFile->setText(path);
    box.readRawTltFile();
    EXPECT_TRUE(box.getAngles().isEmpty());
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].title, "Tilt Angle Error");
    EXPECT_TRUE(dialogs.messages()[0].text.contains(QFileInfo(path).absoluteFilePath()));
  }

  const QString locked = writeText(dir, "locked.rawtlt", "1\n");
  QFile::setPermissions(locked, QFileDevice::WriteOwner);
  QFile probe(locked);
  // Only a user without the right to read it sees the file as locked (root
  // reads it anyway).
  if (!probe.open(QIODevice::ReadOnly)) {
    dialogs.clear();
    box.rawTltFile->setText(locked);
    EXPECT_TRUE(box.getAngles().isEmpty());
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_TRUE(dialogs.messages()[0].text.contains("could not be opened"));
  }
}

TEST(TiltAngleGroupBox, RefusesFilesTooLargeForTiltAngles) {
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  TiltAngleGroupBox box;
  box.rawTltBtn->setChecked(true);
  const QString big = writeText(dir, "big.mrc", QByteArray(TiltAngleGroupBox::MaxRawTltFileSize + 1, '1'));
  box.rawTltFile->setText(big);
  EXPECT_TRUE(box.getAngles().isEmpty());
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_TRUE(dialogs.messages()[0].text.contains("too large"));
}

TEST(TiltAngleGroupBox, SelectButtonOpensTheFileDialogInTheLastFolder) {
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  TiltAngleGroupBox a;
  TiltAngleGroupBox b;
  a.rawTltBtn->setChecked(true);
  b.rawTltBtn->setChecked(true);
  const QString file = writeText(dir, "series.rawtlt", "-3\n3\n");

  // Cancelled: nothing changes.
  QTest::mouseClick(a.selectRawTlt, Qt::LeftButton);
  ASSERT_EQ(dialogs.fileDialogs().size(), 1u);
  const FileDialogRequest& first = dialogs.fileDialogs()[0];
  EXPECT_EQ(first.kind, FileDialogRequest::OpenFile);
  EXPECT_EQ(first.caption, "Select Input File");
  EXPECT_EQ(first.filter, "RawTlt Files (*.rawtlt);;All Files (*)");
  EXPECT_TRUE(first.directory.endsWith("/Untitled"));
  EXPECT_TRUE(a.rawTltFile->text().isEmpty());

  dialogs.answerFile(file);
  QTest::mouseClick(a.selectRawTlt, Qt::LeftButton);
  EXPECT_EQ(a.rawTltFile->text(), file);
  EXPECT_EQ(angles(a), (std::vector<float>{-3, 3}));

  // The other axis's dialog opens where the last file was chosen.
  QTest::mouseClick(b.selectRawTlt, Qt::LeftButton);
  ASSERT_EQ(dialogs.fileDialogs().size(), 3u);
  EXPECT_EQ(dialogs.fileDialogs()[2].directory, dir.path() + "/Untitled");
}

TEST(TomogramTiltLoader, FormAnglesOfBothAxesAndPixelSize) {
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  TomogramTiltLoader loader;
  EXPECT_EQ(loader.aTilts->title(), "Axis A");
  EXPECT_EQ(loader.bTilts->title(), "Axis B");
  EXPECT_EQ(loader.label->text(), "Pixel Size (nm)");
  EXPECT_FLOAT_EQ(loader.getPixelSize(), 100.0f);

  loader.setNumTilts(4);
  loader.aTilts->rawTltBtn->setChecked(true);
  loader.aTilts->rawTltFile->setText(writeText(dir, "a.rawtlt", "-1\n0\n1\n2\n"));
  EXPECT_EQ(loader.getATilts(), (QVector<float>{-1, 0, 1, 2}));
  // Axis B left at "No Tilts".
  EXPECT_TRUE(loader.getBTilts().isEmpty());
  loader.bTilts->startIncrementBtn->setChecked(true);
  EXPECT_EQ(loader.getBTilts(), (QVector<float>{-60, -50, -40, -30}));

  loader.pixelSize->clear();
  QTest::keyClicks(loader.pixelSize, "-0,75");  // no sign, no comma
  EXPECT_EQ(loader.pixelSize->text(), "075");
  loader.pixelSize->clear();
  QTest::keyClicks(loader.pixelSize, "0.75");
  EXPECT_FLOAT_EQ(loader.getPixelSize(), 0.75f);
  loader.pixelSize->clear();
  EXPECT_FLOAT_EQ(loader.getPixelSize(), 0.0f);

  // Ok accepts with 1.
  QTimer::singleShot(0, &loader, [&loader] { loader.buttonBox->button(QDialogButtonBox::Ok)->click(); });
  EXPECT_EQ(loader.exec(), 1);
}

TEST(TiltAngleScreenshot, LoaderWithBothAxes) {
  QTemporaryDir dir;
  TomogramTiltLoader loader;
  loader.setNumTilts(61);
  loader.aTilts->startIncrementBtn->setChecked(true);
  loader.bTilts->rawTltBtn->setChecked(true);
  loader.bTilts->rawTltFile->setText(writeText(dir, "series.rawtlt", "-60\n-58\n"));
  // The picture shows axis A by start and step and axis B from a file.
  EXPECT_TRUE(takeScreenshot(&loader, "tilt_angle_loader"));
  EXPECT_TRUE(loader.aTilts->startingAngle->isVisible());
  EXPECT_TRUE(loader.aTilts->increment->isVisible());
  EXPECT_TRUE(loader.bTilts->rawTltFile->isVisible());
  EXPECT_EQ(loader.getBTilts(), QVector<float>({-60.0f, -58.0f}));
}
