// What the main window changes on its own, and that it says so: a refused
// Go leaves the single-slice trial of the slice shown, a bright-field
// series sets Target Gain to 1 with a note, Sigma X is marked while its
// estimate was made from other values, an open header window follows the
// file shown, and a series file replaced or deleted on disk is noticed when
// it is read again.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsPolygonItem>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GainsOffsetsTableModel.h"
#include "Haloview.h"
#include "MRCGraphicsView.h"
#include "MRCInfoWidget.h"
#include "QDisclosableGroupBox.h"
#include "QMRCDisplayWidget.h"
#include "ReconstructionArea.h"
#include "apps/TestMrcFile.h"
#include "support/ScriptedDialogs.h"
#include "support/Screenshots.h"
#include "support/ViewEvents.h"
#include "support/WindowRegion.h"

struct HaloviewTestAccess {
  static uint16_t numTilts(const Haloview& w) { return w.m_NumTilts; }
  static double cachedSigmaX(const Haloview& w) { return w.m_CachedSigmaX; }
  static GainsOffsetsTableModel* model(const Haloview& w) { return w.m_TiltModel; }
  static MRCInfoWidget* inputInfo(const Haloview& w) { return w.m_InputInfoWidget; }
  static MRCInfoWidget* outputInfo(const Haloview& w) { return w.m_OutputInfoWidget; }
};
using Access = HaloviewTestAccess;

namespace {

const char kStaleBorder[] = "border: 1px solid #d08000;";

// A float series of nx x ny pixels and nz tilts (alternating 0 and 2 (i + 1)
// in image i), with its angles in the FEI records.
bool writeSeries(const QString& path, int nx, int ny, int nz, const std::vector<float>& a,
                 const std::vector<float>& b) {
  std::vector<float> voxels;
  for (int i = 0; i < nz; ++i) {
    for (int p = 0; p < nx * ny; ++p) voxels.push_back(((p % nx + p / nx) % 2) * 2.0f * static_cast<float>(i + 1));
  }
  return writeTestMrc(QDir::toNativeSeparators(path).toStdString(), nx, ny, nz, 2, voxels, a, b, 2e-9f);
}

QStringList titles(const ScriptedDialogs& dialogs) {
  QStringList t;
  for (const MessageBoxRequest& m : dialogs.messages()) t << m.title;
  return t;
}

QLabel* note(Haloview& w, const char* name) {
  QLabel* label = w.findChild<QLabel*>(QLatin1String(name));
  EXPECT_NE(label, nullptr) << name;
  return label;
}

// A window shown with a series of 8 x 6 pixels and 3 tilts loaded (Target
// Gain 20, so that the estimate is not the one for gain 1).
class HaloviewChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    series = dir.filePath("series.mrc");
    ASSERT_TRUE(writeSeries(series, 8, 6, 3, {-30.0f, 0.0f, 30.0f}, {10.0f, 20.0f, 30.0f}));
    window = newWindow();
  }

  std::unique_ptr<Haloview> newWindow() {
    auto w = std::make_unique<Haloview>(nullptr);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->targetGain->setText("20");
    w->inputMRCFilePath->setText(series);
    settle();
    EXPECT_EQ(Access::numTilts(*w), 3);
    EXPECT_GT(Access::cachedSigmaX(*w), 0.0);
    return w;
  }

  QTemporaryDir dir;
  QString series;
  ScriptedDialogs dialogs;
  std::unique_ptr<Haloview> window;
};

// ---------------------------------------------------------------------------
// A refused Go

TEST_F(HaloviewChanges, ARefusedGoKeepsTheSingleSliceTrialOfTheSliceShown) {
  Haloview& w = *window;
  MRCGraphicsView* view = w.m_MRCDisplayWidget->getGraphicsView();
  // A Shift-click in row 2: slice 3 from the bottom.
  ViewMouse shift{view, Qt::ShiftModifier};
  shift.press(QPointF(4, 2.5));
  shift.release(QPointF(4, 2.5));
  ASSERT_EQ(w.ySingleSliceValue->text(), "3");
  ASSERT_TRUE(w.m_SingleSliceReconstructionBtn->isEnabled());

  const struct {
    const char* name;
    std::function<void()> set;
    std::function<void()> undo;
    const char* title;
  } refusals[] = {
      {"an empty output name", [&] { w.reconstructedVolumeFileName->clear(); },
       [&] { w.reconstructedVolumeFileName->setText(dir.filePath("vol.rec")); }, "Output File Error"},
      {"96a in the thickness", [&] { w.sampleThickness->setText("96a"); },
       [&] { w.sampleThickness->setText("100"); }, "Quorvane Reconstruction"},
      {"a tilt column of zeros", [&] { Access::model(w)->setTiltAngles({0.0f, 0.0f, 0.0f}, {}); },
       [&] { Access::model(w)->setTiltAngles({-30.0f, 0.0f, 30.0f}, {}); }, "Tilt Selection Error"},
  };
  w.reconstructedVolumeFileName->setText(dir.filePath("vol.rec"));
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    dialogs.clear();
    refusal.set();
    w.m_GoBtn->click();
    EXPECT_EQ(titles(dialogs), QStringList{refusal.title});
    EXPECT_EQ(w.m_GoBtn->text(), "Reconstruct");
    // The slice is still shown, and still tried by the button.
    EXPECT_EQ(w.ySingleSliceValue->text(), "3");
    EXPECT_EQ(view->getXZLineItem()->polygon().size(), 2);
    EXPECT_TRUE(w.m_SingleSliceReconstructionBtn->isEnabled());
    refusal.undo();
    EXPECT_TRUE(w.m_SingleSliceReconstructionBtn->isEnabled());
  }
}

// ---------------------------------------------------------------------------
// Target Gain and Sigma X

TEST_F(HaloviewChanges, ABrightFieldSeriesSetsTheGainToOneWithANoteAndMarksSigmaX) {
  Haloview& w = *window;
  QLabel* gainNote = note(w, "targetGainNote");
  QLabel* staleNote = note(w, "sigmaXStaleNote");
  ASSERT_TRUE(gainNote != nullptr && staleNote != nullptr);
  EXPECT_TRUE(gainNote->isHidden());
  EXPECT_TRUE(staleNote->isHidden());
  EXPECT_TRUE(w.sigma_x->styleSheet().isEmpty());
  const double forGain20 = w.sigma_x->text().toDouble();

  const QString brightField = dir.filePath("bright field.mrc");
  ASSERT_TRUE(QFile::copy(series, brightField));
  w.inputBrightFieldFilePath->setText(brightField);
  EXPECT_EQ(w.targetGain->text(), "1");
  EXPECT_FALSE(gainNote->isHidden());
  EXPECT_EQ(gainNote->text(), "'Target Gain' was set to 1 for the bright-field series (it was 20).");
  EXPECT_FALSE(staleNote->isHidden());
  EXPECT_EQ(staleNote->text(),
            "Sigma X was estimated for 'Target Gain' 20 (now 1): press Update to estimate it again.");
  EXPECT_EQ(w.sigma_x->styleSheet(), kStaleBorder);
  // The value stays until the user asks for the estimate again.
  EXPECT_DOUBLE_EQ(w.sigma_x->text().toDouble(), forGain20);

  w.estimateSigmaX->click();
  EXPECT_TRUE(staleNote->isHidden());
  EXPECT_TRUE(w.sigma_x->styleSheet().isEmpty());
  EXPECT_NEAR(w.sigma_x->text().toDouble() / forGain20, 20.0, 1e-3);
  // The gain note tells what the form did, for as long as the gain it set
  // holds.
  EXPECT_FALSE(gainNote->isHidden());
  w.targetGain->setText("5");
  EXPECT_TRUE(gainNote->isHidden());

  // A gain that is 1 already is not changed, and nothing is said.
  w.targetGain->setText("1");
  w.estimateSigmaX->click();
  w.inputBrightFieldFilePath->clear();
  w.inputBrightFieldFilePath->setText(brightField);
  EXPECT_TRUE(gainNote->isHidden());
  EXPECT_TRUE(staleNote->isHidden());
}

TEST_F(HaloviewChanges, SigmaXIsMarkedWhileAValueItWasEstimatedFromDiffers) {
  Haloview& w = *window;
  QLabel* staleNote = note(w, "sigmaXStaleNote");
  ASSERT_NE(staleNote, nullptr);
  const struct {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
    const char* named;
  } changes[] = {
      {"thickness", [&] { w.sampleThickness->setText("150"); }, [&] { w.sampleThickness->setText("100"); },
       "'Sample Thickness (nm)' 100 (now 150)"},
      {"thickness not a number", [&] { w.sampleThickness->setText("96a"); },
       [&] { w.sampleThickness->setText("100"); }, "'Sample Thickness (nm)' 100 (now 96a)"},
      {"default offset", [&] { w.defaultOffset->setText("3"); }, [&] { w.defaultOffset->setText("0"); },
       "'Default Offset Value' 0 (now 3)"},
      {"tilt column", [&] { w.tiltSelection->setCurrentIndex(1); }, [&] { w.tiltSelection->setCurrentIndex(0); },
       "other tilt angles"},
      {"tilt angles", [&] { Access::model(w)->setTiltAngles({-40.0f, 0.0f, 40.0f}, {}); },
       [&] { Access::model(w)->setTiltAngles({-30.0f, 0.0f, 30.0f}, {10.0f, 20.0f, 30.0f}); }, "other tilt angles"},
      {"y range", [&] { w.yMin->setText("1"); }, [&] { w.yMin->setText("0"); },
       "another region (columns 0 to 7, slices 0 to 5)"},
      {"region width", [&] { w.xWidthFullRecon->setValue(50); }, [&] { w.xWidthFullRecon->setValue(100); },
       "another region (columns 0 to 7, slices 0 to 5)"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    c.change();
    settle();
    EXPECT_FALSE(staleNote->isHidden());
    EXPECT_TRUE(staleNote->text().contains(c.named)) << staleNote->text().toStdString();
    if (w.sampleThickness->text() != "96a") {
      EXPECT_EQ(w.sigma_x->styleSheet(), kStaleBorder);
    }
    // Back to what the estimate was made from: nothing is stale.
    c.undo();
    settle();
    EXPECT_TRUE(staleNote->isHidden()) << staleNote->text().toStdString();
    EXPECT_TRUE(w.sigma_x->styleSheet().isEmpty());
  }

  // A new estimate takes the values as they are.
  w.sampleThickness->setText("150");
  EXPECT_FALSE(staleNote->isHidden());
  w.estimateSigmaX->click();
  EXPECT_TRUE(staleNote->isHidden());

  // Another series loaded without an estimate (no default offset) keeps the
  // last value, marked as made for another file.
  const QString other = dir.filePath("other.mrc");
  ASSERT_TRUE(writeSeries(other, 8, 6, 3, {-20.0f, 0.0f, 20.0f}, {0.0f, 0.0f, 0.0f}));
  w.defaultOffset->clear();
  w.inputMRCFilePath->setText(other);
  settle();
  EXPECT_FALSE(staleNote->isHidden());
  EXPECT_TRUE(staleNote->text().startsWith("Sigma X was estimated for another tilt series file"))
      << staleNote->text().toStdString();
  // No series, no estimate: nothing to mark.
  w.inputMRCFilePath->setText(dir.filePath("none.mrc"));
  settle();
  EXPECT_TRUE(staleNote->isHidden());
}

// ---------------------------------------------------------------------------
// The header windows

TEST_F(HaloviewChanges, AnOpenHeaderWindowFollowsTheFileShown) {
  Haloview& w = *window;
  MRCInfoWidget* input = Access::inputInfo(w);
  MRCInfoWidget* output = Access::outputInfo(w);
  const QString other = dir.filePath("other.mrc");
  ASSERT_TRUE(writeSeries(other, 4, 4, 2, {-20.0f, 20.0f}, {0.0f, 0.0f}));
  const QString broken = dir.filePath("broken.mrc");
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'x'));
  }

  w.action_InputMRCInfo->trigger();
  ASSERT_FALSE(input->isHidden());
  EXPECT_EQ(input->currentFile(), series);
  EXPECT_EQ(input->nz->text(), "3");
  // Another series: its header, under its name.
  w.inputMRCFilePath->setText(other);
  settle();
  EXPECT_FALSE(input->isHidden());
  EXPECT_EQ(input->currentFile(), other);
  EXPECT_EQ(input->windowTitle(), "other.mrc");
  EXPECT_EQ(input->nz->text(), "2");
  // A load that fails shows no series, and no header either.
  w.inputMRCFilePath->setText(broken);
  settle();
  EXPECT_TRUE(input->isHidden());
  // Closed, it stays closed when a series loads.
  w.inputMRCFilePath->setText(series);
  settle();
  EXPECT_TRUE(input->isHidden());

  // The result display: a volume opened by hand, then another, then a new
  // series, which empties the display.
  dialogs.answerFile(other);
  w.action_OpenReconstructedMRC->trigger();
  w.action_OutputMRCInfo->trigger();
  ASSERT_FALSE(output->isHidden());
  EXPECT_EQ(output->currentFile(), other);
  dialogs.answerFile(series);
  w.action_OpenReconstructedMRC->trigger();
  EXPECT_EQ(output->currentFile(), series);
  EXPECT_EQ(output->nz->text(), "3");
  w.inputMRCFilePath->setText(other);
  settle();
  EXPECT_TRUE(output->isHidden());
}

// ---------------------------------------------------------------------------
// The series file replaced or deleted on disk

TEST_F(HaloviewChanges, ASeriesFileReplacedOrDeletedOnDiskIsNoticedWhenReadAgain) {
  const struct {
    const char* name;
    std::function<void(Haloview&)> read;
  } reads[] = {
      {"another image", [](Haloview& w) { w.m_MRCDisplayWidget->currentTiltIndex->setValue(0); }},
      {"the grey window", [](Haloview& w) { w.m_MRCDisplayWidget->updateImageBtn->click(); }},
      {"Go", [](Haloview& w) { w.m_GoBtn->click(); }},
      {"the sigma-x estimate", [](Haloview& w) { w.estimateSigmaX->click(); }},
  };
  for (const bool deleted : {false, true}) {
    for (const auto& read : reads) {
      SCOPED_TRACE(std::string(deleted ? "deleted, " : "replaced, ") + read.name);
      ASSERT_TRUE(writeSeries(series, 8, 6, 3, {-30.0f, 0.0f, 30.0f}, {10.0f, 20.0f, 30.0f}));
      auto w = newWindow();
      QMRCDisplayWidget* display = w->m_MRCDisplayWidget;
      // What the user set for the file as it was: half its width, a tilt
      // excluded, a plane picked, its header open.
      w->xWidthFullRecon->setValue(50);
      settle();
      Access::model(*w)->setData(Access::model(*w)->index(0, GainsOffsetsTableModel::ExcludeColumn), true);
      w->reconstructedVolumeFileName->setText(dir.filePath("vol.rec"));
      w->action_InputMRCInfo->trigger();
      dialogs.clear();

      if (deleted) {
        ASSERT_TRUE(QFile::remove(series));
      } else {
        ASSERT_TRUE(writeSeries(series, 4, 4, 2, {-45.0f, 45.0f}, {0.0f, 0.0f}));
      }
      read.read(*w);
      settle();

      // Said once, in a box of its own: nothing blames a region or a table
      // of the file as it was.
      ASSERT_EQ(titles(dialogs), QStringList{"Input File Changed"});
      const QString text = dialogs.messages()[0].text;
      EXPECT_TRUE(text.contains(deleted ? "is no longer there" : "changed on disk")) << text.toStdString();
      EXPECT_EQ(w->statusBar()->currentMessage(), text);
      EXPECT_EQ(w->m_GoBtn->text(), "Reconstruct");
      GainsOffsetsTableModel* model = Access::model(*w);
      if (deleted) {
        // None is shown: no image, index, region, table or header.
        EXPECT_EQ(Access::numTilts(*w), 0);
        EXPECT_TRUE(display->getCurrentImage().isNull());
        EXPECT_TRUE(display->getCurrentFile().isEmpty());
        EXPECT_EQ(display->currentTiltIndex->value(), 0);
        EXPECT_EQ(regionOf(*w), nullptr);
        EXPECT_EQ(model->rowCount(), 0);
        EXPECT_EQ(w->yMin->text(), "--");
        EXPECT_TRUE(Access::inputInfo(*w)->isHidden());
      } else {
        // The file as it is now, at its middle image, with its own region,
        // angles and estimate.
        EXPECT_TRUE(text.contains("4 x 4 pixels, 2 images")) << text.toStdString();
        EXPECT_EQ(Access::numTilts(*w), 2);
        EXPECT_EQ(display->getCurrentImage().size(), QSize(4, 4));
        EXPECT_EQ(display->currentTiltIndex->value(), 1);
        EXPECT_EQ(display->currentTiltIndex->maximum(), 1);
        // The region over the new image, as wide as 'X Width' asks.
        EXPECT_EQ(regionRect(*w), QRect(1, 0, 2, 4));
        EXPECT_EQ(model->getATilts(), QVector<float>({-45.0f, 45.0f}));
        EXPECT_EQ(model->getExcludedTilts(), QVector<bool>({false, false}));
        EXPECT_EQ(w->yMax->text(), "3");
        EXPECT_GT(Access::cachedSigmaX(*w), 0.0);
        EXPECT_TRUE(note(*w, "sigmaXStaleNote")->isHidden());
        EXPECT_EQ(Access::inputInfo(*w)->nz->text(), "2");
      }
      EXPECT_TRUE(w->m_MRCDisplayWidget->getGraphicsView()->getXZLineItem()->polygon().isEmpty());

      // Read once more, the file is the one shown: nothing more is said.
      dialogs.clear();
      if (!deleted) {
        display->currentTiltIndex->setValue(0);
        settle();
        EXPECT_TRUE(dialogs.messages().empty());
        EXPECT_EQ(display->currentTiltIndex->value(), 0);
      }
    }
  }
}

// The animation reads the file at every step: a deleted file stops it
// after the first step that finds it gone, with one box.
TEST_F(HaloviewChanges, AnAnimationStopsAtASeriesFileDeletedOnDisk) {
  Haloview& w = *window;
  QMRCDisplayWidget* display = w.m_MRCDisplayWidget;
  ASSERT_TRUE(QFile::remove(series));
  display->playBtn->click();
  for (int i = 0; i < 20; ++i) {
    QTest::qWait(5);
    settle();
  }
  EXPECT_EQ(titles(dialogs), QStringList{"Input File Changed"});
  EXPECT_TRUE(display->isAnimationStopped());
  EXPECT_FALSE(display->getAnimationTimer()->isActive());
  EXPECT_EQ(Access::numTilts(w), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// A picture of a bright-field series chosen after the estimate: the note
// under its path, Target Gain 1 in the open advanced group, Sigma X marked
// with the note under it.

TEST(HaloviewChangesScreenshot, ABrightFieldSeriesSetsTheGainAndMarksSigmaX) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString series = dir.filePath("phantom.mrc");
  ASSERT_TRUE(makePicturePhantom(series));
  const QString brightField = dir.filePath("phantom-bf.mrc");
  ASSERT_TRUE(QFile::copy(series, brightField));

  Haloview w(nullptr);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
  w.sampleThickness->setText("48");
  w.targetGain->setText("20");
  w.inputMRCFilePath->setText(series);
  settle();
  ASSERT_GT(Access::cachedSigmaX(w), 0.0);
  w.inputBrightFieldFilePath->setText(brightField);
  w.advancedParametersGroupBox->setChecked(true);
  settle();
  w.scrollArea->ensureWidgetVisible(w.targetGain);
  w.scrollArea->ensureWidgetVisible(w.sigma_x);
  EXPECT_TRUE(takeScreenshot(&w, "haloview-bright-field-gain-and-stale-sigma-x"));
  QLabel* gainNote = note(w, "targetGainNote");
  QLabel* staleNote = note(w, "sigmaXStaleNote");
  ASSERT_TRUE(gainNote != nullptr && staleNote != nullptr);
  EXPECT_TRUE(gainNote->isVisible());
  EXPECT_TRUE(staleNote->isVisible());
  EXPECT_EQ(w.targetGain->text(), "1");
}
