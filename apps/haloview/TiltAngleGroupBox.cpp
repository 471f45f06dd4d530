/*
 * Fills tiltAngles in one of three ways chosen by radio buttons: no angles, a start and an
 * increment that generateAngles expands into numTilts values, or a raw tilt file read line by
 * line. Turning the file choice on or off empties the list. Turning the start/increment choice on
 * regenerates the list, and so does any edit of either field while that choice is on. A path that
 * names an existing regular file is read as soon as it is typed or picked, and problems are shown
 * in a modal error box.
 */
#include "TiltAngleGroupBox.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cmath>

#include "ModalDialogs.h"
#include "NumberValidators.h"
#include "QFileCompleter.h"

// This value is shared by all instances. It starts at the home folder and then follows the folder
// of the last file picked.
QString TiltAngleGroupBox::lastDirectory;

namespace {

// A list of the lines that failed to parse, for the error box; long lists are
// cut after a few lines.
QString describeBadLines(const QStringList& lines, int total) {
  // The leading blank line separates the list from the message. For example, 10 listed lines out
  // of 15 bad ones end with "... and 5 more".
  QString text = QStringLiteral("\n");
  for (const QString& line : lines) text += QStringLiteral("\n") + line;
  if (total > lines.size()) {
    text += QStringLiteral("\n... and %1 more").arg(total - lines.size());
  }
  return text;
}

const char kErrorTitle[] = "Tilt Angle Error";

}  // namespace

TiltAngleGroupBox::TiltAngleGroupBox(QWidget* parent) : QGroupBox(parent), numTilts(0) {
  setupUi(this);
  setupGui();
  if (lastDirectory.isEmpty()) lastDirectory = QDir::homePath();
}

void TiltAngleGroupBox::setupGui() {
  // Choosing a completion sets the field's text, which reads the file.
  rawTltFile->setCompleter(new QFileCompleter(this, false));
  startingAngle->setValidator(newCLocaleDoubleValidator(this, 6));
  increment->setValidator(newCLocaleDoubleValidator(this, 6));
  // Start from "No Tilts": unchecking the file choice disables its widgets
  // and empties the list.
  rawTltBtn->setChecked(true);
  noTilts->setChecked(true);
}

void TiltAngleGroupBox::generateAngles() {
  // The list is rebuilt from scratch on every call. A field that does not parse counts as 0, so an
  // empty increment gives numTilts copies of the start. For example, start -60, increment 3 and
  // numTilts 41 give -60, -57, ..., 60.
  tiltAngles.clear();
  bool ok = false;
  float start = startingAngle->text().toFloat(&ok);
  if (!ok) start = 0.0f;
  float step = increment->text().toFloat(&ok);
  if (!ok) step = 0.0f;
  tiltAngles.reserve(numTilts);
  for (int i = 0; i < numTilts; ++i) tiltAngles.append(start + static_cast<float>(i) * step);
}

void TiltAngleGroupBox::on_startIncrementBtn_toggled(bool checked) {
  startLabel->setEnabled(checked);
  startingAngle->setEnabled(checked);
  incrementLabel->setEnabled(checked);
  increment->setEnabled(checked);
  if (checked) generateAngles();
}

void TiltAngleGroupBox::on_startingAngle_textChanged(const QString&) {
  if (startIncrementBtn->isChecked()) generateAngles();
}

void TiltAngleGroupBox::on_increment_textChanged(const QString&) {
  if (startIncrementBtn->isChecked()) generateAngles();
}

void TiltAngleGroupBox::on_rawTltBtn_toggled(bool checked) {
  // The list is emptied in both directions. Turning the file choice on leaves it empty until the
  // path field changes again.
  tiltAngles.clear();
  rawTltFile->setEnabled(checked);
  selectRawTlt->setEnabled(checked);
}

void TiltAngleGroupBox::on_rawTltFile_textChanged(const QString& text) {
  // A folder is a path on the way to a file (or a wrong choice), not
  // something to read.
  if (verifyPathExists(text, rawTltFile) && QFileInfo(text).isFile()) readRawTltFile();
}

bool TiltAngleGroupBox::verifyPathExists(const QString& path, QLineEdit* field) {
  // An empty or missing path gets a red border; an existing one clears the style.
  const bool exists = !path.isEmpty() && QFileInfo::exists(path);
  field->setStyleSheet(exists ? QString() : QStringLiteral("border: 1px solid red;"));
  return exists;
}

void TiltAngleGroupBox::readRawTltFile() {
  tiltAngles.clear();
  // The absolute path is used for both the checks and the messages, so a relative entry is
  // reported in full.
  const QString path = QFileInfo(rawTltFile->text()).absoluteFilePath();
  const QFileInfo info(path);
  if (!info.isFile()) {
    ModalDialogs::critical(this, QLatin1String(kErrorTitle),
                           QStringLiteral("The tilt angle file is not a regular file:\n%1").arg(path));
    return;
  }
  // The size is checked before anything is read, so a file over MaxRawTltFileSize is never loaded.
  if (info.size() > MaxRawTltFileSize) {
    ModalDialogs::critical(this, QLatin1String(kErrorTitle),
                           QStringLiteral("The file is too large to be a tilt angle file "
                                          "(more than %1 bytes):\n%2")
                               .arg(MaxRawTltFileSize)
                               .arg(path));
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ModalDialogs::critical(this, QLatin1String(kErrorTitle),
                           QStringLiteral("The tilt angle file could not be opened:\n%1\n%2")
                               .arg(path, file.errorString()));
    return;
  }

  const int kListedLines = 10;
  QStringList badLines;
  int badCount = 0;
  int lineNumber = 0;
  while (!file.atEnd()) {
    // Each line is parsed on its own, and QString::toFloat ignores the surrounding whitespace and
    // the newline. A blank line still counts as a bad line.
    const QString line = QString::fromUtf8(file.readLine());
    ++lineNumber;
    bool ok = false;
    float angle = line.toFloat(&ok);
    // A bad or non-finite value is stored as 0, so the list keeps one angle per line and later
    // angles keep their position. Only the first ten bad lines are quoted, but all of them are
    // counted.
    if (!ok || !std::isfinite(angle)) {
      angle = 0.0f;
      if (badCount < kListedLines) {
        badLines << QStringLiteral("Line %1: \"%2\"").arg(lineNumber).arg(line.trimmed());
      }
      ++badCount;
    }
    tiltAngles.append(angle);
  }
  file.close();

  if (badCount > 0) {
    // The angles read stay in the list even when some lines were bad.
    ModalDialogs::critical(this, QLatin1String(kErrorTitle),
                           QStringLiteral("Error occurred reading in the angle values from the file. "
                                          "Some of the angle values could not be parsed correctly") +
                               describeBadLines(badLines, badCount));
  }
}

void TiltAngleGroupBox::on_selectRawTlt_clicked() {
  const QString file = ModalDialogs::getOpenFileName(
      this, tr("Select Input File"), lastDirectory + QDir::separator() + QStringLiteral("Untitled"),
      QStringLiteral("RawTlt Files (*.rawtlt);;All Files (*)"));
  // A cancelled dialog returns an empty name, and then the field and lastDirectory are left
  // unchanged.
  if (file.isEmpty()) return;
  const QString native = QDir::toNativeSeparators(file);
  lastDirectory = QFileInfo(native).absolutePath();
  // Setting the text fires on_rawTltFile_textChanged, which reads the file.
  rawTltFile->setText(native);
}
