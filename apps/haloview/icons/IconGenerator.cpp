// Draws Haloview's icons with QPainter and writes them as PNG files into the
// folder given on the command line:
//   HaloviewIconGenerator apps/haloview/icons
// The PNGs are committed, so a build never depends on this program; run it
// again after changing a drawing here.
#include <QtCore/QDir>
#include <QtCore/QtMath>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <cstdio>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&, const QSizeF&)>;

// Draws one icon on a transparent premultiplied ARGB image of the given pixel size, and hands the
// drawing that same size so it can scale its own units. painter.end() comes before the return so
// that all painting is finished and the image is released by the painter.
QImage render(int width, int height, const Drawing& draw) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter, QSizeF(width, height));
  painter.end();
  return image;
}

// Round caps and joins keep the corners of outlines soft at small sizes.
QPen outline(const QColor& colour, qreal width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A rounded ball filled with a light-to-dark gradient of the colour.
QBrush ballBrush(const QColor& colour, const QRectF& r) {
  // The gradient centre moves up and to the left by a fifth of the size, so the light seems to
  // come from the top left. For r = (2, 2, 28, 28) the centre moves from (16, 16) to (10.4, 10.4),
  // with radius 21.
  QRadialGradient g(r.center() - QPointF(r.width() * 0.2, r.height() * 0.2), r.width() * 0.75);
  g.setColorAt(0.0, colour.lighter(170));
  g.setColorAt(1.0, colour.darker(130));
  return QBrush(g);
}

void drawDisk(QPainter& p, const QSizeF& s) {
  // Drawings use a 32-unit grid; u maps it to pixels (1 for a 32-pixel icon), with one uniform
  // scale taken from the width.
  const qreal u = s.width() / 32.0;
  p.scale(u, u);
  QPainterPath body;
  // The outline has a cut corner at the top right, from (24, 4) to (28, 8).
  body.moveTo(4, 4);
  body.lineTo(24, 4);
  body.lineTo(28, 8);
  body.lineTo(28, 28);
  body.lineTo(4, 28);
  body.closeSubpath();
  // The gradient runs from the top of the body (y 4) to its bottom (y 28).
  QLinearGradient g(0, 4, 0, 28);
  g.setColorAt(0, QColor(90, 140, 225));
  g.setColorAt(1, QColor(30, 70, 160));
  p.setPen(outline(QColor(20, 40, 100), 1.2));
  p.setBrush(g);
  p.drawPath(body);
  // Label and shutter.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(245, 245, 245));
  p.drawRect(QRectF(8, 5, 16, 10));
  p.setBrush(QColor(60, 60, 70));
  p.drawRect(QRectF(10, 19, 12, 9));
  p.setBrush(QColor(200, 205, 215));
  p.drawRect(QRectF(17, 20.5, 3, 6));
}

void drawMagnifier(QPainter& p, const QSizeF& s, bool plus) {
  const qreal u = s.width() / 32.0;
  p.scale(u, u);
  // The handle is drawn first so that the lens covers its inner end.
  p.setPen(QPen(QColor(70, 50, 30), 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(19, 19), QPointF(28, 28));
  const QRectF lens(3, 3, 19, 19);
  QRadialGradient g(lens.center() - QPointF(3, 3), 12);
  g.setColorAt(0, QColor(235, 245, 255));
  g.setColorAt(1, QColor(150, 190, 235));
  p.setBrush(g);
  p.setPen(outline(QColor(60, 60, 70), 2.2));
  p.drawEllipse(lens);
  // Flat caps keep the bar exactly 10 units long, centred on the lens centre (12.5, 12.5).
  p.setPen(QPen(QColor(20, 20, 20), 2.6, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(7.5, 12.5), QPointF(17.5, 12.5));
  // The plus sign adds a vertical bar that crosses the horizontal one at the lens centre.
  if (plus) p.drawLine(QPointF(12.5, 7.5), QPointF(12.5, 17.5));
}

void drawFitToSize(QPainter& p, const QSizeF& s) {
  const qreal u = s.width() / 32.0;
  p.scale(u, u);
  p.setPen(outline(QColor(60, 60, 70), 1.5));
  p.setBrush(QColor(250, 250, 250));
  p.drawRect(QRectF(3, 3, 26, 26));
  p.setBrush(QColor(120, 170, 90));
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(10, 10, 12, 12));
  // Four arrows pointing to the corners.
  p.setPen(outline(QColor(30, 90, 200), 2.0));
  const QPointF corners[4] = {{6, 6}, {26, 6}, {26, 26}, {6, 26}};
  for (const QPointF& c : corners) {
    // The offset is 35 % of the way from the corner to the centre (16, 16). For corner (6, 6) it
    // is (3.5, 3.5): the shaft runs from (9.5, 9.5) to the corner, and the two barbs run 3.5 units
    // from the corner along each axis, so each arrowhead points outward.
    const QPointF towardCentre((16 - c.x()) * 0.35, (16 - c.y()) * 0.35);
    const QPointF start = c + towardCentre;
    p.drawLine(start, c);
    p.drawLine(c, c + QPointF(towardCentre.x(), 0));
    p.drawLine(c, c + QPointF(0, towardCentre.y()));
  }
}

// The transport buttons share one round green-grey base.
void mediaBase(QPainter& p, const QColor& colour) {
  // A disc 28 units across in the 32-unit grid, with an outline darker than its fill.
  const QRectF r(2, 2, 28, 28);
  p.setPen(outline(colour.darker(180), 1.2));
  p.setBrush(ballBrush(colour, r));
  p.drawEllipse(r);
}

void drawMediaPlay(QPainter& p, const QSizeF& s) {
  const qreal u = s.width() / 32.0;
  p.scale(u, u);
  mediaBase(p, QColor(40, 170, 60));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // A white play triangle pointing right, centred on y 16.
  p.drawPolygon(QPolygonF({QPointF(12, 9), QPointF(23, 16), QPointF(12, 23)}));
}

void drawMediaStop(QPainter& p, const QSizeF& s) {
  const qreal u = s.width() / 32.0;
  p.scale(u, u);
  mediaBase(p, QColor(210, 40, 40));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(11, 11, 10, 10));
}

void drawMediaSkip(QPainter& p, const QSizeF& s, bool toEnd) {
  const qreal u = s.width() / 32.0;
  p.scale(u, u);
  // Translating by 32 and then scaling x by -1 maps x to 32 - x, so the beginning icon is the end
  // icon mirrored.
  if (!toEnd) {
    // Mirror the drawing so that both buttons share one shape.
    p.translate(32, 0);
    p.scale(-1, 1);
  }
  mediaBase(p, QColor(70, 110, 190));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // Two triangles followed by a bar at the right form the skip-to-end sign.
  p.drawPolygon(QPolygonF({QPointF(9, 10), QPointF(16, 16), QPointF(9, 22)}));
  p.drawPolygon(QPolygonF({QPointF(15, 10), QPointF(22, 16), QPointF(15, 22)}));
  p.drawRect(QRectF(22, 10, 2.5, 12));
}

void drawTriangle(QPainter& p, const QSizeF& s, bool down) {
  // Bullets use a 16-unit grid, so a 16-pixel icon draws at scale 1.
  const qreal u = s.width() / 16.0;
  p.scale(u, u);
  p.setPen(outline(QColor(90, 90, 90), 0.8));
  p.setBrush(QColor(140, 140, 140));
  if (down)
    p.drawPolygon(QPolygonF({QPointF(3, 5), QPointF(13, 5), QPointF(8, 12)}));
  else
    p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(12, 8), QPointF(5, 13)}));
}

void drawGroupHeader(QPainter& p, const QSizeF& s) {
  // Not scaled: the gradient and fill span the real pixel size, so the header works at any size
  // given in the table.
  QLinearGradient g(0, 0, 0, s.height());
  g.setColorAt(0.0, QColor(250, 250, 252));
  g.setColorAt(0.55, QColor(222, 225, 232));
  g.setColorAt(1.0, QColor(196, 200, 210));
  p.fillRect(QRectF(QPointF(0, 0), s), g);
  p.setPen(QPen(QColor(160, 165, 175), 1));
  // The half-pixel offsets put each 1-pixel line on the centre of a pixel row, so antialiasing
  // does not spread it over two rows.
  p.drawLine(QPointF(0, s.height() - 0.5), QPointF(s.width(), s.height() - 0.5));
  p.setPen(QPen(QColor(255, 255, 255), 1));
  p.drawLine(QPointF(0, 0.5), QPointF(s.width(), 0.5));
}

// Half of the bracket that links the sigma-x and smoothness fields: a
// bracket with a chain link at its middle, opening to the right (left half)
// or to the left (right half).
void drawLink(QPainter& p, const QSizeF& s, bool left) {
  // Mirrors the left half to draw the right half.
  if (!left) {
    p.translate(s.width(), 0);
    p.scale(-1, 1);
  }
  const qreal w = s.width();
  const qreal h = s.height();
  p.setPen(outline(QColor(110, 110, 120), 1.6));
  p.setBrush(Qt::NoBrush);
  QPainterPath bracket;
  // For a 16 × 48 icon the path goes from (15, 3) to (7.2, 3), down to (7.2, 45) and back to (15,
  // 45), so the bracket opens to the right.
  bracket.moveTo(w - 1, 3);
  bracket.lineTo(w * 0.45, 3);
  bracket.lineTo(w * 0.45, h - 3);
  bracket.lineTo(w - 1, h - 3);
  p.drawPath(bracket);
  p.setPen(outline(QColor(70, 90, 140), 1.8));
  p.setBrush(QColor(210, 220, 240));
  // The link is 12 units high and centred vertically; at 16 × 48 it spans x 1.6 to 12.8 and y 18
  // to 30.
  p.drawRoundedRect(QRectF(w * 0.1, h * 0.5 - 6, w * 0.7, 12), 3.5, 3.5);
}

void drawUndo(QPainter& p, const QSizeF& s) {
  const qreal u = s.width() / 32.0;
  p.scale(u, u);
  QPainterPath arc;
  // The arc starts at (8, 12), where the arrowhead drawn below sits.
  arc.moveTo(8, 12);
  arc.cubicTo(14, 4, 28, 6, 27, 17);
  arc.cubicTo(26, 24, 19, 27, 13, 25);
  p.setPen(QPen(QColor(40, 110, 200), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(arc);
  p.setPen(outline(QColor(20, 70, 150), 1));
  p.setBrush(QColor(40, 110, 200));
  // The filled arrowhead covers the start of the arc.
  p.drawPolygon(QPolygonF({QPointF(3, 6), QPointF(13, 9), QPointF(5, 17)}));
}

// One output file: its name in the folder, its pixel size and the drawing that fills it.
struct Icon {
  const char* name;
  int width;
  int height;
  Drawing draw;
};

}  // namespace

int main(int argc, char** argv) {
  // The GUI application object is created first so that Qt's GUI support is set up before any
  // QPainter is used.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 1;
  }
  // The folder name is taken from argv in the local 8-bit encoding.
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.exists()) {
    std::fprintf(stderr, "no such folder: %s\n", argv[1]);
    return 1;
  }
  // Bullets are 16 pixels, the header 64 × 28, the link halves 16 × 48 and every other icon 32
  // pixels square.
  const Icon icons[] = {
      {"disk_blue.png", 32, 32, drawDisk},
      {"zoom_in.png", 32, 32, [](QPainter& p, const QSizeF& s) { drawMagnifier(p, s, true); }},
      {"zoom_out.png", 32, 32, [](QPainter& p, const QSizeF& s) { drawMagnifier(p, s, false); }},
      {"fit_to_size.png", 32, 32, drawFitToSize},
      {"media_beginning.png", 32, 32, [](QPainter& p, const QSizeF& s) { drawMediaSkip(p, s, false); }},
      {"media_end.png", 32, 32, [](QPainter& p, const QSizeF& s) { drawMediaSkip(p, s, true); }},
      {"media_play_green.png", 32, 32, drawMediaPlay},
      {"media_stop_red.png", 32, 32, drawMediaStop},
      {"bullet_triangle_grey.png", 16, 16, [](QPainter& p, const QSizeF& s) { drawTriangle(p, s, false); }},
      {"bullet_triangle_grey_down.png", 16, 16, [](QPainter& p, const QSizeF& s) { drawTriangle(p, s, true); }},
      {"DisclosableGroupBoxHeader.png", 64, 28, drawGroupHeader},
      {"Link_Left.png", 16, 48, [](QPainter& p, const QSizeF& s) { drawLink(p, s, true); }},
      {"Link_Right.png", 16, 48, [](QPainter& p, const QSizeF& s) { drawLink(p, s, false); }},
      {"undo.png", 32, 32, drawUndo},
  };
  // One failed save sets status 1, but the loop still writes the remaining icons.
  int status = 0;
  for (const Icon& icon : icons) {
    const QString path = out.filePath(QString::fromLatin1(icon.name));
    if (!render(icon.width, icon.height, icon.draw).save(path, "PNG")) {
      std::fprintf(stderr, "could not write %s\n", qPrintable(path));
      status = 1;
    }
  }
  return status;
}
