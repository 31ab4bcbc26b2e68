// Opening a map without typing its name: a right click on "Load BitMaP" offers
// "Open map..." (a file dialog of the image formats Qt reads, starting in the folder of
// the map named now) and "Recent maps" (the last kRecentMaps maps that loaded, kept in
// the configuration databank as RecentMap1, the newest, to RecentMap8); an image file
// dropped on the window opens too. Each puts the name into BMPfile and presses
// "Load BitMaP", so it is announced and its point list loaded exactly as then. A map
// that cannot be loaded is told in a notice over the map that fades by itself.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>

#include "databank/data.h"
#include "route/point_list_file.h"
#include "window/fading_notice.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/remote_commands.h"
#include "window/text.h"
#include "window/tour_files.h"
#include "window/window.h"

namespace ravlen {
namespace {

std::string RecentMapKey(int n) { return "RecentMap" + std::to_string(n); }

// The values of RecentMap1 to RecentMap8 as stored, empty ones included.
std::vector<std::string> StoredRecentMaps() {
  std::vector<std::string> stored;
  for (int n = 1; n <= kRecentMaps; ++n)
    stored.push_back(Data::Query(Declarations::ConfigPath, RecentMapKey(n)));
  return stored;
}

// "Images (*.bmp *.BMP *.png *.PNG ...)": names on Linux compare with their case.
QString ImageFilter() {
  QStringList patterns;
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    const QString suffix = QString::fromLatin1(format);
    patterns << QStringLiteral("*.") + suffix.toLower() << QStringLiteral("*.") + suffix.toUpper();
  }
  patterns.removeDuplicates();
  return QStringLiteral("Images (%1);;All files (*)").arg(patterns.join(QLatin1Char(' ')));
}

}  // namespace

void Window::CreateMapMenu() {
  c_.LoadBMP->setContextMenuPolicy(Qt::CustomContextMenu);
  c_.LoadBMPMenu = new QMenu(c_.LoadBMP);
  connect(c_.LoadBMP, &QWidget::customContextMenuRequested, this, &Window::LoadBMPContextMenu);
  QAction* open = c_.LoadBMPMenu->addAction(QStringLiteral("Open map..."));
  connect(open, &QAction::triggered, this, &Window::OpenMapWithDialog);
  c_.RecentMapsMenu = c_.LoadBMPMenu->addMenu(QStringLiteral("Recent maps"));
  connect(c_.RecentMapsMenu, &QMenu::triggered, this,
          [this](QAction* choice) { OpenMap(ToText(choice->data().toString())); });
  c_.MapNotice = new FadingNotice(c_.Locs->Surface());
  connect(c_.BMP, &Picture::ImageSet, this, &Window::MapImageSet);
  setAcceptDrops(true);
}

void Window::LoadBMPContextMenu(const QPoint& at) {
  UpdateLoadBMPMenu();
  c_.LoadBMPMenu->popup(c_.LoadBMP->mapToGlobal(at));
}

void Window::UpdateLoadBMPMenu() {
  c_.RecentMapsMenu->clear();
  for (const std::string& map : RecentMaps()) {
    QAction* entry = c_.RecentMapsMenu->addAction(FromText(map));
    entry->setData(FromText(map));
  }
  c_.RecentMapsMenu->setEnabled(!c_.RecentMapsMenu->isEmpty());
}

std::vector<std::string> Window::RecentMaps() const {
  std::vector<std::string> maps = StoredRecentMaps();
  std::erase(maps, std::string());
  return maps;
}

void Window::OpenMap(const std::string& name) {
  c_.BMPfile->setText(FromText(name));
  LoadBMPClick();
}

void Window::OpenMapWithDialog() {
  std::string folder = FolderOf(ToText(c_.BMPfile->text()));
  if (folder.empty()) folder = Data::AppFolder;
  const QString host = QFileDialog::getOpenFileName(this, QStringLiteral("Open map"),
                                                    HostPathOf(folder), ImageFilter());
  if (!host.isEmpty()) OpenMap(WindowsPathOfHost(host));
}

void Window::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  if (data->hasUrls() && data->urls().size() == 1 && data->urls().front().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void Window::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  if (!data->hasUrls() || data->urls().size() != 1 || !data->urls().front().isLocalFile()) return;
  event->acceptProposedAction();
  OpenMap(WindowsPathOfHost(data->urls().front().toLocalFile()));
}

void Window::BeginMapImageLoad(const std::string& name) {
  loading_map_ = name;
  loading_image_set_ = false;
}

// An image that is decoded beside the window's thread is set later; it is shown (and
// remembered then) only when no later load came first. A decoding of an earlier load
// says nothing of this one.
void Window::EndMapImageLoad(const std::string& name) {
  if (loading_image_set_ || name.empty() || map_decoding_load_ == map_load_) return;
  c_.MapNotice->Show(QStringLiteral("The map could not be loaded: %1\n"
                                    "No image file of a known format is found at this name.\n")
                         .arg(FromText(name)) +
                     ListOwnerNotice(name));
}

// The old image stays in view, but the point list is the one of the name that failed:
// the user who goes on clicking must know where the points go.
QString Window::ListOwnerNotice(const std::string& name) const {
  const QString view = c_.BMP->Image().isNull() ? QString()
                                                : QStringLiteral(" The old map stays in view.");
  if (!loaded_map_ || !SameMapName(*loaded_map_, name)) {
    return QStringLiteral("The point list now belongs to this name, but its stored points "
                          "could not be read: points placed now are not saved.") + view;
  }
  if (!PointListPath(name, Data::AppFolder)) {
    return QStringLiteral("The point list now belongs to this name, which has no folder: "
                          "points placed now are not saved.") + view;
  }
  const int count = c_.PointList->Count();
  return QStringLiteral("The point list now belongs to this name (%1 %2): points placed now "
                        "are saved with it.")
             .arg(count)
             .arg(count == 1 ? QStringLiteral("point") : QStringLiteral("points")) + view;
}

void Window::MapImageSet() {
  loading_image_set_ = true;
  if (c_.BMP->Image().isNull() || loading_map_.empty()) return;
  c_.MapNotice->hide();
  RememberRecentMap(loading_map_);
}

void Window::RememberRecentMap(const std::string& name) {
  const std::vector<std::string> stored = StoredRecentMaps();
  std::vector<std::string> maps = {name};
  for (const std::string& map : stored) {
    if (!map.empty() && !SameMapName(map, name) && maps.size() < kRecentMaps) maps.push_back(map);
  }
  maps.resize(kRecentMaps);
  for (int n = 1; n <= kRecentMaps; ++n) {
    if (stored[n - 1] != maps[n - 1]) Data::Set(Declarations::ConfigPath, RecentMapKey(n), maps[n - 1]);
  }
}

}  // namespace ravlen
