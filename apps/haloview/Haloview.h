#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <cstdint>
#include <functional>
#include <string>

#include "common/Observer.h"
#include "ui_Haloview.h"

class GainsOffsetsTableModel;
class MRCInfoWidget;
class QLabel;
class QHAADF_MultiResolutionReconstruction;
class QLabel;
class QLineEdit;
class QSettings;
class QThread;
class SigmaXEstimation;
class ReconstructionArea;

// Haloview's main window: the input tilt series with its region and XZ
// plane, the parameters of a reconstruction, the tilt table and the result
// display. Every object of the form is a member under its object name. The
// window is also the observer of the sigma-x estimation it runs.
class Haloview : public QMainWindow, public Observer, public Ui_Haloview {
  Q_OBJECT

 public:
  explicit Haloview(QWidget* parent = nullptr);
  // Cancels a run that is still going and waits for its thread, so that no
  // thread outlives the objects it works on.
  ~Haloview() override;

  // The window layout in the group "WindodwSettings" of a settings store.
  void saveWindowLayout(QSettings& settings);
  void restoreWindowLayout(QSettings& settings);

  // Keeps the whole window, its frame included, on the available area of
  // its screen (main calls it after restoreWindowLayout, before the window
  // is shown): its size where that fits, the largest that fits otherwise,
  // with the minimum size lowered to fit as well; the parameters then
  // scroll. frame: the window manager's margins around the window; without
  // them, those of a shown window or an estimate of a title bar.
  void fitToScreen();
  void fitInto(const QRect& available, const QMargins& frame);
  // The window's own geometry (without its frame) placed on available:
  // the size of geometry where it fits with frame, else the largest size
  // that does; moved only as far as needed for the frame to lie inside.
  static QRect fittedGeometry(const QRect& geometry, const QRect& available, const QMargins& frame);
  // Writes the form's parameters into the group "Parameters" of settings
  // (the application's store or a configuration file).
  void saveParameters(QSettings& settings);

  // Whether a file exists at path; on a field it also clears the field's
  // style sheet (the file exists) or gives it a red border (missing). An
  // empty path is no file, but leaves the field as it is.
  bool checkFileExists(const QString& path, QLineEdit* field);

  // Calls setEnabled(enabled) on every widget of m_InputWidgets, in order.
  void setInputWidgetsEnabled(bool enabled);

  // True when the absolute values of the angles, summed in single
  // precision, exceed 1: a column of zeros (or an empty one) is not a tilt
  // series.
  static bool checkTiltSelection(const QVector<float>& tilts);
  // Removes the folder at path with everything in it, entries listed
  // directories first; true when it is gone (or was never there). A
  // symbolic link is removed as a link and never followed, and a path that
  // is itself a link is left alone (false). The first entry that cannot be
  // removed ends the removal: what was listed before it is gone, the rest
  // stays. With onlyFilesWrittenHere, the removal goes past every file this
  // process did not write itself (and every link), keeping it and the
  // folders above it: the clean-up after a run never deletes a user's file.
  static bool removeDirectoryTree(const QString& path, bool onlyFilesWrittenHere = false);
  // True when the folder exists or was created after the user agreed.
  bool confirmOutputDirectory(QWidget* parent, const QString& path, const QString& title);

  // Observer: the reports of the sigma-x estimation (and of a run) move the
  // progress bar; progress messages also go to the status bar.
  void pipelineProgressMessage(const std::string& message, int progress) override;
  void pipelineProgressMessage(const char* message, int progress) override;

 signals:
  void pipelineStarted();
  void pipelineEnded();
  void cancelPipeline();
  void reconstructionVOIGeometryChanged(int xmin, int ymin, int xmax, int ymax);

 public slots:
  void mrcInputFileLoaded(const QString& filename);
  void reconstructionVOIAdded(ReconstructionArea* recon);
  void reconstructionVOIUpdated(ReconstructionArea* recon);
  void reconstructionVOISelected(ReconstructionArea* recon);
  void reconstructionVOIDeleted(ReconstructionArea* recon);
  void on_actionOpenMRCFile_triggered();
  void on_actionAbout_triggered();
  void on_actionExit_triggered();
  void on_actionSaveCanvas_triggered();
  void on_action_InputMRCInfo_triggered();
  void on_action_OutputMRCInfo_triggered();
  void on_actionParameters_triggered();
  void on_actionLayers_Palette_triggered();
  void memCalculate();
  void on_estimateSigmaX_clicked();
  void on_singleSliceXWidth_valueChanged(int value);
  void on_xWidthFullRecon_valueChanged(int value);
  void on_yMin_textChanged(const QString& string);
  void on_yMax_textChanged(const QString& string);
  void openRecentBaseImageFile();
  // Reads the group "Parameters" of a configuration file into the form.
  // A file that cannot be read or has no such group is reported and the
  // form stays as it was; the result says whether the file was loaded.
  bool loadConfigurationFile(const QString& file);
  void on_actionSave_Config_File_triggered();
  void on_actionLoad_Config_File_triggered();
  void on_action_OpenReconstructedMRC_triggered();
  void updateBaseRecentFileList(const QString& file);
  void on_m_GoBtn_clicked();
  void on_m_SingleSliceReconstructionBtn_clicked();
  void on_reconstructedVolumeFileNameBtn_clicked();
  void on_inputMRCFilePathBtn_clicked();
  void on_inputMRCFilePath_textChanged(const QString& file);
  void on_inputBrightFieldFilePathBtn_clicked();
  void on_inputBrightFieldFilePath_textChanged(const QString& file);
  void on_reconstructedVolumeFileName_textChanged(const QString& text);
  void on_initialReconstructionPath_textChanged(const QString& text);
  void on_resetSigmaXBtn_clicked();
  void on_smoothness_textChanged(const QString& text);
  void on_sigma_x_textChanged(const QString& text);
  void on_actionLoad_Tilt_Information_triggered();
  void singleSlicePlaneSet(int y);
  void geometryChanged();
  // Observer and slot: sets the progress bar.
  void pipelineProgress(int value) override;

 private slots:
  virtual void addErrorMessage(const QString& message);
  virtual void addWarningMessage(const QString& message);
  virtual void addProgressMessage(const QString& message);
  virtual void loadProgressMRCFile(const QString& filePath);
  virtual void pipelineComplete();
  virtual void singleSliceComplete();

 protected:
  // Stops a run before the window goes, then saves the parameters and the
  // window layout into the application's settings store.
  void closeEvent(QCloseEvent* event) override;
  // The first move or activation after fitToScreen with the window
  // manager's frame known fits the window again, to that frame.
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend struct HaloviewTestAccess;

  void setupGui();
  // Gives the parameters dock the width its labels, fields and group titles
  // need, so that nothing in it is cut off or scrolls sideways.
  void fitParametersDock();
  // Sizes the tilt table's columns to their contents and the table to its
  // columns (after every refill of the table).
  void fitTiltTableColumns();
  // The header of the series: sizes, y validators, the tilt table from the
  // FEI records (cleared without them) and the pixel size. False, with the
  // reason in *why, when the header cannot be read or the series is not one
  // that can be reconstructed; nothing is changed then.
  bool readInputHeader(const QString& path, QString* why);
  // Loads the series at path unless it is the one loaded (or tried) last.
  void loadInputSeries(const QString& path);
  // Puts the window back to "no series": empty display, no region, empty
  // tilt table, no sizes, y fields "--", no estimate, the first title.
  void forgetInputSeries();
  void deleteReconstructionArea();
  // Empties the result display under the form's panel title: nothing of a
  // run or a volume shown before stays.
  void clearResultDisplay();
  // No XZ plane picked: the yellow line goes, "Y:" reads 0 and the
  // single-slice button waits for a Shift-click on the series shown.
  void forgetSingleSlicePlane();
  // Moves the region's upper and lower edges to the slices of the y fields
  // (kept inside the image), and the fields to the region's slices.
  void placeRegionAtYFields();
  // The rows of the tilt table whose "Exclude Tilt" is set, as "0,1"; and
  // the flags from such a text (rows the table lacks are passed over).
  QString excludedTiltsText() const;
  // Runs the estimate in a thread of its own while the window goes on being
  // drawn, with its progress in the progress bar and a dialog that can
  // cancel it; returns the estimate's last progress message.
  std::string runEstimation(SigmaXEstimation& estimation);
  void setExcludedTiltsText(const QString& text);
  // What the user set up for the series loaded last (tilt table, pixel
  // size, y range), kept when the series is forgotten or replaced, and
  // given back when the same file (path, size and modification time) is
  // loaded again: a stray keystroke in the path field loses nothing.
  void rememberSeriesWork();
  bool restoreSeriesWork(const QString& path);
  ReconstructionArea* currentReconstructionArea() const;
  // The tilt-table column that tiltSelection chooses: index 0 the axis-A
  // angles ("X Tilts"), otherwise the axis-B angles ("Y Tilts").
  QVector<float> selectedTilts() const;
  // Writes sigma_x (or smoothness) without letting its link recompute the
  // partner.
  void setLinkedText(QLineEdit* field, const QString& text);
  // The notes the form shows beside what they explain: under the
  // bright-field path the gain that choosing it set, under Sigma X what
  // its estimate was made for when that has changed since.
  void setupNotes();
  // Each value that differs from what the last estimate of sigma-x was
  // made from (m_EstimateBasis), as the note under Sigma X names it; empty
  // when none does, or when there is no estimate.
  QStringList sigmaXStaleReasons() const;
  // Marks sigma_x (its border and the note under it) while its estimate was
  // made from other values than the form holds now.
  void updateSigmaXStaleness();
  // An open header window ("Input MRC Info", "Output MRC Info") follows the
  // file its display shows, and closes when the display shows none.
  void followInfoWindow(MRCInfoWidget* info, const QString& file);
  // True when the file of the series shown is no longer the one loaded (it
  // was replaced, changed or deleted on disk since).
  bool seriesChangedOnDisk() const;
  // When the series shown changed on disk: loads it again (or, when it is
  // gone, shows none), says so, and returns true; while a run goes on it
  // only says so (and true: the file is not to be read). False, doing
  // nothing, while the series is unchanged or a load goes on.
  bool noticeSeriesChange();
  void showMessageBox(const QString& text, const QString& informativeText, QMessageBox::Icon icon);
  // A report without the files and numbers it names: the reports of every
  // pass about the same failure are of one kind.
  static QString reportKind(const QString& message);
  // The run's result cannot be written either (the worker has stopped the
  // run): one box says so with the cause.
  void stopForFullDisk(const QString& message);
  // At the end of a failed run: the errors it reported, in one box (none
  // when the run was stopped for a full disk, which has had its box).
  void showRunFailure();
  enum class RunKind { None, Full, SingleSlice };
  // Copies the form into m_Worker's pipeline. False, with the error box,
  // when there are no tilt angles; the worker is then deleted and null.
  bool configureReconstruction(bool fullRun);
  // Every reason why the configured run cannot be made, one per line
  // (empty when it can): a number field whose text is not a number, quoted
  // as typed; the pipeline's own checks, with the form's labels in place of
  // option names (less those on a field already refused as not a number,
  // which the pipeline read as 0); an excluded row the view mask cannot
  // hold and a tilt table of another length than the series.
  QString runRefusals() const;
  // A new m_Worker configured from the form and passed by the pipeline's
  // checks; false, with the reason shown, when the run cannot be made (the
  // worker is then deleted and null).
  bool prepareWorker(RunKind kind);
  // Makes the worker and its thread and starts the run.
  void startRun(RunKind kind);
  // Why Go cannot reconstruct the region and the y fields (a region of no
  // column or beyond the image, y fields that are not slices of the image
  // or end below their start), or empty when it can.
  QString regionRefusal();
  // The y fields against the image on the input display: each field that
  // is not a slice of it (a whole number from 0 to its last slice), and,
  // when both are, Y End below Y Start. The message names the fields at
  // fault with what they hold; it is empty when both fields are fine.
  struct YRangeCheck {
    int start = 0;
    int end = 0;
    bool startBad = false;
    bool endBad = false;
    bool reversed = false;
    QString message;
  };
  YRangeCheck checkYRange() const;
  // The number fields that feed a run, each with the console option the
  // pipeline's checks name it by.
  struct NumberField {
    QLineEdit* field;
    const char* option;
  };
  QList<NumberField> runNumberFields() const;
  // Gives a number field a red border while its text is not a number.
  void markNumberField(QLineEdit* field);
  // The fields, the tilt table and the actions that load into the form:
  // off while a run goes on, so that what is shown is what runs.
  void setRunParametersEnabled(bool enabled);
  // True from the start of a run until its completion slot has run (or
  // while a thread given to the window runs).
  bool isRunActive() const;
  // Cancels a running reconstruction and waits for its thread to end.
  void finishRunBeforeClosing();
  // Writes the parameters and the window layout into the application's
  // settings store and reports a store that cannot be written. False then.
  bool writeApplicationSettings();

  QString m_CurrentInputFile;
  QList<QWidget*> m_InputWidgets;
  float m_PixelSize = 0.0f;
  QThread* m_WorkerThread = nullptr;
  QHAADF_MultiResolutionReconstruction* m_Worker = nullptr;
  GainsOffsetsTableModel* m_TiltModel = nullptr;
  MRCInfoWidget* m_InputInfoWidget = nullptr;
  MRCInfoWidget* m_OutputInfoWidget = nullptr;
  uint16_t m_ImageWidth = 0;
  uint16_t m_NumTilts = 0;
  QString m_LastDirectory;
  double m_CachedSigmaX = 0.0;

  // The path of the series loaded or tried last: the field announces one
  // path several times (each change, a completion), and it is loaded once.
  QString m_LastLoadAttempt;
  bool m_Loading = false;
  bool m_LoadPending = false;
  // The status-bar text that geometryChanged put there, which it clears
  // again once the y fields are corrected.
  QString m_GeometryMessage;
  // The kind of the run going on, and the result a single-slice run shows
  // (fixed when it starts).
  RunKind m_RunKind = RunKind::None;
  QString m_SingleSliceResult;
  // What the run going on has reported: a failure is told once, with its
  // cause, not in a box per report.
  struct RunReports {
    QStringList errors;         // gathered until the run ends
    QStringList shownWarnings;  // the kinds of warning shown in a box
    bool diskFull = false;      // stopped: its result could not be written
  };
  RunReports m_RunReports;
  // Why Go is disabled or will refuse, in the window above the Go button
  // (the status bar may lie below the screen or be overwritten).
  QLabel* m_GoRefusal = nullptr;
  // Set by fitToScreen while the frame is only estimated.
  bool m_FitToFrame = false;
  void fitToFrameOnce();
  void showGoRefusal(const QString& text);

  struct SeriesFile {
    QString path;
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const SeriesFile& other) const {
      return path == other.path && size == other.size && modified == other.modified;
    }
  };
  static SeriesFile seriesFile(const QString& path);
  // The file of the series on display (empty path when none).
  SeriesFile m_LoadedSeries;
  struct SeriesWork {
    SeriesFile file;
    QVector<int> index;
    QVector<float> aTilts;
    QVector<float> bTilts;
    QVector<bool> excluded;
    float pixelSize = 0.0f;
    QString yStart;
    QString yEnd;
  };
  SeriesWork m_SeriesWork;
  // What the last estimate of sigma-x was made from.
  struct EstimateBasis {
    bool valid = false;
    SeriesFile file;
    double thickness = 0.0;
    double offset = 0.0;
    double gain = 0.0;
    QVector<float> tilts;
    int xMin = 0;
    int xMax = 0;
    int yStart = 0;
    int yEnd = 0;
  };

  // True while a sigma-x estimate runs; a second one is not started then.
  bool m_Estimating = false;
  EstimateBasis m_EstimateBasis;
  bool m_SigmaXStale = false;
  QLabel* m_SigmaXStaleNote = nullptr;
  QLabel* m_TargetGainNote = nullptr;
  // A change of the series on disk noticed by the input display, whose
  // handling waits for the display's own call to return.
  bool m_SeriesChangeQueued = false;
  // Called in the estimate's thread with each progress value (tests hold
  // the estimate there).
  std::function<void(int)> m_EstimationHook;
};
