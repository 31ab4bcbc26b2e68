// Points brought in from a file: "Import points..." on the right click of the point
// list reads a CSV file (point_import.h) and adds its points as mouse adds do. The
// file dialog starts in the folder where tours are saved.
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

#include "databank/data.h"
#include "messaging/announcements.h"
#include "platform/env.h"
#include "window/fading_notice.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/text.h"
#include "window/tour_files.h"
#include "window/window.h"

namespace ravlen {
namespace {

// The whole file, or why it is refused unread.
QString ReadImportFile(const std::string& path, std::string* bytes) {
  platform::Env& env = platform::Current();
  // Integer division means a limit of 5 MB (5 × 1024 × 1024 bytes) reads "larger than 5 MB".
  const QString too_large =
      QStringLiteral("it is larger than %1 MB").arg(kMaxImportBytes / (1024 * 1024));
  const std::optional<platform::FileStamp> stamp = env.Stamp(path);
  // A file known to be too large is refused without being opened. When there is no stamp, the read
  // below decides.
  if (stamp && stamp->size > kMaxImportBytes) return too_large;
  // Read once, without blocking, only from a regular file of at most the limit.
  if (env.ReadSmallFile(path, static_cast<std::size_t>(kMaxImportBytes), bytes)) return QString();
  // A failed read is blamed on size only if the file is now longer than the limit, as when it grew
  // after it was stamped.
  return env.FileLength(path) > kMaxImportBytes ? too_large
                                                : QStringLiteral("it cannot be read as a file");
}

QString ImportNotice(const std::string& path, const PointImport& import) {
  const QString file = FromText(path);
  if (!import.refused_whole.isEmpty()) {
    return QStringLiteral("No points were imported from %1: %2.").arg(file, import.refused_whole);
  }
  const int count = static_cast<int>(import.points.size());
  // The plural form uses two chained arg calls, so 3 points from a.csv give "3 points were
  // imported from a.csv."
  QString notice = count == 1 ? QStringLiteral("1 point was imported from %1.").arg(file)
                              : QStringLiteral("%1 points were imported from %2.").arg(count).arg(file);
  if (import.refused > 0) {
    QString reason = import.first_refused_reason;
    if (!reason.endsWith(u'.')) reason += u'.';
    notice += QStringLiteral("\n%1 %2 not imported; the first, line %3 (%4): %5")
                  .arg(import.refused)
                  .arg(import.refused == 1 ? QStringLiteral("row was") : QStringLiteral("rows were"))
                  .arg(import.first_refused_line)
                  .arg(import.first_refused_text, reason);
  }
  return notice;
}

}  // namespace

// The CSV is checked against the loaded map's rectangle, or against an empty QRect when no image
// is shown.
PointImport Window::ImportPoints(const std::string& path) {
  PointImport import;
  std::string bytes;
  import.refused_whole = ReadImportFile(path, &bytes);
  if (import.refused_whole.isEmpty()) {
    const QImage& map = c_.BMP->Image();
    import = ReadPointCsv(bytes, map.isNull() ? QRect() : map.rect());
  }
  // Going over the cap refuses the whole file, so a list is never left half imported.
  if (import.refused_whole.isEmpty() &&
      c_.PointList->Count() + import.points.size() > static_cast<std::size_t>(kMaxImportPoints)) {
    import = PointImport();
    import.refused_whole = QStringLiteral("the point list would hold more than %1 points")
                               .arg(kMaxImportPoints);
  }
  // Each point is announced as a separate ADD, just as a mouse add would be.
  for (const ImportedPoint& point : import.points) {
    const std::string label = Declarations::MakeLabel(point.at.X, point.at.Y, point.name);
    c_.PointList->Append(label);
    Announce(IO::kAnnounceAdd, label);
  }
  // The search is told, and the list saved, only when points were added. The save writes only if
  // the list belongs to the map named in the box.
  if (!import.points.empty()) {
    NoteMouseEdit(search_, *c_.PointList);
    SaveEditedPointList();
  }
  // The notice is shown for refusals too, so an import always tells the user its outcome.
  c_.MapNotice->Show(ImportNotice(path, import));
  return import;
}

void Window::ImportPointsWithDialog() {
  const std::string folder = Data::Query(Declarations::ConfigPath, kTourFolderKey);
  const QString host = QFileDialog::getOpenFileName(
      this, QStringLiteral("Import points"), folder.empty() ? QDir::homePath() : HostPathOf(folder),
      QStringLiteral("CSV lists (*.csv *.CSV);;All files (*)"));
  // A cancelled dialog returns an empty name and nothing is imported. The host path is converted
  // back to the form the program keeps paths in.
  if (!host.isEmpty()) ImportPoints(WindowsPathOfHost(host));
}

}  // namespace ravlen
