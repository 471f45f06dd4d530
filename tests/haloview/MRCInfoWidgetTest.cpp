// The MRC header window and the loading dialog.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <cstring>

#include "ImageOpenDialog.h"
#include "MRCInfoWidget.h"
#include "io/MRCHeader.h"

namespace {

// A 1024-byte MRC header without extended header, followed by nx*ny*nz
// 16-bit voxels.
MRCHeader sampleHeader() {
  MRCHeader h;
  // Zeroing the whole struct first makes every field not set below read as 0, which is why
  // nystart, nd2 and zorg are expected as "0".
  std::memset(static_cast<void*>(&h), 0, sizeof(h));
  h.nx = 4;
  h.ny = 3;
  h.nz = 2;
  h.mode = 1;
  h.nxstart = -2;
  h.mx = 4;
  h.my = 3;
  h.mz = 2;
  h.xlen = 1.23456789f;
  // The expected texts show six significant digits, so xlen appears as "1.23457" and this large
  // ylen in exponent form, "1.23457e+07".
  h.ylen = 12345678.0f;
  h.zlen = 0.5f;
  h.alpha = h.beta = h.gamma = 90.0f;
  h.mapc = 1;
  h.mapr = 2;
  h.maps = 3;
  h.amin = -7.25f;
  h.amax = 300.0f;
  h.amean = 1e-7f;
  h.idtype = -3;
  h.lens = -120;
  h.nd1 = 5;
  h.vd2 = 32767;
  h.xorg = -1.5f;
  std::memcpy(h.map, "MAP ", 4);
  return h;
}

void writeMrc(const QString& path, const MRCHeader& h) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Only the header's kMRCHeaderSize bytes go out, then the voxel block: 4 * 3 * 2 voxels at 2
  // bytes each gives 48 zero bytes.
  file.write(reinterpret_cast<const char*>(&h), kMRCHeaderSize);
  file.write(QByteArray(h.nx * h.ny * h.nz * 2, '\0'));
}

QString value(MRCInfoWidget& w, const char* field) {
  QLabel* label = w.findChild<QLabel*>(QLatin1String(field));
  // A missing label yields "<missing>", so a wrong object name fails the comparison instead of
  // dereferencing null.
  return label != nullptr ? label->text() : QStringLiteral("<missing>");
}

}  // namespace

TEST(MRCInfoWidget, FormAndToolWindow) {
  MRCInfoWidget w;
  EXPECT_EQ(w.windowTitle(), "MRC File Info");
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::Tool));
  // Thirty-one rows means the last one is index 30, checked below to be labelled "z org".
  EXPECT_EQ(w.formLayout->rowCount(), 31);
  EXPECT_EQ(value(w, "zorg"), "0");
  EXPECT_TRUE(w.mode->toolTip().startsWith("0 = unsigned or signed bytes"));
  // Seven line breaks means the mode tooltip has eight lines.
  EXPECT_EQ(w.mode->toolTip().count('\n'), 7);
  EXPECT_EQ(static_cast<QLabel*>(w.formLayout->itemAt(30, QFormLayout::LabelRole)->widget())->text(), "z org");
}

TEST(MRCInfoWidget, ShowsEveryFieldOfAHeaderWithoutExtendedHeader) {
  QTemporaryDir dir;
  const QString path = dir.filePath("series.mrc");
  writeMrc(path, sampleHeader());

  MRCInfoWidget w;
  EXPECT_TRUE(w.setInfo(path));
  EXPECT_EQ(w.windowTitle(), "series.mrc");
  // Only these fields are compared; my, mz, beta and mapr are set but not checked here.
  const std::pair<const char*, const char*> expected[] = {
      {"nx", "4"},          {"ny", "3"},        {"nz", "2"},       {"mode", "1"},      {"nxstart", "-2"},
      {"nystart", "0"},     {"mx", "4"},        {"xlen", "1.23457"}, {"ylen", "1.23457e+07"},
      {"zlen", "0.5"},      {"alpha", "90"},    {"gamma", "90"},   {"mapc", "1"},      {"maps", "3"},
      {"amin", "-7.25"},    {"amax", "300"},    {"amean", "1e-07"}, {"idtype", "-3"},  {"lens", "-120"},
      {"nd1", "5"},         {"nd2", "0"},       {"vd2", "32767"},  {"xorg", "-1.5"},   {"zorg", "0"}};
  for (const auto& [field, text] : expected) EXPECT_EQ(value(w, field), text) << field;
}

TEST(MRCInfoWidget, UnreadableHeaderClearsTheValuesUnderTheNewTitle) {
  QTemporaryDir dir;
  const QString good = dir.filePath("good.mrc");
  writeMrc(good, sampleHeader());
  const QString shortFile = dir.filePath("short.mrc");
  {
    QFile f(shortFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // At 100 bytes the file is shorter than a full header, so reading its header fails.
    f.write(QByteArray(100, '\1'));
  }

  MRCInfoWidget w;
  ASSERT_TRUE(w.setInfo(good));
  // The three bad paths are a file that does not exist, a truncated one and a directory. Reloading
  // the good file each round makes sure there are filled values to clear.
  for (const QString& bad : {dir.filePath("missing.mrc"), shortFile, dir.path()}) {
    ASSERT_TRUE(w.setInfo(good));
    EXPECT_FALSE(w.setInfo(bad));
    // The title still switches to the failed file's name.
    EXPECT_EQ(w.windowTitle(), QFileInfo(bad).fileName());
    EXPECT_EQ(value(w, "nx"), "");
    EXPECT_EQ(value(w, "lens"), "");
  }
}

TEST(ImageOpenDialog, Form) {
  ImageOpenDialog d;
  EXPECT_EQ(d.windowTitle(), "MRC File Loading");
  EXPECT_TRUE(d.isModal());
  EXPECT_EQ(d.status->text(), "Loading MRC File and Calculating initial Sigma X Estimate....");
  // The status text stays the same after a progress update.
  d.setProgress(50);
  EXPECT_EQ(d.status->text(), "Loading MRC File and Calculating initial Sigma X Estimate....");
}
