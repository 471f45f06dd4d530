#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QPoint>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QGraphicsView>

// Synthetic mouse events on a graphics view's viewport at scene positions,
// with the buttons held as a user would hold them.
struct ViewMouse {
  QGraphicsView* view;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;

  QPoint at(const QPointF& scenePos) const { return view->mapFromScene(scenePos); }

  void send(QEvent::Type type, const QPointF& scenePos, Qt::MouseButton button, Qt::MouseButtons buttons) const {
    const QPointF local = at(scenePos);
    const QPointF global = view->viewport()->mapToGlobal(local);
    QMouseEvent event(type, local, global, button, buttons, modifiers);
    QCoreApplication::sendEvent(view->viewport(), &event);
  }
  void press(const QPointF& p, Qt::MouseButton b = Qt::LeftButton) const { send(QEvent::MouseButtonPress, p, b, b); }
  void move(const QPointF& p, Qt::MouseButtons held = Qt::LeftButton) const {
    send(QEvent::MouseMove, p, Qt::NoButton, held);
  }
  void release(const QPointF& p, Qt::MouseButton b = Qt::LeftButton) const {
    send(QEvent::MouseButtonRelease, p, b, Qt::NoButton);
  }
  // Press, move in steps, release.
  void drag(const QPointF& from, const QPointF& to, int steps = 4) const {
    press(from);
    for (int i = 1; i <= steps; ++i) move(from + (to - from) * (static_cast<qreal>(i) / steps));
    release(to);
  }
};
