#pragma once

#include <QtWidgets/QGraphicsItem>

// Called from the destructor of an item that may hold the focus and a device
// cache. Qt's own destructor sends a focused item a focus-out whose repaint
// request would create a fresh cache after the cache was freed; without focus
// and cache here, nothing is left behind.
inline void releaseFocusAndCache(QGraphicsItem& item) {
  if (item.hasFocus()) item.clearFocus();
  item.setCacheMode(QGraphicsItem::NoCache);
}
