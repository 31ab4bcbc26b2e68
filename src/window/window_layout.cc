// The window's Resize: lay the controls out for the new outer size.
#include <QResizeEvent>

#include "window/window.h"

namespace ravlen {

void Window::FormResize() {
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  const FrameMargins frame{inner.left() - outer.left(), inner.top() - outer.top(),
                           outer.right() - inner.right(), outer.bottom() - inner.bottom()};
  OuterSizeTwips(width(), height(), frame, &layout_w_, &layout_h_);
  Layout(layout_w_, layout_h_, geometry_);
  PlaceControls();
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

}  // namespace ravlen
