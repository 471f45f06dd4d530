#pragma once

#include <QtCore/QVector>
#include <QtWidgets/QGroupBox>

#include "ui_TiltAngleGroupBox.h"

// The tilt angles of one axis: generated from a start angle and a step per
// image, read from a ".rawtlt" file (one angle in degrees per line), or none.
class TiltAngleGroupBox : public QGroupBox, public Ui_TiltAngleGroupBox {
  Q_OBJECT

 public:
  // Files larger than this are refused: a tilt-angle file holds one short
  // line per image.
  static constexpr qint64 MaxRawTltFileSize = 1 << 20;

  explicit TiltAngleGroupBox(QWidget* parent = nullptr);

  // The number of images; the generated list follows at the next change of
  // the start, the step or the choice of generated angles.
  void setNumTilts(int n) { numTilts = n; }
  QVector<float> getAngles() const { return tiltAngles; }

  // Fills the list from the file named in rawTltFile. A file that cannot be
  // read, or a line that is not a finite number (it reads as 0), is reported
  // in a message box.
  void readRawTltFile();

  // Whether a file or folder exists at path; a missing one gets field a red
  // border.
  bool verifyPathExists(const QString& path, QLineEdit* field);

 protected slots:
  void on_startIncrementBtn_toggled(bool checked);
  void on_startingAngle_textChanged(const QString& text);
  void on_increment_textChanged(const QString& text);
  void on_rawTltBtn_toggled(bool checked);
  void on_rawTltFile_textChanged(const QString& text);
  void on_selectRawTlt_clicked();

 private:
  void setupGui();
  void generateAngles();

  QVector<float> tiltAngles;
  int numTilts;

  // The folder the next file dialog opens in, shared by every box.
  static QString lastDirectory;
};
