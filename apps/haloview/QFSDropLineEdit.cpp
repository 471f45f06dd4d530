#include "QFSDropLineEdit.h"

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>

namespace {
bool offersUrls(const QDropEvent* event) {
  return event->mimeData() != nullptr && event->mimeData()->hasFormat(QStringLiteral("text/uri-list"));
}
}  // namespace

QFSDropLineEdit::QFSDropLineEdit(QWidget* parent) : QLineEdit(parent) {}

void QFSDropLineEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (offersUrls(event)) event->acceptProposedAction();
}

// QLineEdit's own handler would refuse a URL list while the drag moves over
// the text, so the drop would never arrive.
void QFSDropLineEdit::dragMoveEvent(QDragMoveEvent* event) {
  if (offersUrls(event)) event->acceptProposedAction();
}

void QFSDropLineEdit::dropEvent(QDropEvent* event) {
  const QMimeData* mime = event->mimeData();
  if (mime == nullptr || !mime->hasUrls() || mime->urls().isEmpty()) {
    event->ignore();
    return;
  }
  const QUrl first = mime->urls().first();
  if (!first.isLocalFile()) {
    event->ignore();
    return;
  }
  setText(first.toLocalFile());
  event->acceptProposedAction();
}
