#include "route/point_list_file.h"

#include <memory>
#include <string>

#include "platform/env.h"

namespace ravlen {
namespace {

// The point list holds at most this many labels (its positions are 16-bit).
constexpr int kMaxPoints = 32767;

}  // namespace

std::optional<std::string> PointListPath(const std::string& map_file,
                                         const std::string& app_folder) {
  // Both separators count: a map name that another node sets, such as C:\m\../../x,
  // must not lead the file out of the application folder.
  const std::size_t separator = map_file.find_last_of("\\/");
  if (separator == std::string::npos) return std::nullopt;
  std::string path = app_folder;
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path + map_file.substr(separator + 1) + ".pixlist";
}

void SavePointList(const std::string& map_file, const std::string& app_folder,
                   const TextList& points) {
  const std::optional<std::string> path = PointListPath(map_file, app_folder);
  if (!path) return;
  std::string content;
  const int n = points.Count();
  for (int i = 0; i < n; ++i) {
    content += points.At(i);
    content += "\r\n";
  }
  std::unique_ptr<platform::WritableFile> file = platform::Current().CreateFile(*path);
  if (!file) return;
  // A failed write or close leaves the file as the system left it; nothing to report.
  file->Write(content);
  file->Close();
}

bool LoadPointList(const std::string& map_file, const std::string& app_folder,
                   TextList& points) {
  points.Clear();
  const std::optional<std::string> path = PointListPath(map_file, app_folder);
  if (!path) return true;
  platform::Env& env = platform::Current();
  if (!env.FileExists(*path)) return true;
  std::unique_ptr<platform::ReadableFile> file = env.OpenRead(*path);
  if (!file) return false;
  // Fields are taken as they stand, blanks and quotes included, so that every list
  // that SavePointList wrote (labels without commas) reads back unchanged. A file
  // with more fields than the list can hold is read up to the list's limit.
  std::string field;
  while (points.Count() < kMaxPoints && file->ReadField(&field)) points.Append(field);
  return true;
}

}  // namespace ravlen
