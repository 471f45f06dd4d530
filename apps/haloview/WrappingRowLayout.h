#pragma once

#include <QtCore/QList>
#include <QtWidgets/QLayout>

// A row of groups of controls that wraps: the groups (widgets or sub-layouts)
// stand left to right, each at the width it asks for, and a group that does
// not fit beside the ones before it starts the next line. A group is never
// cut and never overlaps another while the row is at least as wide as its
// widest group (the row's minimum width); the row is as high as its lines
// need at the width it gets (height for width).
class WrappingRowLayout : public QLayout {
 public:
  explicit WrappingRowLayout(QWidget* parent = nullptr);
  ~WrappingRowLayout() override;

  // Takes the layout over as a group of the row; it must have no parent.
  void addLayout(QLayout* layout);
  void setSpacings(int horizontal, int vertical);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the groups in rect (with the margins inside it) when apply is
  // set; returns the height the lines take, margins included.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> m_Items;
  int m_HorizontalSpacing = 6;
  int m_VerticalSpacing = 4;
};
