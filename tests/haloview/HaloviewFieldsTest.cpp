// What the main window's fields and control rows show: the grey-window
// fields of both displays read whole from their first character, every
// control of both displays' rows is whole at the first-start and at the
// minimum size, and a number or y field that holds no usable value is marked
// and quoted as typed when Go refuses it.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolButton>
#include <cmath>
#include <memory>
#include <vector>

#include "Haloview.h"
#include "QMRCDisplayWidget.h"
#include "support/MrcFixtures.h"
#include "support/Screenshots.h"
#include "support/ScriptedDialogs.h"
#include "support/WidgetChecks.h"
#include "support/WindowRegion.h"

namespace {

const char kRed[] = "border: 1px solid red;";
const QSize kFirstStartSize(1174, 768);
const QSize kMinimumSize(1024, 768);

QList<QWidget*> basicControls(QMRCDisplayWidget* d) {
  return {d->m_SaveCanvasBtn, d->zoomButton, d->zoomIn, d->zoomOut, d->fitToWindow, d->indexLabel,
          d->currentTiltIndex, d->skipStart, d->playBtn, d->stopBtn, d->skipEnd};
}

QList<QWidget*> advancedControls(QMRCDisplayWidget* d) {
  return {d->label, d->minimumField, d->label_2, d->maximumField, d->updateImageBtn, d->resetImageBtn};
}

// A window shown at its first-start size with a series of 8 x 6 pixels and
// 3 tilts loaded, whose header gives the grey window -8.50055 to 1727.05.
class HaloviewFields : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    series = dir.filePath("series.mrc");
    std::vector<float> voxels;
    for (int i = 0; i < 8 * 6 * 3; ++i) voxels.push_back(static_cast<float>((i % 2) * 10 * (i / 48 + 1)));
    ASSERT_TRUE(writeTestMrc(QDir::toNativeSeparators(series).toStdString(), 8, 6, 3, 2, voxels,
                             {-30.0f, 0.0f, 30.0f}, {0.0f, 0.0f, 0.0f}, 2e-9f));
    ASSERT_TRUE(setHeaderRange(series, -8.50055f, 1727.05f));
    window = std::make_unique<Haloview>(nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    load(series);
  }

  void load(const QString& path) {
    window->inputMRCFilePath->setText(path);
    settle();
  }

  // Both displays with both control groups: the result display shows a
  // volume opened by hand.
  void openResult(const QString& path) {
    dialogs.answerFile(path);
    window->action_OpenReconstructedMRC->trigger();
    settle();
  }

  QTemporaryDir dir;
  QString series;
  ScriptedDialogs dialogs;
  std::unique_ptr<Haloview> window;
};

// ---------------------------------------------------------------------------
// The control rows and the grey-window fields

TEST_F(HaloviewFields, BothDisplaysShowEveryControlAndWindowValueWholeAtBothSizes) {
  Haloview& w = *window;
  openResult(series);
  for (const QSize size : {kFirstStartSize, kMinimumSize}) {
    SCOPED_TRACE(size.width());
    w.resize(size);
    settle();
    ASSERT_EQ(w.size(), size);
    for (QMRCDisplayWidget* display : {w.m_MRCDisplayWidget, w.m_ReconstructedDisplayWidget}) {
      SCOPED_TRACE(display->objectName().toStdString());
      display->controlsTab->setCurrentIndex(0);
      settle();
      EXPECT_TRUE(controlsWholeIn(display->basicControlsTab, basicControls(display)));
      EXPECT_FALSE(display->indexLabel->isHidden());
      EXPECT_EQ(display->zoomButton->text(), "100 % ");

      display->controlsTab->setCurrentIndex(1);
      settle();
      EXPECT_TRUE(controlsWholeIn(display->advancedControlsTab, advancedControls(display)));
      EXPECT_EQ(display->minimumField->text(), "-8.50055");
      EXPECT_EQ(display->maximumField->text(), "1727.05");
      EXPECT_TRUE(showsWholeText(display->minimumField));
      EXPECT_TRUE(showsWholeText(display->maximumField));
      // Neither row pushes its panel past the window.
      EXPECT_LE(display->mapTo(&w, QPoint(display->width(), 0)).x(), w.width());
      display->controlsTab->setCurrentIndex(0);
    }
  }
  EXPECT_EQ(w.minimumSize(), kMinimumSize);
}

// The widget alone, narrower than its rows: the widest values of the
// float range still read whole (the field grows to 125 px at most), and a
// field typed into keeps growing with its text.
TEST(DisplayWindowFields, ValuesReadWholeFromTheirFirstCharacter) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("image.mrc");
  ASSERT_TRUE(writeViewerMrc(path, 4, 3, 1, 2, std::vector<float>(12, 1.0f), 0.0f, 1.0f));
  QMRCDisplayWidget widget;
  widget.setDrawOrigin(false);
  widget.resize(300, 400);
  widget.controlsTab->setCurrentIndex(1);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  const struct {
    float lo;
    float hi;
    const char* loText;
    const char* hiText;
  } cases[] = {{-8.50055f, 1727.05f, "-8.50055", "1727.05"},
               {-3.40282e38f, 3.40282e38f, "-3.40282e+38", "3.40282e+38"},
               {-1.23457e-05f, 0.0f, "-1.23457e-05", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loText);
    ASSERT_TRUE(setHeaderRange(path, c.lo, c.hi));
    widget.loadMRCTiltFile(path);
    settle();
    EXPECT_EQ(widget.minimumField->text(), c.loText);
    EXPECT_EQ(widget.maximumField->text(), c.hiText);
    for (QLineEdit* field : {widget.minimumField, widget.maximumField}) {
      EXPECT_TRUE(showsWholeText(field));
      EXPECT_GE(field->width(), 50);
      EXPECT_LE(field->width(), 125);
    }
    EXPECT_TRUE(controlsWholeIn(widget.advancedControlsTab, advancedControls(&widget)));
  }
  // Typed: the field widens with the text (a validator lets digits in).
  widget.minimumField->setFocus();
  widget.minimumField->selectAll();
  QTest::keyClicks(widget.minimumField, "-12345.678");
  settle();
  widget.minimumField->setCursorPosition(0);
  EXPECT_TRUE(showsWholeText(widget.minimumField));
}

// ---------------------------------------------------------------------------
// Number fields and y fields that hold no usable value

TEST_F(HaloviewFields, NumberFieldsWhoseTextIsNotANumberAreMarked) {
  Haloview& w = *window;
  const struct {
    QLineEdit* field;
    const char* text;
    bool marked;
  } cases[] = {{w.sampleThickness, "96a", true},  {w.sampleThickness, "96", false},
               {w.targetGain, "", true},          {w.stopThreshold, "1e-3", false},
               {w.stopThreshold, "nan", true},    {w.defaultOffset, "-", true},
               {w.defaultVariance, "1e39", true}, {w.defaultInitialRecon, "0.5", false},
               {w.sigma_x, "", true},             {w.smoothness, "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field->objectName().toStdString() + " \"" + c.text + "\"");
    const QString before = c.field->text();
    c.field->setText(c.text);
    EXPECT_EQ(c.field->styleSheet(), c.marked ? kRed : "");
    c.field->setText(before);
    EXPECT_TRUE(c.field->styleSheet().isEmpty());
  }

  // An emptied Sigma X leaves Smoothness as it was (not "inf"), and the
  // other way round; the reset button fills both and takes the marks away.
  const QString smoothness = w.smoothness->text();
  w.sigma_x->clear();
  EXPECT_EQ(w.smoothness->text(), smoothness);
  EXPECT_EQ(w.sigma_x->styleSheet(), kRed);
  w.resetSigmaXBtn->click();
  const QString sigma = w.sigma_x->text();
  EXPECT_TRUE(w.sigma_x->styleSheet().isEmpty());
  w.smoothness->clear();
  EXPECT_EQ(w.sigma_x->text(), sigma);
  EXPECT_EQ(w.smoothness->styleSheet(), kRed);
  w.resetSigmaXBtn->click();
  EXPECT_TRUE(w.smoothness->styleSheet().isEmpty());
  EXPECT_EQ(w.smoothness->text(), "1.0");
}

TEST_F(HaloviewFields, GoQuotesANumberFieldAsTyped) {
  Haloview& w = *window;
  w.reconstructedVolumeFileName->setText(dir.filePath("vol.rec"));
  w.sampleThickness->setText("96a");
  w.sigma_x->clear();
  w.m_GoBtn->click();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  const QString text = dialogs.messages()[0].text;
  EXPECT_TRUE(text.contains("The value of 'Sample Thickness (nm)' must be a number (it is \"96a\").")) << text.toStdString();
  EXPECT_TRUE(text.contains("The value of 'Sigma X' must be a number (it is empty).")) << text.toStdString();
  EXPECT_FALSE(text.contains("(it is 0)")) << text.toStdString();
  EXPECT_EQ(w.m_GoBtn->text(), "Reconstruct");
}

TEST_F(HaloviewFields, YFieldsThatAreNotSlicesOfTheImageAreMarked) {
  Haloview& w = *window;
  // The image has 6 slices, 0 to 5.
  const struct {
    const char* start;
    const char* end;
    bool startMarked;
    bool endMarked;
    bool goEnabled;
    const char* message;
  } cases[] = {
      {"0", "9", false, true, true, "'Y End Slice' must be a slice of the image, 0 to 5 (it is \"9\")."},
      {"0", "6", false, true, true, "'Y End Slice' must be a slice of the image, 0 to 5 (it is \"6\")."},
      {"", "3", true, false, true, "'Y Start Slice' must be a slice of the image, 0 to 5 (it is empty)."},
      {"4", "1", true, true, false, "The Y End Value is Less than the Y Start Value. Please Correct."},
      {"1", "5", false, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " to " + c.end);
    w.yMin->setText(c.start);
    w.yMax->setText(c.end);
    EXPECT_EQ(w.yMin->styleSheet(), c.startMarked ? kRed : "");
    EXPECT_EQ(w.yMax->styleSheet(), c.endMarked ? kRed : "");
    EXPECT_EQ(w.m_GoBtn->isEnabled(), c.goEnabled);
    EXPECT_EQ(w.statusBar()->currentMessage(), c.message);
  }
  // Typed as a user types it: the validator lets "9" in (it has no more
  // digits than the last slice), and the field keeps it, marked.
  w.yMax->setFocus();
  w.yMax->selectAll();
  QTest::keyClicks(w.yMax, "9");
  settle();
  EXPECT_EQ(w.yMax->text(), "9");
  EXPECT_EQ(w.yMax->styleSheet(), kRed);
  EXPECT_TRUE(w.yMin->styleSheet().isEmpty());

  // Go names the field beyond the image with what it holds.
  w.reconstructedVolumeFileName->setText(dir.filePath("vol.rec"));
  w.yMax->setText("9");
  w.m_GoBtn->click();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].text, "'Y End Slice' must be a slice of the image, 0 to 5 (it is \"9\").");
}

// ---------------------------------------------------------------------------
// Pictures: both displays' control rows and grey-window fields, at the
// minimum and at the first-start size, with a phantom series and a volume
// opened as the result.

class HaloviewFieldsScreenshot : public HaloviewFields {};

TEST_F(HaloviewFieldsScreenshot, ControlRowsAndGreyWindowAtTheMinimumAndTheFirstStartSize) {
  Haloview& w = *window;
  const QString phantom = dir.filePath("phantom.mrc");
  ASSERT_TRUE(makePicturePhantom(phantom));
  // A grey window with a negative minimum and a maximum of seven
  // characters, as a real series has.
  ASSERT_TRUE(setHeaderRange(phantom, -8.50055f, 1727.05f));
  // A reconstructed-looking volume: an ellipsoid of material with a hole,
  // shown at its middle section.
  const int nx = 256, ny = 64, nz = 48;
  std::vector<float> volume(static_cast<size_t>(nx) * ny * nz, -0.0123f);
  for (int z = 0; z < nz; ++z) {
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        const float ex = (x - nx * 0.5f) / (nx * 0.4f);
        const float ey = (y - ny * 0.5f) / (ny * 0.4f);
        const float ez = (z - nz * 0.5f) / (nz * 0.45f);
        float v = ex * ex + ey * ey + ez * ez < 1.0f ? 0.8f : -0.0123f;
        if (std::hypot(x - nx * 0.35f, y - ny * 0.5f) < ny * 0.15f) v = 0.2f;
        volume[static_cast<size_t>(x) + static_cast<size_t>(nx) * (y + static_cast<size_t>(ny) * z)] = v;
      }
    }
  }
  const QString result = dir.filePath("result.rec");
  ASSERT_TRUE(writeViewerMrc(result, nx, ny, nz, 2, volume, -0.0123f, 0.8f));
  w.sampleThickness->setText("48");
  w.targetGain->setText("20");
  load(phantom);
  openResult(result);
  w.m_ReconstructedDisplayWidget->currentTiltIndex->setValue(nz / 2);

  // Both displays at the size with the tab given, each control whole.
  const auto showAt = [&w](QSize size, int tab) {
    w.resize(size);
    for (QMRCDisplayWidget* display : {w.m_MRCDisplayWidget, w.m_ReconstructedDisplayWidget}) {
      display->controlsTab->setCurrentIndex(tab);
    }
    settle();
    ASSERT_EQ(w.size(), size);
    for (QMRCDisplayWidget* display : {w.m_MRCDisplayWidget, w.m_ReconstructedDisplayWidget}) {
      SCOPED_TRACE(display->objectName().toStdString());
      if (tab == 0) {
        EXPECT_TRUE(controlsWholeIn(display->basicControlsTab, basicControls(display)));
      } else {
        EXPECT_TRUE(controlsWholeIn(display->advancedControlsTab, advancedControls(display)));
        EXPECT_TRUE(showsWholeText(display->minimumField));
        EXPECT_TRUE(showsWholeText(display->maximumField));
      }
    }
  };
  showAt(kMinimumSize, 0);
  EXPECT_TRUE(takeScreenshot(&w, "haloview-display-controls-minimum-size"));
  showAt(kMinimumSize, 1);
  EXPECT_TRUE(takeScreenshot(&w, "haloview-grey-window-minimum-size"));
  showAt(kFirstStartSize, 0);
  EXPECT_TRUE(takeScreenshot(&w, "haloview-display-controls-first-start-size"));
  showAt(kFirstStartSize, 1);
  EXPECT_TRUE(takeScreenshot(&w, "haloview-grey-window-first-start-size"));
  EXPECT_EQ(w.m_MRCDisplayWidget->minimumField->text(), "-8.50055");
  EXPECT_EQ(w.m_MRCDisplayWidget->maximumField->text(), "1727.05");
  EXPECT_EQ(w.m_ReconstructedDisplayWidget->minimumField->text(), "-0.0123");
}

}  // namespace
