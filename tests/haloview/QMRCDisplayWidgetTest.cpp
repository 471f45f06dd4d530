// The MRC display widget: its form and zoom menu, grey conversion of the
// three pixel types with the vertical flip, the XZ image, the window checks,
// the animation and saving the canvas.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImageReader>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QGraphicsPolygonItem>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolButton>
#include <cmath>
#include <limits>
#include <set>

#include "GreyImages.h"
#include "MRCGraphicsView.h"
#include "QMRCDisplayWidget.h"
#include "support/MrcFixtures.h"
#include "support/ScriptedDialogs.h"

namespace {

int greyAt(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  EXPECT_EQ(qRed(p), qGreen(p));
  EXPECT_EQ(qRed(p), qBlue(p));
  EXPECT_EQ(qAlpha(p), 255);
  return qRed(p);
}

class DisplayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    widget.setDrawOrigin(false);
  }
  QString path(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  QMRCDisplayWidget widget;
};

}  // namespace

TEST_F(DisplayFixture, FormAndZoomMenu) {
  struct Row {
    const char* name;
    const char* className;
    const char* toolTip;
  };
  const Row rows[] = {
      {"m_SaveCanvasBtn", "QPushButton", "Saves the display area to an image file"},
      {"zoomButton", "QToolButton", "Selects a set magnification level"},
      {"zoomIn", "QPushButton", "Zooms into the image(s) making them appear larger"},
      {"zoomOut", "QPushButton", "Zooms Out from the image(s) making them appear smaller"},
      {"fitToWindow", "QPushButton", "Fits the image(s) into the current window size area."},
      {"currentTiltIndex", "QSpinBox", "Select a specific tilt"},
      {"skipStart", "QPushButton", "Skips to first tilt/slice"},
      {"playBtn", "QPushButton", "Cycles through all tilts/slices in the file."},
      {"stopBtn", "QPushButton", "Stops the animation"},
      {"skipEnd", "QPushButton", "Skip to last tilt/slice"},
      {"indexLabel", "QLabel", ""},
      {"minimumField", "QLineEdit", ""},
      {"maximumField", "QLineEdit", ""},
      {"updateImageBtn", "QPushButton", ""},
      {"resetImageBtn", "QPushButton", ""},
      {"m_GraphicsView", "MRCGraphicsView", ""},
      {"controlsTab", "QTabWidget", ""},
  };
  for (const Row& row : rows) {
    QWidget* w = widget.findChild<QWidget*>(row.name);
    ASSERT_NE(w, nullptr) << row.name;
    EXPECT_STREQ(w->metaObject()->className(), row.className) << row.name;
    EXPECT_EQ(w->toolTip(), row.toolTip) << row.name;
    if (QPushButton* b = qobject_cast<QPushButton*>(w); b != nullptr && b->text().isEmpty()) {
      EXPECT_TRUE(b->isFlat()) << row.name;
      EXPECT_FALSE(b->icon().isNull()) << row.name;
      EXPECT_EQ(b->size(), QSize(24, 24)) << row.name;
    }
  }
  EXPECT_EQ(widget.objectName(), "QMRCDisplayWidget");
  EXPECT_EQ(widget.zoomButton->text(), "100 % ");
  EXPECT_EQ(widget.indexLabel->text(), "Index");
  EXPECT_EQ(widget.controlsTab->tabPosition(), QTabWidget::South);
  EXPECT_EQ(widget.controlsTab->tabText(0), "Basic Controls");
  EXPECT_EQ(widget.controlsTab->tabText(1), "Advanced Controls");
  EXPECT_EQ(widget.updateImageBtn->text(), "Update");
  EXPECT_EQ(widget.resetImageBtn->text(), "Reset");
  EXPECT_TRUE(widget.minimumField->text().isEmpty());
  // Both control groups start hidden; the flags bring them back.
  EXPECT_TRUE(widget.zoomIn->isHidden());
  EXPECT_TRUE(widget.playBtn->isHidden());
  widget.setTiltControlsVisible(true);
  EXPECT_FALSE(widget.playBtn->isHidden());
  EXPECT_TRUE(widget.zoomIn->isHidden());
  // The view starts with a blank 1000 x 1000 image.
  EXPECT_EQ(widget.getGraphicsView()->getBaseImage().size(), QSize(1000, 1000));
  EXPECT_TRUE(widget.getCurrentImage().isNull());
  EXPECT_EQ(widget.getSaveDirectory(), QDir::homePath());

  const struct {
    const char* object;
    const char* text;
    const char* button;
    float scale;
  } zooms[] = {{"action_z10Action", "10", "10 % ", 0.1f},     {"action_z25Action", "25", "25 % ", 0.25f},
               {"action_z50Action", "50", "50 % ", 0.5f},     {"action_z100Action", "100", "100 % ", 1.0f},
               {"action_z125Action", "125", "125 % ", 1.25f}, {"action_z150Action", "150", "150 % ", 1.5f},
               {"action_z200Action", "200", "200 % ", 2.0f},  {"action_z400Action", "400", "400 % ", 4.0f},
               {"action_z600Action", "600", "600 % ", 6.0f}};
  QMenu* menu = widget.zoomButton->menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 9);
  for (int i = 0; i < 9; ++i) {
    QAction* action = menu->actions().at(i);
    EXPECT_EQ(action->objectName(), zooms[i].object);
    EXPECT_EQ(action->text(), zooms[i].text);
    action->trigger();
    EXPECT_EQ(widget.zoomButton->text(), zooms[i].button);
    EXPECT_DOUBLE_EQ(widget.getGraphicsView()->transform().m11(), zooms[i].scale);
  }
  // Zoom in and out reach the view queued.
  widget.z100_triggered();
  widget.zoomIn->click();
  EXPECT_DOUBLE_EQ(widget.getGraphicsView()->transform().m11(), 1.0);
  QCoreApplication::processEvents();
  EXPECT_NEAR(widget.getGraphicsView()->transform().m11(), 1.1, 1e-12);
}

TEST(GreyTables, WindowTableAndFloatLevels) {
  // [0, 10]: 11 entries whose samples are trunc(i / 11 * 10).
  const GreyImages::WindowTable table(0.0f, 10.0f, true);
  EXPECT_EQ(table.size(), 11u);
  const struct {
    int value;
    int grey;
  } cases[] = {{0, 0}, {1, 0}, {5, 102}, {10, 229}, {-3, 0}, {20, 229}, {-32768, 0}, {32767, 229}};
  for (const auto& c : cases) EXPECT_EQ(qRed(table.colour(c.value)), c.grey) << c.value;

  // A window of zero width is a step; one beyond the type's range is cut
  // to the range, never a giant table.
  const GreyImages::WindowTable step(7.0f, 7.0f, false);
  EXPECT_EQ(qRed(step.colour(6)), 0);
  EXPECT_EQ(qRed(step.colour(7)), 255);
  EXPECT_EQ(qRed(step.colour(65535)), 255);
  const GreyImages::WindowTable huge(-1e30f, 1e30f, true);
  EXPECT_EQ(huge.size(), 65536u);
  const GreyImages::WindowTable nan(std::nanf(""), 5.0f, true);
  EXPECT_EQ(qRed(nan.colour(100)), 255);

  // Float levels: truncation, clamping at both ends, NaN black, step.
  EXPECT_EQ(GreyImages::floatLevel(0.0f, -1.0f, 1.0f), 127);
  EXPECT_EQ(GreyImages::floatLevel(1.0f, -1.0f, 1.0f), 255);
  EXPECT_EQ(GreyImages::floatLevel(3.0f, -1.0f, 1.0f), 255);
  EXPECT_EQ(GreyImages::floatLevel(-3.0f, -1.0f, 1.0f), 0);
  EXPECT_EQ(GreyImages::floatLevel(std::nanf(""), -1.0f, 1.0f), 0);
  EXPECT_EQ(GreyImages::floatLevel(std::numeric_limits<float>::infinity(), -1.0f, 1.0f), 255);
  EXPECT_EQ(GreyImages::floatLevel(2.0f, 2.0f, 2.0f), 255);
  EXPECT_EQ(GreyImages::floatLevel(1.9f, 2.0f, 2.0f), 0);
}

TEST_F(DisplayFixture, TiltImagesOfEachPixelTypeFlipped) {
  // 3 x 2 images; the file's first row must end up at the bottom.
  const std::vector<int16_t> i16 = {0, 5, 10, -3, 20, 1};
  ASSERT_TRUE(writeViewerMrc(path("i16.mrc"), 3, 2, 1, 1, i16, 0.0f, 10.0f));
  const std::vector<uint16_t> u16 = {100, 105, 110, 90, 65535, 101, 7, 7, 7, 7, 7, 7};
  ASSERT_TRUE(writeViewerMrc(path("u16.mrc"), 3, 2, 2, 6, u16, 100.0f, 110.0f));
  const std::vector<float> f32 = {-1.0f, 0.0f, 1.0f, -5.0f, 2.0f, std::nanf("")};
  ASSERT_TRUE(writeViewerMrc(path("f32.mrc"), 3, 2, 1, 2, f32, -1.0f, 1.0f));

  const struct {
    const char* file;
    int bottom[3];
    int top[3];
  } cases[] = {
      {"i16.mrc", {0, 102, 229}, {0, 229, 0}},
      // [100, 110]: value 105 is entry 5 (sample 104, grey 102).
      {"u16.mrc", {0, 102, 229}, {0, 229, 0}},
      {"f32.mrc", {0, 127, 255}, {0, 255, 0}},
  };
  QSignalSpy memory(&widget, &QMRCDisplayWidget::memoryCalculationNeedsUpdated);
  for (const auto& c : cases) {
    widget.loadMRCTiltFile(path(c.file));
    const QImage image = widget.getCurrentImage();
    ASSERT_EQ(image.size(), QSize(3, 2)) << c.file;
    EXPECT_EQ(image.format(), QImage::Format_ARGB32) << c.file;
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(greyAt(image, x, 1), c.bottom[x]) << c.file << " x " << x;
      EXPECT_EQ(greyAt(image, x, 0), c.top[x]) << c.file << " x " << x;
    }
    EXPECT_EQ(widget.getGraphicsView()->getBaseImage().size(), QSize(3, 2));
    EXPECT_FALSE(widget.isXZSliceMode());
  }
  EXPECT_EQ(memory.count(), 3);
  // The last file's header gave the window and the validator.
  EXPECT_EQ(widget.minimumField->text(), "-1");
  EXPECT_EQ(widget.maximumField->text(), "1");
  ASSERT_NE(widget.minimumField->validator(), nullptr);
  EXPECT_EQ(widget.minimumField->validator(), widget.maximumField->validator());

  // Image 1 of the uint16 series, through the spin box; a window of zero
  // width shows a step.
  widget.loadMRCTiltFile(path("u16.mrc"));
  EXPECT_EQ(widget.currentTiltIndex->maximum(), 1);
  widget.minimumField->setText("7");
  widget.maximumField->setText("7");
  widget.currentTiltIndex->setValue(1);
  EXPECT_EQ(greyAt(widget.getCurrentImage(), 0, 0), 255);
  widget.minimumField->setText("8");
  widget.maximumField->setText("8");
  widget.on_updateImageBtn_clicked();
  EXPECT_EQ(greyAt(widget.getCurrentImage(), 0, 0), 0);

  // The origin label marks the lower left of tilt images.
  widget.setDrawOrigin(true);
  ASSERT_TRUE(writeViewerMrc(path("big.mrc"), 120, 60, 1, 2, std::vector<float>(120 * 60, 0.0f), 0.0f, 1.0f));
  widget.loadMRCTiltFile(path("big.mrc"));
  const QImage labelled = widget.getCurrentImage();
  int red = 0;
  for (int y = 30; y < 60; ++y) {
    for (int x = 0; x < 70; ++x) {
      const QRgb p = labelled.pixel(x, y);
      if (qRed(p) > 150 && qGreen(p) < 80) ++red;
    }
  }
  EXPECT_GT(red, 20);
  EXPECT_EQ(labelled.pixel(110, 5), qRgb(0, 0, 0));
}

TEST_F(DisplayFixture, XZImages) {
  // nx 3, ny 2, nz 4: pixel (x, z) shows column x of row 0 in section z,
  // section 0 at the bottom.
  std::vector<float> f(3 * 2 * 4);
  std::vector<int16_t> s(3 * 2 * 4);
  for (int z = 0; z < 4; ++z) {
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const size_t i = static_cast<size_t>(x + 3 * (y + 2 * z));
        f[i] = y == 0 ? static_cast<float>(x + 3 * z) : 99.0f;
        s[i] = static_cast<int16_t>(y == 0 ? x + 3 * z : -99);
      }
    }
  }
  ASSERT_TRUE(writeViewerMrc(path("f.rec"), 3, 2, 4, 2, f, 0.0f, 11.0f));
  ASSERT_TRUE(writeViewerMrc(path("s.rec"), 3, 2, 4, 1, s, 0.0f, 11.0f));
  widget.setDrawOrigin(true);  // never drawn on XZ images
  for (const char* file : {"f.rec", "s.rec"}) {
    widget.clearMinMaxFields();
    widget.loadXZSliceReconstruction(path(file));
    EXPECT_TRUE(widget.isXZSliceMode());
    const QImage image = widget.getCurrentImage();
    ASSERT_EQ(image.size(), QSize(3, 4)) << file;
    const GreyImages::WindowTable table(0.0f, 11.0f, true);
    for (int z = 0; z < 4; ++z) {
      for (int x = 0; x < 3; ++x) {
        const float v = static_cast<float>(x + 3 * z);
        const int expected = file[0] == 'f' ? GreyImages::floatLevel(v, 0.0f, 11.0f) : qRed(table.colour(x + 3 * z));
        EXPECT_EQ(greyAt(image, x, 3 - z), expected) << file << " " << x << "," << z;
      }
    }
  }
  // Int16 XZ images use the header's range, not the fields.
  widget.minimumField->setText("5");
  widget.on_updateImageBtn_clicked();
  EXPECT_EQ(greyAt(widget.getCurrentImage(), 0, 3), 0);
  // Float XZ images use the fields; Reset takes them from the header again.
  widget.loadXZSliceReconstruction(path("f.rec"));
  widget.minimumField->setText("5");
  widget.maximumField->setText("6");
  widget.on_maximumField_returnPressed();
  EXPECT_EQ(greyAt(widget.getCurrentImage(), 2, 2), 0);    // value 5
  EXPECT_EQ(greyAt(widget.getCurrentImage(), 0, 1), 255);  // value 6
  widget.on_resetImageBtn_clicked();
  EXPECT_EQ(widget.minimumField->text(), "0");
  EXPECT_EQ(widget.maximumField->text(), "11");
  EXPECT_TRUE(widget.isXZSliceMode());

  // Unsupported mode: a note on standard output and nothing shown.
  const QImage before = widget.getCurrentImage();
  ASSERT_TRUE(writeViewerMrc(path("u.rec"), 3, 2, 4, 6, std::vector<uint16_t>(24, 1), 0.0f, 1.0f));
  testing::internal::CaptureStdout();
  widget.loadXZSliceReconstruction(path("u.rec"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Only float and 16 bit signed integers from the MRC file are supported\n");
  EXPECT_EQ(widget.getCurrentImage(), before);
}

TEST_F(DisplayFixture, WindowChecksAndLoadErrors) {
  ScriptedDialogs dialogs;
  const std::vector<float> f = {0.0f, 1.0f, 2.0f, 3.0f};
  ASSERT_TRUE(writeViewerMrc(path("f.mrc"), 2, 2, 1, 2, f, 0.0f, 3.0f));
  widget.loadMRCTiltFile(path("f.mrc"));
  const QImage shown = widget.getGraphicsView()->getBaseImage();
  ASSERT_FALSE(shown.isNull());

  // Update keeps a typed window; negative values and zero are fine.
  widget.minimumField->setText("-2");
  widget.maximumField->setText("0");
  QSignalSpy memory(&widget, &QMRCDisplayWidget::memoryCalculationNeedsUpdated);
  widget.on_updateImageBtn_clicked();
  EXPECT_EQ(widget.minimumField->text(), "-2");
  EXPECT_EQ(greyAt(widget.getCurrentImage(), 0, 1), 255);
  EXPECT_EQ(memory.count(), 1);
  const QImage typed = widget.getGraphicsView()->getBaseImage();

  // Minimum above maximum: the box, the fields back to the header, the
  // image and the signal untouched.
  widget.minimumField->setText("5");
  widget.maximumField->setText("1");
  widget.on_minimumField_returnPressed();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(dialogs.messages()[0].title, "MRC Image Update Error");
  EXPECT_EQ(dialogs.messages()[0].text,
            "The image could not be updated.\nThe minimum and maximum bounds have exceeded each other. ");
  EXPECT_EQ(dialogs.messages()[0].parent, &widget);
  EXPECT_EQ(widget.minimumField->text(), "0");
  EXPECT_EQ(widget.maximumField->text(), "3");
  EXPECT_EQ(widget.getGraphicsView()->getBaseImage(), typed);
  EXPECT_EQ(memory.count(), 1);

  // An unreadable file: the load box with the path; the view keeps its image.
  const QString missing = path("missing.mrc");
  widget.loadMRCTiltFile(missing);
  ASSERT_EQ(dialogs.messages().size(), 2u);
  EXPECT_EQ(dialogs.messages()[1].title, "MRC File Load Error");
  EXPECT_EQ(dialogs.messages()[1].text,
            "The MRC file could not be loaded. " + missing +
                "\nThe file path may not have been written correctly, or the file path does not exist. ");
  EXPECT_EQ(widget.getGraphicsView()->getBaseImage(), typed);
  EXPECT_EQ(widget.getCurrentFile(), missing);

  // Data cut short: header and fields from the file, an empty view.
  ASSERT_TRUE(writeViewerMrc(path("short.mrc"), 2, 2, 2, 2, f, 0.0f, 3.0f));
  widget.loadMRCTiltFile(path("short.mrc"));
  widget.currentTiltIndex->setValue(1);
  EXPECT_TRUE(widget.getCurrentImage().isNull());
  EXPECT_EQ(widget.getGraphicsView()->getImageItem(), nullptr);
  EXPECT_EQ(widget.currentTiltIndex->maximum(), 1);

  // An empty path clears the view without a message.
  widget.loadMRCTiltFile(path("f.mrc"));
  widget.loadTiltImage(QString(), 0);
  EXPECT_EQ(widget.getGraphicsView()->getImageItem(), nullptr);
  EXPECT_EQ(dialogs.messages().size(), 2u);
}

// An empty path empties the widget, whatever it showed: nothing of the file
// stays to be seen, stepped through, animated, saved or reloaded.
TEST_F(DisplayFixture, AnEmptyPathKeepsNothingOfWhatWasShown) {
  std::vector<float> three(12);
  for (size_t i = 0; i < three.size(); ++i) three[i] = static_cast<float>(i / 4);
  ASSERT_TRUE(writeViewerMrc(path("three.mrc"), 2, 2, 3, 2, three, 0.0f, 2.0f));
  for (const bool xzImage : {false, true}) {
    SCOPED_TRACE(xzImage ? "XZ image" : "tilt image");
    widget.setZoomControlsVisible(true);
    widget.setTiltControlsVisible(true);
    if (xzImage) {
      widget.loadXZSliceReconstruction(path("three.mrc"));
    } else {
      widget.loadMRCTiltFile(path("three.mrc"));
      widget.currentTiltIndex->setValue(2);
      widget.on_playBtn_clicked();
    }
    widget.getGraphicsView()->getXZLineItem()->setPolygon(QPolygonF() << QPointF(0, 1) << QPointF(2, 1));
    ASSERT_FALSE(widget.getCurrentImage().isNull());

    widget.loadMRCTiltFile(QString());
    EXPECT_TRUE(widget.getCurrentFile().isEmpty());
    EXPECT_TRUE(widget.getCurrentImage().isNull());
    EXPECT_FALSE(widget.isXZSliceMode());
    EXPECT_EQ(widget.getGraphicsView()->getImageItem(), nullptr);
    EXPECT_TRUE(widget.getGraphicsView()->getBaseImage().isNull());
    EXPECT_TRUE(widget.getGraphicsView()->getXZLineItem()->polygon().isEmpty());
    EXPECT_TRUE(widget.minimumField->text().isEmpty());
    EXPECT_TRUE(widget.maximumField->text().isEmpty());
    EXPECT_EQ(widget.currentTiltIndex->value(), 0);
    EXPECT_EQ(widget.currentTiltIndex->maximum(), 0);
    EXPECT_FALSE(widget.currentTiltIndex->isVisibleTo(&widget));
    EXPECT_FALSE(widget.zoomButton->isVisibleTo(&widget));
    EXPECT_FALSE(widget.getAnimationTimer()->isActive());
    EXPECT_TRUE(widget.isAnimationStopped());
    EXPECT_TRUE(widget.playBtn->isEnabled());
  }
}

TEST_F(DisplayFixture, Animation) {
  ASSERT_TRUE(writeViewerMrc(path("one.mrc"), 2, 2, 1, 2, std::vector<float>(4, 1.0f), 0.0f, 1.0f));
  std::vector<float> three(12);
  for (size_t i = 0; i < three.size(); ++i) three[i] = static_cast<float>(i / 4);
  ASSERT_TRUE(writeViewerMrc(path("three.mrc"), 2, 2, 3, 2, three, 0.0f, 2.0f));

  // One image: the first tick ends the animation, the second stops the timer;
  // the buttons wait for Stop.
  widget.loadMRCTiltFile(path("one.mrc"));
  widget.on_playBtn_clicked();
  EXPECT_TRUE(widget.getAnimationTimer()->isActive());
  EXPECT_FALSE(widget.isAnimationStopped());
  widget.stepForwardFromTimer();
  EXPECT_TRUE(widget.isAnimationStopped());
  EXPECT_TRUE(widget.getAnimationTimer()->isActive());
  widget.stepForwardFromTimer();
  EXPECT_FALSE(widget.getAnimationTimer()->isActive());
  EXPECT_FALSE(widget.playBtn->isEnabled());
  EXPECT_TRUE(widget.stopBtn->isEnabled());
  widget.on_stopBtn_clicked();
  EXPECT_TRUE(widget.playBtn->isEnabled());
  EXPECT_FALSE(widget.stopBtn->isEnabled());

  // Three images: ticks walk 1, 2, then past the end to 1 again.
  widget.loadMRCTiltFile(path("three.mrc"));
  widget.on_playBtn_clicked();
  const int expected[] = {1, 2, 1, 2};
  for (int e : expected) {
    widget.stepForwardFromTimer();
    EXPECT_EQ(widget.currentTiltIndex->value(), e);
  }
  EXPECT_EQ(greyAt(widget.getCurrentImage(), 0, 0), 255);  // image 2, value 2
  // Real ticks of the 0 ms timer run until Stop.
  QTest::qWait(30);
  EXPECT_TRUE(widget.getAnimationTimer()->isActive());
  widget.stopBtn->click();
  QTest::qWait(30);
  EXPECT_FALSE(widget.getAnimationTimer()->isActive());

  // Skip buttons.
  widget.skipEnd->click();
  EXPECT_EQ(widget.currentTiltIndex->value(), 2);
  widget.skipStart->click();
  EXPECT_EQ(widget.currentTiltIndex->value(), 0);
  EXPECT_EQ(greyAt(widget.getCurrentImage(), 0, 0), 0);

  // A file that disappears stops the timer.
  widget.on_playBtn_clicked();
  ASSERT_TRUE(QFile::remove(path("three.mrc")));
  widget.stepForwardFromTimer();
  EXPECT_FALSE(widget.getAnimationTimer()->isActive());
}

TEST_F(DisplayFixture, SavingTheCanvas) {
  ScriptedDialogs dialogs;
  std::vector<float> f(40 * 30);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(i % 97);
  ASSERT_TRUE(writeViewerMrc(path("f.mrc"), 40, 30, 1, 2, f, 0.0f, 96.0f));
  widget.setDrawOrigin(true);
  widget.loadMRCTiltFile(path("f.mrc"));
  const QImage canvas = widget.getGraphicsView()->getBaseImage().convertToFormat(QImage::Format_ARGB32);

  // A name without a suffix gets the chosen filter's first one (".tif"),
  // and the file reads back pixel for pixel.
  dialogs.answerFile(path("canvas"), "Images (*.tif *.bmp *.jpg *.png)");
  widget.m_SaveCanvasBtn->click();
  ASSERT_EQ(dialogs.fileDialogs().size(), 1u);
  EXPECT_EQ(dialogs.fileDialogs()[0].kind, FileDialogRequest::SaveFile);
  EXPECT_EQ(dialogs.fileDialogs()[0].caption, "Save Image As ...");
  EXPECT_EQ(dialogs.fileDialogs()[0].directory, QDir::homePath() + "/Untitled.tif");
  EXPECT_EQ(dialogs.fileDialogs()[0].filter, "Images (*.tif *.bmp *.jpg *.png)");
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_EQ(QImage(path("canvas.tif")).convertToFormat(QImage::Format_ARGB32), canvas);

  dialogs.answerFile(path("canvas.png"));
  widget.saveCanvas();
  EXPECT_EQ(QImage(path("canvas.png")).convertToFormat(QImage::Format_ARGB32), canvas);
  dialogs.answerFile(path("canvas.bmp"));
  widget.saveCanvas();
  EXPECT_EQ(QImage(path("canvas.bmp")).convertToFormat(QImage::Format_ARGB32), canvas);

  // Cancel writes nothing; a folder that does not exist is reported.
  widget.saveCanvas();
  EXPECT_TRUE(dialogs.messages().empty());
  dialogs.answerFile(path("no/such/folder/x.png"));
  widget.saveCanvas();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].title, "Save File Error");
  EXPECT_TRUE(dialogs.messages()[0].text.startsWith("The image could not be saved to " + path("no/such/folder/x.png")));
  EXPECT_FALSE(QFile::exists(path("no/such/folder/x.png")));

  // Nothing shown: the null-image box, no dialog.
  widget.loadTiltImage(QString(), 0);
  widget.getGraphicsView()->loadBaseImage(QImage());
  widget.saveCanvas();
  ASSERT_EQ(dialogs.messages().size(), 2u);
  EXPECT_EQ(dialogs.messages()[1].text,
            "The QImage returned by the GraphicsView was NULL. Report this to the developers.");
  EXPECT_EQ(dialogs.fileDialogs().size(), 5u);
}

// A header whose value range is none (minimum above maximum, or a bound that
// is not finite) still shows the image: the grey window comes from the data.
TEST_F(DisplayFixture, AHeaderRangeThatIsNoneTakesTheRangeOfTheData) {
  ScriptedDialogs dialogs;
  const std::vector<float> values = {0.0f, 1.0f, 2.0f, 4.0f};
  const std::vector<int16_t> counts = {-2, 0, 3, 6};
  const std::pair<float, float> headers[] = {
      {5.0f, 1.0f}, {std::numeric_limits<float>::infinity(), -1e30f}, {std::nanf(""), 3.0f}};
  auto greys = [](const QImage& image) {
    std::set<int> seen;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) seen.insert(greyAt(image, x, y));
    }
    return seen;
  };
  for (const auto& header : headers) {
    SCOPED_TRACE(header.first);
    ASSERT_TRUE(writeViewerMrc(path("float.mrc"), 2, 2, 1, 2, values, header.first, header.second));
    widget.loadMRCTiltFile(path("float.mrc"));
    ASSERT_FALSE(widget.getCurrentImage().isNull());
    EXPECT_EQ(widget.minimumField->text(), "0");
    EXPECT_EQ(widget.maximumField->text(), "4");
    EXPECT_EQ(greys(widget.getCurrentImage()).count(0), 1u);
    EXPECT_EQ(greys(widget.getCurrentImage()).count(255), 1u);

    ASSERT_TRUE(writeViewerMrc(path("int16.mrc"), 2, 2, 1, 1, counts, header.first, header.second));
    widget.loadMRCTiltFile(path("int16.mrc"));
    EXPECT_EQ(widget.minimumField->text(), "-2");
    EXPECT_EQ(widget.maximumField->text(), "6");

    // The XZ plane of a volume (row 0 of each section, -2 and 0 here) takes
    // the range of the plane read.
    widget.clearMinMaxFields();
    widget.loadXZSliceReconstruction(path("int16.mrc"));
    ASSERT_FALSE(widget.getCurrentImage().isNull());
    EXPECT_EQ(widget.maximumField->text(), "0");
    EXPECT_EQ(greys(widget.getCurrentImage()), std::set<int>({0, 255}));
  }
  EXPECT_TRUE(dialogs.messages().empty());
}
