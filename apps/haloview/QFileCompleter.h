#pragma once

#include <QtWidgets/QCompleter>

class QFileSystemModel;

// Completes file-system paths in a line edit: files and folders, or folders
// only. Completers of one kind share one file-system model, made on first use
// and owned by the application object.
class QFileCompleter : public QCompleter {
  Q_OBJECT

 public:
  explicit QFileCompleter(QObject* parent = nullptr, bool dirsOnly = false);

  // The completed path with '/' as the separator.
  QString pathFromIndex(const QModelIndex& index) const override;
  // Also asks the model to read the folder the path lies in: the file-system
  // model reads folders in the background and only when asked, and shows the
  // completions once they are read.
  QStringList splitPath(const QString& path) const override;

  // The shared model of a kind (files and folders, or folders only).
  static QFileSystemModel* sharedModel(bool dirsOnly);
};
