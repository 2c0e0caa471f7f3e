// Paints the legend's circle.
#include "legend_dot.h"

#include <QPainter>

LegendDot::LegendDot(const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(20, 20); }

void LegendDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(colour_);
  // Inset half a pixel and one pixel smaller, so the 1-pixel outline lies wholly inside the 20 x
  // 20 widget.
  p.drawEllipse(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
