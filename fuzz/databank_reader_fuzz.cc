// Fuzzes the databank reader: arbitrary bytes become the content of a databank, which
// Query and QueryByLineNumber then read. The first input byte picks a line number,
// and the text up to the first "=" (at most 16 bytes) is also asked for as a key.
// A Query that meets an empty value rewrites the file, so the rewrite runs too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "databank/data.h"
#include "databank/serials.h"
#include "platform/env.h"
#include "platform/fault_env.h"

namespace {

const char kDb[] = "C:\\Data\\Fuzz.db";

void SetUpOnce() {
  static ravlen::platform::TempDrives* drives = nullptr;
  if (drives != nullptr) return;
  drives = new ravlen::platform::TempDrives;  // kept for the whole run
  std::filesystem::create_directories(drives->Host("C:\\Data"));
  std::filesystem::create_directories(drives->Host("C:\\Temp"));
  ravlen::Data::AppFolder = "C:\\Data";
  ravlen::Data::TempFolder = "C:\\Temp";
}

bool Trimmed(const std::string& text) {
  return text.empty() || (text.front() != ' ' && text.back() != ' ');
}

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpOnce();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    auto file = ravlen::platform::Current().CreateFile(kDb);
    if (!file) return 0;
    file->Write(bytes);
    file->Close();
  }
  std::string key = bytes.substr(0, std::min<std::size_t>(bytes.find('='), 16));
  for (const std::string& k : {key, std::string("k"), std::string()}) {
    std::string value = ravlen::Data::Query(kDb, k);
    Require(Trimmed(value));
  }
  int picked = size > 0 ? data[0] % 64 : 1;
  for (std::int32_t line : {picked, 1, 2, 0, -1, 2147483647}) {
    ravlen::Data::PropertyPair pair = ravlen::Data::QueryByLineNumber(kDb, line);
    Require(Trimmed(pair.Key) && Trimmed(pair.Value));
    Require(pair.Key.find('=') == std::string::npos);
    if (line <= 0) Require(pair.Key.empty() && pair.Value.empty());
  }
  // Nothing of a rewrite may stay behind in the work folder.
  std::vector<std::string> swaps;
  ravlen::platform::Current().ListFolder("C:\\Temp", "DSP.*", &swaps);
  Require(swaps.empty());
  return 0;
}
