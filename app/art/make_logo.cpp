// Draws the station's logo, art/logo.png (233 x 40), the picture the window
// shows top left. The PNG is committed; run this only to change the picture:
//   cmake --build build --target make_logo && build/bin/make_logo app/art/logo.png
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_logo out.png\n");
    return 2;
  }
  QImage image(233, 40, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // A rounded badge, dark blue to teal.
  QLinearGradient badge(0, 0, 0, 40);
  badge.setColorAt(0, QColor(20, 60, 120));
  badge.setColorAt(1, QColor(10, 110, 130));
  QPainterPath frame;
  frame.addRoundedRect(QRectF(0.5, 0.5, 232, 39), 7, 7);
  p.fillPath(frame, badge);

  // A truck seen from the side: box, cab, window, two wheels.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 204, 0));
  p.drawRoundedRect(QRectF(8, 9, 30, 17), 2, 2);
  p.setBrush(QColor(240, 240, 240));
  QPainterPath cab;
  cab.moveTo(40, 26);
  cab.lineTo(40, 13);
  cab.lineTo(48, 13);
  cab.lineTo(53, 19);
  cab.lineTo(53, 26);
  cab.closeSubpath();
  p.drawPath(cab);
  p.setBrush(QColor(20, 60, 120));
  p.drawRect(QRectF(42, 15, 5, 4));
  p.setBrush(QColor(30, 30, 30));
  for (qreal x : {15.0, 31.0, 47.0}) p.drawEllipse(QPointF(x, 29), 4, 4);
  p.setBrush(QColor(200, 200, 200));
  for (qreal x : {15.0, 31.0, 47.0}) p.drawEllipse(QPointF(x, 29), 1.5, 1.5);

  // A road line under the truck.
  p.setBrush(QColor(255, 204, 0));
  for (int x = 6; x < 56; x += 10) p.drawRect(QRectF(x, 35, 6, 1.5));

  // The name.
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(17);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(62, 2, 168, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("FILAS"));
  QFont small(QStringLiteral("DejaVu Sans"));
  small.setPixelSize(10);
  p.setFont(small);
  p.setPen(QColor(255, 220, 90));
  p.drawText(QRectF(62, 22, 168, 14), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("cais \u00b7 balan\u00e7a \u00b7 portaria"));
  p.end();
  return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
