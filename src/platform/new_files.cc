#include "platform/new_files.h"

#include <memory>

#include "platform/drive_map.h"
#include "platform/env.h"

namespace ravlen::platform {

void NewNames::AddListed(std::string_view name) { taken_.insert(FoldCase(name)); }

bool NewNames::Take(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos) {
    return false;
  }
  return taken_.insert(FoldCase(name)).second;
}

// Through the Env's own calls, so that an Env that wraps another (FaultEnv) sees each
// step; PosixEnv makes the files with one look at the folder instead.
std::vector<std::string> Env::CreateNewFiles(const std::string& folder,
                                             const std::vector<NewFileText>& files,
                                             NewFileAccess access) {
  std::vector<std::string> made;
  std::vector<std::string> listed;
  if (!ListFolder(folder, "*", &listed)) return made;
  NewNames names;
  for (const std::string& name : listed) names.AddListed(name);
  for (const NewFileText& file : files) {
    if (!names.Take(file.name)) continue;
    std::unique_ptr<WritableFile> out = CreateNewFile(folder + "\\" + file.name, access);
    if (!out) continue;
    made.push_back(file.name);  // there, even when its text could not be written
    out->Write(file.text);
    out->Close();
  }
  return made;
}

}  // namespace ravlen::platform
