/*
 * Writes whole files through the platform layer and encodes images as PNG. It also converts paths
 * between Qt's host side and the program's Windows paths.
 */
#include "window/tour_files.h"

#include <QBuffer>
#include <QFile>
#include <memory>

#include "platform/drive_map.h"
#include "platform/env.h"

namespace ravlen {

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  platform::Env& env = platform::Current();
  const std::string part = path + ".part";
  std::unique_ptr<platform::WritableFile> file = env.CreateFile(part);
  if (file == nullptr) return false;
  // Close counts toward success. The handle is released before the part file is renamed over the
  // target or deleted.
  const bool written = file->Write(bytes) && file->Close();
  file.reset();
  if (written && env.Replace(part, path, nullptr)) return true;
  env.DeleteFile(part);
  return false;
}

std::string PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // A failed encode returns empty, never a partial PNG.
  if (!image.save(&buffer, "PNG")) return {};
  return bytes.toStdString();
}

std::string WindowsPathOfHost(const QString& host) {
  const QByteArray bytes = QFile::encodeName(host);
  return platform::DriveMap::FromEnvironment()
      .WindowsOf(std::string_view(bytes.constData(), bytes.size()))
      .Text();
}

QString HostPathOf(const std::string& windows_path) {
  return QFile::decodeName(platform::Current().HostPath(windows_path).c_str());
}

std::string FolderOf(const std::string& windows_path) {
  const std::size_t separator = windows_path.find_last_of("\\/");
  if (separator == std::string::npos) return {};
  // A drive's root keeps its separator: "C:" alone is the current folder of drive C:.
  const bool root = separator == 2 && windows_path[1] == ':';
  // "C:\map.bmp" gives "C:\", while "C:\maps\a.bmp" gives "C:\maps".
  return windows_path.substr(0, root ? separator + 1 : separator);
}

}  // namespace ravlen
