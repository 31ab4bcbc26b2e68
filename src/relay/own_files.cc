#include "relay/own_files.h"

namespace ravlen::relay {

bool WriteOwnFile(const std::string& path, std::string_view bytes, bool sync) {
  platform::Env& env = platform::Current();
  if (env.InspectOwn(path, nullptr) != platform::OwnFile::kMissing) env.DeleteFile(path);
  std::unique_ptr<platform::WritableFile> file = env.CreateNewFile(path);
  if (!file) return false;
  file->ReleaseHandle();
  bool written = bytes.empty() || file->Write(bytes);
  if (sync) written = file->Sync() && written;
  return file->Close() && written;
}

bool ReadOwnFile(const std::string& path, std::size_t max_bytes, std::string* bytes) {
  return platform::Current().ReadOwnSmallFile(path, max_bytes, bytes);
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

}  // namespace ravlen::relay
