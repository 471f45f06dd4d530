#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QMessageBox>

class QWidget;

// Every modal message box and file dialog of Haloview goes through the
// functions of ModalDialogs, so that a test can install a handler that
// records what would have been shown (titles, texts, captions, filters) and
// answers in place of the user. Without a handler the real Qt dialogs run.

// A message box as it would be shown.
struct MessageBoxRequest {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* parent = nullptr;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// A file dialog as it would be shown.
struct FileDialogRequest {
  enum Kind { OpenFile, OpenFiles, SaveFile, ExistingDirectory };
  Kind kind = OpenFile;
  QWidget* parent = nullptr;
  QString caption;
  QString directory;  // start folder or start path
  QString filter;     // ";;"-separated name filters; empty for folders
};

// What the user chose in a file dialog: no files means Cancel.
struct FileDialogAnswer {
  QStringList files;
  QString selectedFilter;
};

class ModalDialogHandler {
 public:
  virtual ~ModalDialogHandler() = default;
  virtual QMessageBox::StandardButton messageBox(const MessageBoxRequest& request) = 0;
  virtual FileDialogAnswer fileDialog(const FileDialogRequest& request) = 0;
};

namespace ModalDialogs {

// Installs the handler that answers every dialog from now on (null restores
// the real dialogs) and returns the one it replaces. GUI thread only.
ModalDialogHandler* setHandler(ModalDialogHandler* handler);
ModalDialogHandler* handler();

// Shows a message box with the given buttons and returns the button pressed
// (Escape or closing the box gives the escape button Qt picks).
QMessageBox::StandardButton show(const MessageBoxRequest& request);

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The file dialogs, with the arguments of their QFileDialog namesakes. An
// empty result (or list) means the user cancelled. selectedFilter, when
// given, receives the filter the user picked.
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter = nullptr);
QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                             const QString& filter, QString* selectedFilter = nullptr);
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter = nullptr);
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);

}  // namespace ModalDialogs
