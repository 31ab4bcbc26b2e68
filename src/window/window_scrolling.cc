// Scrolling the map inside the viewport: the bars, the arrow keys and the "c" button.
// The scroll values are the map coordinates of the viewport's top-left corner.
#include <QKeyEvent>

#include "window/picture.h"
#include "window/scroll_bar.h"
#include "window/window.h"

namespace ravlen {
namespace {

constexpr int kVkLeft = 37;
constexpr int kVkUp = 38;
constexpr int kVkRight = 39;
constexpr int kVkDown = 40;

// The Windows virtual-key code of a key: arrows, letters and digits; 0 for others.
int VirtualKey(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Left: return kVkLeft;
    case Qt::Key_Up: return kVkUp;
    case Qt::Key_Right: return kVkRight;
    case Qt::Key_Down: return kVkDown;
    default: break;
  }
  if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) ||
      (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)) {
    return qt_key;  // Qt uses the same codes for these
  }
  return 0;
}

int ShiftState(Qt::KeyboardModifiers modifiers) {
  return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
         (modifiers & Qt::AltModifier ? 4 : 0);
}

}  // namespace

void Window::VScrollChange() {
  c_.BMP->move(c_.BMP->x(), -c_.VScroll->value());
  DrawPath();
}

void Window::HScrollChange() {
  c_.BMP->move(-c_.HScroll->value(), c_.BMP->y());
  DrawPath();
}

void Window::CenterClick() {
  c_.VScroll->SetValue(0);
  c_.HScroll->SetValue(0);
  c_.BMP->move(0, 0);
}

void Window::FormKeyDown(int KeyCode, int /*Shift*/) {
  switch (KeyCode) {
    case kVkUp: c_.VScroll->SetValue(c_.VScroll->value() + 1); break;
    case kVkDown: c_.VScroll->SetValue(c_.VScroll->value() - 1); break;
    case kVkLeft: c_.HScroll->SetValue(c_.HScroll->value() + 1); break;
    case kVkRight: c_.HScroll->SetValue(c_.HScroll->value() - 1); break;
    default: break;
  }
}

// Keys reach the window when the control with the focus leaves them alone: the
// pictures and the push buttons pass the arrows on; the scroll bars, the lists, the
// text box (left and right) and the option buttons (moving the focus among
// themselves) use them.
void Window::keyPressEvent(QKeyEvent* event) {
  FormKeyDown(VirtualKey(event->key()), ShiftState(event->modifiers()));
}

}  // namespace ravlen
