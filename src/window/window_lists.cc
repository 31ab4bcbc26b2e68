// The point list, the remote-user list and the mouse on the map.
#include <QPushButton>

#include "window/file_list_control.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {

std::string Window::RemoteUser() const { return c_.UserList->FileName(); }

void Window::PointListClick() {
  ShowPoints();
  c_.SelectPoint->setChecked(true);
}

void Window::UserListClick() {
  for (int i = 0; i < c_.UserList->count(); ++i) {
    const QListWidgetItem* entry = c_.UserList->item(i);
    if (entry->isSelected()) c_.UserList->SetFileName(ToText(entry->text()));
  }
}

void Window::UserListMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
  if (button == Qt::LeftButton) return;
  c_.UserList->SetFileName("");
  c_.UserList->DeselectAll();
}

// The map picture's position becomes the viewport position of the same spot.
void Window::BMPMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
  LocsMouseUp(button, shift, x - c_.HScroll->value(), y - c_.VScroll->value());
}

}  // namespace ravlen
