#include "relay/own_files.h"

namespace ravlen::relay {

bool WriteOwnFile(const std::string& path, std::string_view bytes, bool sync,
                  platform::NewFileAccess access) {
  platform::Env& env = platform::Current();
  if (env.InspectOwn(path, nullptr) != platform::OwnFile::kMissing) env.DeleteFile(path);
  std::unique_ptr<platform::WritableFile> file = env.CreateNewFile(path, access);
  if (!file) return false;
  file->ReleaseHandle();
  bool written = bytes.empty() || file->Write(bytes);
  if (sync) written = file->Sync() && written;
  return file->Close() && written;
}

bool ReadOwnFile(const std::string& path, std::size_t max_bytes, std::string* bytes) {
  return platform::Current().ReadOwnSmallFile(path, max_bytes, bytes);
}

bool ReadRecordFile(const std::string& what, const std::string& path, std::size_t max_bytes,
                    std::string* bytes, std::string* problem) {
  bytes->clear();
  switch (platform::Current().InspectOwn(path, nullptr)) {
    case platform::OwnFile::kMissing:
      return true;
    case platform::OwnFile::kForeign:
      *problem = what + " " + path + " is no file of the relay's own: it is replaced";
      return false;
    case platform::OwnFile::kOwn:
      break;
  }
  if (ReadOwnFile(path, max_bytes, bytes)) return true;
  *problem = SetAside(what, path, ".damaged", "cannot be read whole");
  return false;
}

std::string SetAside(const std::string& what, const std::string& path, const std::string& suffix,
                     const std::string& why) {
  const std::string aside = path + suffix;
  const bool moved = platform::Current().Replace(path, aside, nullptr);
  return what + " " + path + " " + why + ": " + (moved ? "set aside as " + aside : "it is replaced");
}

std::unique_ptr<platform::WritableFile> AppendOwn(const std::string& path) {
  platform::Env& env = platform::Current();
  std::unique_ptr<platform::WritableFile> file = env.AppendOwnFile(path);
  if (!file && env.InspectOwn(path, nullptr) == platform::OwnFile::kMissing) {
    file = env.CreateNewFile(path);
  }
  if (file) file->ReleaseHandle();
  return file;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace ravlen::relay
