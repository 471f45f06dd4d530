/*
 * Lays groups of controls out in lines that wrap. addItem and addLayout append to m_Items, which
 * the layout owns and deletes, and each change to the list or the spacings calls invalidate.
 * arrange is the one pass that both measures the lines (heightForWidth, with apply false) and
 * places the groups (setGeometry, with apply true), so the height asked for always matches the
 * placement. minimumSize is the widest single group and sizeHint is every group on one line; the
 * real width lies between them.
 */
#include "WrappingRowLayout.h"

#include <QtCore/QPair>
#include <algorithm>

WrappingRowLayout::WrappingRowLayout(QWidget* parent) : QLayout(parent) {}

// takeAt(0) returns null once the list is empty, which ends the loop; each item is deleted because
// the layout owns it.
WrappingRowLayout::~WrappingRowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrappingRowLayout::addLayout(QLayout* layout) {
  // addChildLayout makes this layout the parent of the sub-layout, and addItem then lists it as
  // one group.
  addChildLayout(layout);
  addItem(layout);
}

void WrappingRowLayout::setSpacings(int horizontal, int vertical) {
  m_HorizontalSpacing = horizontal;
  m_VerticalSpacing = vertical;
  // invalidate drops the cached sizes so that the next geometry pass uses the new spacings.
  invalidate();
}

void WrappingRowLayout::addItem(QLayoutItem* item) {
  m_Items.append(item);
  invalidate();
}

int WrappingRowLayout::count() const { return static_cast<int>(m_Items.size()); }

QLayoutItem* WrappingRowLayout::itemAt(int index) const {
  return index >= 0 && index < m_Items.size() ? m_Items.at(index) : nullptr;
}

QLayoutItem* WrappingRowLayout::takeAt(int index) {
  if (index < 0 || index >= m_Items.size()) return nullptr;
  QLayoutItem* item = m_Items.takeAt(index);
  invalidate();
  return item;
}

// No expanding directions: the row never claims more space than its groups ask for.
Qt::Orientations WrappingRowLayout::expandingDirections() const { return {}; }

bool WrappingRowLayout::hasHeightForWidth() const { return true; }

int WrappingRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize WrappingRowLayout::minimumSize() const {
  // One group to a line: the widest group sets the width, and the height of
  // the lines comes from heightForWidth.
  QSize size;
  for (const QLayoutItem* item : m_Items) {
    // Empty (hidden) items take no space here, as they take none in arrange.
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrappingRowLayout::sizeHint() const {
  // Every group on one line.
  int width = 0;
  int height = 0;
  int groups = 0;
  for (const QLayoutItem* item : m_Items) {
    if (item->isEmpty()) continue;
    // expandedTo stops a hint smaller than the minimum from shrinking the group.
    const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
    width += hint.width();
    height = std::max(height, hint.height());
    ++groups;
  }
  // Spacing only goes between groups: three groups at spacing 6 add 12.
  if (groups > 1) width += (groups - 1) * m_HorizontalSpacing;
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
  // The base call stores rect as geometry() before the groups are placed.
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const int right = area.x() + area.width();
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  // The groups of the line being filled, centred in its height once it is
  // complete.
  QList<QPair<QLayoutItem*, QRect>> line;
  const auto finishLine = [&]() {
    if (apply) {
      for (const auto& placed : line) {
        const QRect& r = placed.second;
        placed.first->setGeometry(QRect(r.x(), y + (lineHeight - r.height()) / 2, r.width(), r.height()));
      }
    }
    line.clear();
  };
  for (QLayoutItem* item : m_Items) {
    if (item->isEmpty()) continue;
    const QSize minimum = item->minimumSize();
    const QSize hint = item->sizeHint().expandedTo(minimum);
    // A group wider than the row gets the whole row (it is cut only when
    // the row is narrower than the group's minimum).
    int width = hint.width();
    // For example, in an area 100 wide a group with a hint of 150 and a minimum of 80 gets 100;
    // one with a minimum of 120 gets 120 and runs past the edge.
    if (width > area.width()) width = std::max(minimum.width(), area.width());
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : hint.height();
    // A group wraps only if its line already holds one, so a group that is too wide never leaves
    // an empty line. For example, with right at 200, spacing 6 and widths 90, 90 and 30, x reaches
    // 192 after two groups and 192 + 30 > 200, so the third starts a new line.
    if (!line.isEmpty() && x + width > right) {
      finishLine();
      y += lineHeight + m_VerticalSpacing;
      x = area.x();
      lineHeight = 0;
    }
    // The y of the rect stays 0 here; finishLine adds the line's y and the centring once
    // lineHeight is known.
    line.append(qMakePair(item, QRect(x, 0, width, height)));
    x += width + m_HorizontalSpacing;
    lineHeight = std::max(lineHeight, height);
  }
  // Places the last line; when there are no visible groups the line is empty and nothing is set.
  finishLine();
  // With no groups, lineHeight is 0 and the result is just the top and bottom margins.
  return y + lineHeight - rect.y() + m.bottom();
}
