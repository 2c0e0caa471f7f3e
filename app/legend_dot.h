// A filled circle of one colour, as the grid's legend draws it (`Shape1`,
// `Shape2`): 20 x 20, with a thin black outline.
#pragma once

#include <QColor>
#include <QWidget>

class LegendDot : public QWidget {
 public:
  LegendDot(const QColor& colour, QWidget* parent = nullptr);
  QColor Colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};
