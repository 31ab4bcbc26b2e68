// A scroll bar that refuses a value outside its range, where QScrollBar would clamp
// it, and reports each settled change of value as Change.
#pragma once

#include <QScrollBar>

namespace ravlen {

class ScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  // Range -1000 to 1000, small change 5, large change 100, value 0. Dragging the
  // thumb reports nothing until it is let go.
  ScrollBar(Qt::Orientation orientation, QWidget* parent);

  // Sets the value as the program does. A value outside the range is refused: the
  // bar keeps its value and no Change runs. Setting the present value runs nothing.
  // True when the value changed.
  bool SetValue(double value);

 signals:
  // The value changed: by the user (arrows, track, a finished drag, keys) or by
  // SetValue.
  void Change();
};

}  // namespace ravlen
