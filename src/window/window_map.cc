// The map file name box and the loading of a map with its point list.
#include <QImage>
#include <QLineEdit>

#include "databank/data.h"
#include "messaging/announcements.h"
#include "messaging/io.h"
#include "platform/env.h"
#include "route/point_list_file.h"
#include "window/map_loader.h"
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
  if (announce) Announce(IO::kAnnounceLoad, name);
  // The list that the search may have reordered is written; the one loaded is its file.
  adopted_unsaved_ = false;
  // A stored list that could not be read is not shown, so edits must not save over it.
  const bool listed = LoadPointList(name, Data::AppFolder, *c_.PointList);
  NoteListEdit(search_);
  if (listed) {
    loaded_map_ = name;
  } else {
    loaded_map_.reset();
  }
  // Told once the list is known: the notice says whose list it now is.
  EndMapImageLoad(name);
}

// Any format Qt reads (BMP, PNG, JPEG, GIF, ...). A file that cannot be read leaves
// the old image; an empty name removes it. The map keeps its place. A file of at most
// kMaxMapBytesDecodedAtOnce is read once, without blocking and only when it is a regular
// file (a pipe or device at that name, swapped in at any moment, never blocks the
// window), and decoded from memory at once. A larger one (up to kMaxMapFileBytes) is
// opened, read and decoded beside the window's thread, and appears when ready.
void Window::LoadMapImage(const std::string& name) {
  ++map_load_;
  if (name.empty()) {
    c_.BMP->SetImage(QImage());
    return;
  }
  platform::Env& env = platform::Current();
  const std::optional<platform::FileStamp> stamp = env.Stamp(name);
  if (stamp && stamp->size > static_cast<std::int64_t>(kMaxMapBytesDecodedAtOnce)) {
    LoadMapBesideTheWindow(name);
    return;
  }
  std::string bytes;
  if (!env.ReadSmallFile(name, kMaxMapBytesDecodedAtOnce, &bytes)) {
    // Grown past the size read at once since it was looked at.
    if (env.FileLength(name) > static_cast<std::int64_t>(kMaxMapBytesDecodedAtOnce)) {
      LoadMapBesideTheWindow(name);
    }
    return;
  }
  QImage image;
  if (image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                         static_cast<int>(bytes.size()))) {
    c_.BMP->SetImage(image);
  }
}

// The image comes back to the window's thread as a queued call; the window ends the
// loader (joining its worker) when it is destroyed, so nothing outlives it.
void Window::LoadMapBesideTheWindow(const std::string& name) {
  const std::string host = platform::Current().HostPath(name);
  if (host.empty()) return;
  if (!map_loader_) {
    map_loader_ = std::make_unique<MapLoader>(kMaxMapFileBytes, [this](int load, QImage image) {
      // Converted here, not on the window's thread, to the form the view paints.
      if (!image.isNull()) {
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
      }
      QMetaObject::invokeMethod(
          this,
          [this, load, image = std::move(image)] {
            --map_decodes_pending_;
            if (load == map_decoding_load_) map_decoding_load_ = 0;
            if (load != map_load_) return;
            if (!image.isNull()) {
              c_.BMP->SetImage(image);
            } else {
              EndMapImageLoad(loading_map_);  // tells the user, as for a small map
            }
          },
          Qt::QueuedConnection);
    });
  }
  ++map_decodes_pending_;
  map_decoding_load_ = map_load_;
  map_loader_->Load(map_load_, host);
}

}  // namespace ravlen
