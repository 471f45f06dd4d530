/*
 * Fills a tool window's value labels from an MRC file's header. setInfo reads the header through
 * MRCReader and formats each field as an integer or as a real with six significant digits. It then
 * writes the texts into the labels, paired by index with the order valueLabels gives. When the
 * header cannot be read, every label is cleared and false is returned.
 */
#include "MRCInfoWidget.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <iostream>

#include "io/MRCHeader.h"
#include "io/MRCReader.h"

MRCInfoWidget::MRCInfoWidget(QWidget* parent) : QWidget(parent) {
  setupUi(this);
  setWindowFlags(Qt::Tool);
}

QList<QLabel*> MRCInfoWidget::valueLabels() const {
  // This order must match the texts list in setInfo field for field: both hold 31 entries and are
  // paired only by position.
  return {nx,    ny,   nz,   mode,  nxstart, nystart, nzstart, mx,   my,   mz,   xlen,
          ylen,  zlen, alpha, beta, gamma,   mapc,    mapr,    maps, amin, amax, amean,
          idtype, lens, nd1,  nd2,  vd1,     vd2,     xorg,    yorg, zorg};
}

bool MRCInfoWidget::setInfo(const QString& path) {
  m_CurrentFile = path;
  setWindowTitle(QFileInfo(path).fileName());

  MRCHeaderHolder holder;
  MRCReader::Pointer reader = MRCReader::create(true);
  const std::string filePath = QFile::encodeName(path).toStdString();
  // An empty path fails before any read, and a negative return from readHeader also counts as
  // failure.
  if (path.isEmpty() || reader->readHeader(filePath, &holder.header) < 0) {
    std::cout << "Failed to open MRC File: " << path.toStdString() << std::endl;
    for (QLabel* label : valueLabels()) label->clear();
    return false;
  }

  const MRCHeader& h = holder.header;
  auto integer = [](qint64 v) { return QString::number(v); };
  // Six significant digits: 0.0252153 stays 0.0252153, while 1234567 becomes 1.23457e+06.
  auto real = [](float v) { return QString::number(v, 'g', 6); };
  const QStringList texts = {
      integer(h.nx),     integer(h.ny),     integer(h.nz),     integer(h.mode),
      integer(h.nxstart), integer(h.nystart), integer(h.nzstart), integer(h.mx),
      integer(h.my),     integer(h.mz),     real(h.xlen),      real(h.ylen),
      real(h.zlen),      real(h.alpha),     real(h.beta),      real(h.gamma),
      integer(h.mapc),   integer(h.mapr),   integer(h.maps),   real(h.amin),
      real(h.amax),      real(h.amean),     integer(h.idtype), integer(h.lens),
      integer(h.nd1),    integer(h.nd2),    integer(h.vd1),    integer(h.vd2),
      real(h.xorg),      real(h.yorg),      real(h.zorg)};
  const QList<QLabel*> labels = valueLabels();
  for (int i = 0; i < labels.size(); ++i) labels[i]->setText(texts[i]);
  return true;
}
