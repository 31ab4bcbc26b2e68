#include "window/scroll_bar.h"

namespace ravlen {

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {
  setRange(-1000, 1000);
  setSingleStep(5);
  setPageStep(100);
  setValue(0);
  setTracking(false);
  // A bar takes its turn in the tab order; with the focus, arrow keys move it by 5.
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractSlider::valueChanged, this, &ScrollBar::Change);
}

bool ScrollBar::SetValue(double value) {
  if (!(value >= minimum() && value <= maximum())) return false;
  const int whole = static_cast<int>(value);
  if (whole == this->value()) return false;
  setValue(whole);
  return true;
}

}  // namespace ravlen
