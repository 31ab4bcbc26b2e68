// The map file name box and the loading of a map with its point list.
#include <QImage>
#include <QLineEdit>

#include "databank/data.h"
#include "messaging/announcements.h"
#include "messaging/io.h"
#include "platform/env.h"
#include "route/point_list_file.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {

void Window::BMPfileChange() {
  Data::Set(Declarations::ConfigPath, "BMPFile", ToText(c_.BMPfile->text()));
}

void Window::LoadBMPClick() { LoadMap(/*announce=*/true); }

void Window::LoadMap(bool announce) {
  const std::string name = ToText(c_.BMPfile->text());
  KeepAdoptedOrder();
  BeginMapImageLoad(name);
  LoadMapImage(name);
  EndMapImageLoad(name);
  if (announce) Announce(IO::kAnnounceLoad, name);
  // The list that the search may have reordered is written; the one loaded is its file.
  adopted_unsaved_ = false;
  // A stored list that could not be read is not shown, so edits must not save over it.
  if (LoadPointList(name, Data::AppFolder, *c_.PointList)) {
    loaded_map_ = name;
  } else {
    loaded_map_.reset();
  }
}

// Any format Qt reads (BMP, PNG, JPEG, GIF, ...). A file that cannot be read leaves
// the old image; an empty name removes it. The map keeps its place. The platform layer
// reads the file once, without blocking and only when it is a regular file of at most
// kMaxMapFileBytes (a pipe or device at that name, swapped in at any moment, never
// blocks the window); the image is decoded from memory.
void Window::LoadMapImage(const std::string& name) {
  ++map_load_;
  if (name.empty()) {
    c_.BMP->SetImage(QImage());
    return;
  }
  std::string bytes;
  if (!platform::Current().ReadSmallFile(name, kMaxMapFileBytes, &bytes)) return;
  if (bytes.size() > kMaxMapBytesDecodedAtOnce) {
    DecodeMapBesideTheWindow(std::move(bytes));
    return;
  }
  QImage image;
  if (image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                         static_cast<int>(bytes.size()))) {
    c_.BMP->SetImage(image);
  }
}

// The decoded image comes back to the window's thread as a queued call; the window
// waits for its decoders when it is destroyed, so none outlives it.
void Window::DecodeMapBesideTheWindow(std::string bytes) {
  const int load = map_load_;
  ++map_decodes_pending_;
  map_decoders_.emplace_back([this, load, bytes = std::move(bytes)] {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    QMetaObject::invokeMethod(
        this,
        [this, load, image = std::move(image)] {
          --map_decodes_pending_;
          if (load == map_load_ && !image.isNull()) c_.BMP->SetImage(image);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace ravlen
