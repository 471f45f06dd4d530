// The disclosable group box and the drop line edit.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "QDisclosableGroupBox.h"
#include "QFSDropLineEdit.h"

TEST(DisclosableGroupBox, CollapsesToItsTitleAndOpensAgain) {
  QWidget window;
  auto* outer = new QVBoxLayout(&window);
  auto* box = new QDisclosableGroupBox(&window);
  box->setTitle("Parameters");
  box->setCheckable(true);
  box->setChecked(true);
  auto* inner = new QVBoxLayout(box);
  auto* label = new QLabel("Thickness", box);
  auto* field = new QLineEdit(box);
  inner->addWidget(label);
  inner->addWidget(field);
  outer->addWidget(box);
  window.resize(300, 400);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  const int openHeight = box->height();
  ASSERT_GT(openHeight, QDisclosableGroupBox::CollapsedHeight);

  box->setChecked(false);
  // Processing events lets the layout apply the new maximum height before the height and
  // visibility checks.
  QApplication::processEvents();
  EXPECT_EQ(box->maximumHeight(), 26);
  EXPECT_LE(box->height(), 26);
  EXPECT_FALSE(label->isVisible());
  EXPECT_FALSE(field->isVisible());

  box->setChecked(true);
  QApplication::processEvents();
  // Reopening lifts the height cap back to 260000, so the layout can grow the box again.
  EXPECT_EQ(box->maximumHeight(), 260000);
  EXPECT_TRUE(label->isVisible());
  EXPECT_TRUE(field->isVisible());
  EXPECT_EQ(box->height(), openHeight);
}

namespace {

QMimeData* urlData(const QList<QUrl>& urls) {
  // The caller takes ownership. dragAndDrop deletes the object once its last event has been sent.
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

// Sends a drag that enters, moves over and drops onto the field; returns
// whether the enter and the drop were accepted.
std::pair<bool, bool> dragAndDrop(QFSDropLineEdit& edit, QMimeData* mime) {
  const QPoint at = edit.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &move);
  // Enter and move are expected to agree, so a move over the field never overrides the answer
  // given on enter.
  EXPECT_EQ(move.isAccepted(), enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&edit, &drop);
  // The events on the stack only point at the mime data. The data is freed here, after the drop
  // has been sent and before returning.
  delete mime;
  return {enter.isAccepted(), drop.isAccepted()};
}

}  // namespace

TEST(FSDropLineEdit, TakesTheFirstDroppedLocalFile) {
  QFSDropLineEdit edit;
  edit.setText("/old/path.mrc");
  QSignalSpy changed(&edit, &QLineEdit::textChanged);

  // Two local files are offered, but only the first becomes the text. The single textChanged shows
  // the field changes once, not once per URL.
  auto result = dragAndDrop(edit, urlData({QUrl::fromLocalFile("/data/one.mrc"),
                                           QUrl::fromLocalFile("/data/two.mrc")}));
  EXPECT_TRUE(result.first);
  EXPECT_TRUE(result.second);
  EXPECT_EQ(edit.text(), "/data/one.mrc");
  EXPECT_EQ(changed.count(), 1);

  // A URL that is no local file leaves the field as it was.
  result = dragAndDrop(edit, urlData({QUrl("https://example.org/series.mrc")}));
  // A remote URL still passes the enter check, because it carries URLs. It is refused only at the
  // drop, where it turns out not to be a local file.
  EXPECT_TRUE(result.first);
  EXPECT_FALSE(result.second);
  EXPECT_EQ(edit.text(), "/data/one.mrc");

  // Plain text is not accepted.
  auto* text = new QMimeData;
  text->setText("/typed/elsewhere.mrc");
  result = dragAndDrop(edit, text);
  // Without URLs the enter is refused, so the drop result is left unchecked.
  EXPECT_FALSE(result.first);
  EXPECT_EQ(edit.text(), "/data/one.mrc");
  EXPECT_EQ(changed.count(), 1);
}
