// The order that the search adopts is the user's work: it reaches the point-list file
// with the next edit, and at the latest before a load replaces the list or the window
// closes.
#include "databank/data.h"
#include "route/point_list_file.h"
#include "window/point_list_control.h"
#include "window/window.h"

namespace ravlen {

// The list belongs to the map that was loaded last, whatever BMPfile shows now; a list
// that was never loaded (or whose file could not be read) is written nowhere.
void Window::KeepAdoptedOrder() {
  if (!adopted_unsaved_ || !loaded_map_) return;
  SavePointList(*loaded_map_, Data::AppFolder, *c_.PointList);
  adopted_unsaved_ = false;
}

}  // namespace ravlen
