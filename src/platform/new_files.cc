#include "platform/new_files.h"

#include "platform/drive_map.h"

namespace ravlen::platform {

void NewNames::AddListed(std::string_view name) { taken_.insert(FoldCase(name)); }

bool NewNames::Take(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos) {
    return false;
  }
  return taken_.insert(FoldCase(name)).second;
}

std::vector<std::string> MakeNewFiles(
    NewNames& names, const std::vector<Env::NewFileText>& files,
    const std::function<std::unique_ptr<WritableFile>(const std::string& name)>& create) {
  std::vector<std::string> made;
  for (const Env::NewFileText& file : files) {
    if (!names.Take(file.name)) continue;
    std::unique_ptr<WritableFile> out = create(file.name);
    if (!out) continue;
    made.push_back(file.name);
    out->Write(file.text);
    out->Close();
  }
  return made;
}

// Through the Env's own calls, so that an Env that wraps another (FaultEnv) sees each
// step; PosixEnv makes the files with one look at the folder instead.
std::vector<std::string> Env::CreateNewFiles(const std::string& folder,
                                             const std::vector<NewFileText>& files,
                                             NewFileAccess access) {
  std::vector<std::string> listed;
  if (!ListFolder(folder, "*", &listed)) return {};
  NewNames names;
  for (const std::string& name : listed) names.AddListed(name);
  return MakeNewFiles(names, files, [&](const std::string& name) {
    return CreateNewFile(folder + "\\" + name, access);
  });
}

// An Env that cannot tell files by their identity opens none, and one that cannot
// change access changes none.
std::unique_ptr<ReadableFile> Env::OpenReadOf(const std::string&, const FileStamp&) { return nullptr; }

bool Env::TakeAccessOf(const std::string&, const std::string&) { return false; }

}  // namespace ravlen::platform
