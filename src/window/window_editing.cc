// Point editing with the mouse on the map (new, delete, select), the point list's
// double click, the save that ends every edit, and the announcements to the remote
// user.
#include <QLineEdit>
#include <QPushButton>

#include "databank/data.h"
#include "messaging/announcements.h"
#include "messaging/io.h"
#include "route/point_list_file.h"
#include "window/point_editing.h"
#include "window/point_list_control.h"
#include "window/remote_commands.h"
#include "window/scroll_bar.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {

// Every button edits. (x, y) is a viewport position.
void Window::LocsMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
  if (c_.NewPoint->isChecked()) {
    AddPointAt(x, y);
  } else if (c_.DeletePoint->isChecked() && c_.PointList->Count() > 0) {
    DeletePointAt(x, y);
  } else {
    SelectPointAt(x, y);
  }
  SaveEditedPointList();
}

void Window::AddPointAt(int x, int y) {
  if (point_counter_ < kMaxPointCounter) ++point_counter_;
  const std::string label =
      Declarations::MakeLabel(static_cast<long>(x) + c_.HScroll->value(),
                              static_cast<long>(y) + c_.VScroll->value(),
                              NewPointName(point_counter_));
  c_.PointList->Append(label);
  NoteMouseEdit(search_, *c_.PointList);
  Announce(IO::kAnnounceAdd, label);
}

void Window::DeletePointAt(int x, int y) {
  const int nearest = NearestEntry(*c_.PointList, static_cast<double>(x) + c_.HScroll->value(),
                                   static_cast<double>(y) + c_.VScroll->value());
  RemoveEntry(nearest);
}

void Window::RemoveEntry(int row) {
  Announce(IO::kAnnounceRemove, Declarations::LabelName(c_.PointList->At(row)));
  c_.PointList->Remove(row);
  // The best so far is measured on the list without the deleted point.
  NoteMouseEdit(search_, *c_.PointList);
}

void Window::SelectPointAt(int x, int y) {
  if (c_.PointList->Count() == 0) return;
  const int nearest = NearestEntry(*c_.PointList, static_cast<double>(x) + c_.HScroll->value(),
                                   static_cast<double>(y) + c_.VScroll->value());
  // Runs the PointList Click (which lets pending events run while it centres the
  // view) when the selection changes.
  c_.PointList->Select(nearest);
  // The list may have lost that position meanwhile: then there is nothing to name.
  if (nearest < c_.PointList->Count()) {
    Announce(IO::kAnnounceSelect, Declarations::LabelName(c_.PointList->At(nearest)));
  }
}

void Window::PointListDblClick() { SaveEditedPointList(); }

bool Window::PointListLoadedFor(const std::string& map_file) const {
  if (!loaded_map_) return false;
  const std::optional<std::string> path = PointListPath(map_file, Data::AppFolder);
  const std::optional<std::string> loaded = PointListPath(*loaded_map_, Data::AppFolder);
  return path && loaded && SameMapName(*path, *loaded);
}

void Window::SaveEditedPointList() {
  const std::string map_file = ToText(c_.BMPfile->text());
  if (!PointListLoadedFor(map_file)) return;
  SavePointList(map_file, Data::AppFolder, *c_.PointList);
  adopted_unsaved_ = false;
}

void Window::Announce(const char* announcement, const std::string& subject) {
  const std::string remote_user = RemoteUser();
  if (remote_user.empty()) return;
  IO::Send("", remote_user, announcement + FirstLine(subject));
}

}  // namespace ravlen
