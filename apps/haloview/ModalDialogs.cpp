/*
 * Sends every message box and file dialog through one file-scope handler pointer. Each public
 * function packs its arguments into a request struct. When a handler is installed, the function
 * passes it the request and returns its answer; otherwise it runs the matching QMessageBox or
 * QFileDialog. The four message-box wrappers differ only in icon, and all of them go through show.
 * The file-dialog wrappers share askFiles, which turns each kind of result into a list of paths
 * that is empty on cancel; the single-result kinds take the first entry.
 */
#include "ModalDialogs.h"

#include <QtWidgets/QFileDialog>

namespace ModalDialogs {
namespace {

// The handler is not owned: setHandler only stores the pointer, so whoever installs it keeps it
// alive until it is replaced or cleared.
ModalDialogHandler* g_Handler = nullptr;

// Builds the same request that show receives, so an installed handler sees exactly the fields a
// real box would use.
QMessageBox::StandardButton makeBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
  MessageBoxRequest request;
  request.icon = icon;
  request.parent = parent;
  request.title = title;
  request.text = text;
  request.buttons = buttons;
  request.defaultButton = defaultButton;
  return show(request);
}

FileDialogAnswer askFiles(FileDialogRequest::Kind kind, QWidget* parent, const QString& caption,
                          const QString& dir, const QString& filter, QString* selectedFilter) {
  FileDialogRequest request;
  request.kind = kind;
  request.parent = parent;
  request.caption = caption;
  request.directory = dir;
  request.filter = filter;
  FileDialogAnswer answer;
  if (g_Handler != nullptr) {
    answer = g_Handler->fileDialog(request);
  } else {
    // Seeded with the caller's filter so the Qt dialog starts on it; the same variable then
    // carries the user's pick back.
    QString chosenFilter = selectedFilter != nullptr ? *selectedFilter : QString();
    switch (kind) {
      case FileDialogRequest::OpenFile: {
        const QString file = QFileDialog::getOpenFileName(parent, caption, dir, filter, &chosenFilter);
        // A single-result dialog gives an empty string on cancel, and that string is left out, so
        // an empty list means cancel for every kind.
        if (!file.isEmpty()) answer.files << file;
        break;
      }
      case FileDialogRequest::OpenFiles:
        answer.files = QFileDialog::getOpenFileNames(parent, caption, dir, filter, &chosenFilter);
        break;
      case FileDialogRequest::SaveFile: {
        const QString file = QFileDialog::getSaveFileName(parent, caption, dir, filter, &chosenFilter);
        if (!file.isEmpty()) answer.files << file;
        break;
      }
      case FileDialogRequest::ExistingDirectory: {
        // Folder dialogs take no filter, so chosenFilter keeps its seeded value.
        const QString folder = QFileDialog::getExistingDirectory(parent, caption, dir);
        if (!folder.isEmpty()) answer.files << folder;
        break;
      }
    }
    answer.selectedFilter = chosenFilter;
  }
  // The caller's filter is written only when something was chosen, whether by the handler or by
  // Qt; on cancel it keeps its earlier value.
  if (selectedFilter != nullptr && !answer.files.isEmpty()) *selectedFilter = answer.selectedFilter;
  return answer;
}

}  // namespace

// Returns the replaced handler so a test can put it back when it finishes.
ModalDialogHandler* setHandler(ModalDialogHandler* handler) {
  ModalDialogHandler* previous = g_Handler;
  g_Handler = handler;
  return previous;
}

ModalDialogHandler* handler() { return g_Handler; }

QMessageBox::StandardButton show(const MessageBoxRequest& request) {
  if (g_Handler != nullptr) return g_Handler->messageBox(request);
  QMessageBox box(request.icon, request.title, request.text, request.buttons, request.parent);
  // With NoButton, QMessageBox picks the default itself.
  if (request.defaultButton != QMessageBox::NoButton) box.setDefaultButton(request.defaultButton);
  // exec returns the value of the pressed standard button, cast back to the enum.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) {
  return makeBox(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) {
  return makeBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
  return makeBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) {
  return makeBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter) {
  const FileDialogAnswer answer =
      askFiles(FileDialogRequest::OpenFile, parent, caption, dir, filter, selectedFilter);
  return answer.files.isEmpty() ? QString() : answer.files.first();
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                             const QString& filter, QString* selectedFilter) {
  return askFiles(FileDialogRequest::OpenFiles, parent, caption, dir, filter, selectedFilter).files;
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter, QString* selectedFilter) {
  const FileDialogAnswer answer =
      askFiles(FileDialogRequest::SaveFile, parent, caption, dir, filter, selectedFilter);
  return answer.files.isEmpty() ? QString() : answer.files.first();
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  const FileDialogAnswer answer =
      askFiles(FileDialogRequest::ExistingDirectory, parent, caption, dir, QString(), nullptr);
  return answer.files.isEmpty() ? QString() : answer.files.first();
}

}  // namespace ModalDialogs
