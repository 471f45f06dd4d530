#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "ui_QMRCDisplayWidget.h"

class QDoubleValidator;
class QLineEdit;
class QMenu;
class QTimer;
class MRCGraphicsView;
struct MRCHeader;

// Haloview's image panel: an MRCGraphicsView over a tab of controls to save
// the shown image, zoom, step through and animate the images of an MRC file
// and set the grey window. Shows one tilt image of a series at a time, or the
// XZ plane of a reconstructed volume.
class QMRCDisplayWidget : public QWidget, public Ui_QMRCDisplayWidget {
  Q_OBJECT

 public:
  explicit QMRCDisplayWidget(QWidget* parent = nullptr);
  ~QMRCDisplayWidget() override;

  // Shows image 0 of the file with the window taken from its header and fits
  // it into the view; an empty path clears the display (clearDisplay).
  void loadMRCTiltFile(QString path);
  // Empties the widget, keeping nothing of what it showed: no file and no
  // image, an empty view without the XZ line, empty window fields, the
  // index at 0, both control groups hidden (as at construction) and the
  // animation stopped.
  void clearDisplay();
  // Shows image index of the file through the window of the two fields (the
  // header's amin and amax fill an empty field).
  void loadTiltImage(QString path, int index);
  // Shows the XZ plane at y = 0 of the volume in the file.
  void loadXZSliceReconstruction(QString path);
  // Saves the view's image to a file the user picks.
  void saveCanvas();
  void clearMinMaxFields();
  void setZoomControlsVisible(bool visible);
  void setTiltControlsVisible(bool visible);
  void setDrawOrigin(bool draw) { m_DrawOrigin = draw; }
  void disableVOICreation();
  // Asked before the file shown is read again for another of its images,
  // the grey window or the animation. When it answers false nothing is
  // read, an animation stops, and what follows is up to the owner (which
  // knows, for instance, that the file changed on disk since it was shown).
  void setRereadCheck(std::function<bool(const QString& path)> check) { m_RereadCheck = std::move(check); }

  MRCGraphicsView* getGraphicsView() const { return m_GraphicsView; }
  QString getCurrentFile() const { return m_CurrentFile; }
  QImage getCurrentImage() const { return m_CurrentImage; }
  QTabWidget* getControlsTab() const { return controlsTab; }
  QMenu* getZoomMenu() const { return m_ZoomMenu; }
  QTimer* getAnimationTimer() const { return m_AnimationTimer; }
  bool isAnimationStopped() const { return m_StopAnimation; }
  bool isXZSliceMode() const { return m_XZSliceMode; }
  bool getDrawOrigin() const { return m_DrawOrigin; }
  QString getSaveDirectory() const { return m_SaveDirectory; }

 signals:
  void memoryCalculationNeedsUpdated();
  // The file shown is another one, or none: a new file was loaded, the
  // display was cleared, or an XZ plane was loaded (a run shows a new one
  // after every pass).
  void shownFileChanged();

 public slots:
  void on_currentTiltIndex_valueChanged(int i);
  void on_fitToWindow_clicked();
  void on_m_SaveCanvasBtn_clicked();
  void on_playBtn_clicked();
  void on_stopBtn_clicked();
  void on_skipStart_clicked();
  void on_skipEnd_clicked();
  void on_updateImageBtn_clicked();
  void on_minimumField_returnPressed();
  void on_maximumField_returnPressed();
  void on_resetImageBtn_clicked();
  void stepForwardFromTimer();
  void z10_triggered();
  void z25_triggered();
  void z50_triggered();
  void z100_triggered();
  void z125_triggered();
  void z150_triggered();
  void z200_triggered();
  void z400_triggered();
  void z600_triggered();

 private:
  void setupGui();
  void setZoom(const QString& buttonText, int zoomIndex);
  void reload();
  // The owner's answer to reading the file shown again (true without a
  // check); a refusal stops an animation.
  bool mayReread();
  struct ValueRange {
    float lo;
    float hi;
  };
  // The grey window of a file: the header's value range (amin, amax), or
  // the range of the values read (count of them at data) when the header's
  // is unusable.
  static ValueRange displayRange(const MRCHeader& header, const void* data, uint64_t count);
  // Fills the empty minimum and maximum fields with the range.
  void fillDefaultWindow(const ValueRange& range);
  void setWindowValidator(int mode);
  QImage addOriginLabel(const QImage& image) const;
  void showControlGroups();
  // Puts the controls of both tabs into rows that wrap.
  void wrapControlRows();
  // Makes a window field as wide as its text needs, within m_FieldWidths.
  void fitWindowField(QLineEdit* field);

  bool m_StopAnimation = true;
  bool m_XZSliceMode = false;
  QTimer* m_AnimationTimer = nullptr;
  QList<QWidget*> m_ZoomControls;
  QList<QWidget*> m_TiltControls;
  QImage m_CurrentImage;
  QString m_CurrentFile;
  QString m_SaveDirectory;
  bool m_ShowZoomControls = false;
  bool m_ShowTiltControls = false;
  bool m_DrawOrigin = true;
  QMenu* m_ZoomMenu = nullptr;
  QDoubleValidator* m_WindowValidator = nullptr;
  // The narrowest and the widest width of a window field.
  std::pair<int, int> m_FieldWidths{0, 0};
  std::function<bool(const QString&)> m_RereadCheck;
};
