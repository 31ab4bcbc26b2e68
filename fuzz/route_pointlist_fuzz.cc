// Point-list files written by other programs: any content must load without crash or
// hang, fit the list's limit, and save and load back unchanged.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/env.h"
#include "route/point_list_file.h"
#include "route/text_list.h"

namespace {

// The application folder is the drive's root, which always exists.
constexpr const char* kApp = "C:\\";
constexpr const char* kMap = "C:\\Maps\\Fuzz.BMP";
constexpr const char* kFile = "C:\\Fuzz.BMP.pixlist";

void Check(bool condition) {
  if (!condition) std::abort();
}

// A private drive folder for this process, so that the fuzzer never touches the real
// one; removed when the process ends.
class PrivateDrives {
 public:
  PrivateDrives() {
    char folder[] = "/tmp/ravlen-fuzz-drives-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    folder_ = folder;
    setenv("RAVLEN_DRIVES", folder, 1);
  }
  ~PrivateDrives() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

void WriteFile(const std::string& content) {
  ravlen::platform::Env& env = ravlen::platform::Current();
  std::unique_ptr<ravlen::platform::WritableFile> file = env.CreateFile(kFile);
  Check(file != nullptr);
  Check(file->Write(content));
  Check(file->Close());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PrivateDrives drives;
  WriteFile(std::string(reinterpret_cast<const char*>(data), size));

  ravlen::VectorList loaded({"stale"});
  ravlen::LoadPointList(kMap, kApp, loaded);
  Check(loaded.Count() <= 32767);
  for (const std::string& label : loaded.items())
    Check(label.find(',') == std::string::npos && label.find('\r') == std::string::npos);

  ravlen::SavePointList(kMap, kApp, loaded);
  ravlen::VectorList again;
  ravlen::LoadPointList(kMap, kApp, again);
  Check(again.items() == loaded.items());
  return 0;
}
