#pragma once

#include <QtWidgets/QLineEdit>

// A path field that takes a file dropped onto it: the first dropped URL, when
// it names a local file, becomes the text. Other drops leave the text as it
// was.
class QFSDropLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit QFSDropLineEdit(QWidget* parent = nullptr);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};
