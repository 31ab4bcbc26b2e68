// Resolves the input as a Windows path and checks what resolution promises: clean
// parts, a stable text form, and a host mapping that maps back. The input's first
// line, as a pattern, is matched against the rest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/drive_map.h"
#include "platform/wildcard.h"

using ravlen::platform::DriveMap;
using ravlen::platform::MatchesPattern;
using ravlen::platform::MatchesPatterns;
using ravlen::platform::ParseWindowsPath;
using ravlen::platform::WindowsPath;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckPath(std::string_view text) {
  const WindowsPath current{'D', {"Work", "Sub"}};
  std::optional<WindowsPath> path = ParseWindowsPath(text, current);
  if (!path) return;
  Check(path->drive >= 'A' && path->drive <= 'Z');
  for (const std::string& part : path->parts) {
    Check(!part.empty() && part != "." && part != "..");
    Check(part.find('\\') == std::string::npos && part.find('/') == std::string::npos);
  }
  std::optional<WindowsPath> again = ParseWindowsPath(path->Text(), WindowsPath{'Q', {"x"}});
  Check(again && *again == *path);
  // Z:\drives\c\x and C:\x are one host file; the mapping back gives the drive.
  const DriveMap map("/drives");
  if (path->drive != 'Z' || path->parts.empty() || path->parts[0] != "drives") {
    Check(map.WindowsOf(map.HostOf(*path)) == *path);
  }
}

void CheckPatterns(std::string_view data) {
  size_t newline = data.find('\n');
  if (newline == std::string_view::npos) return;
  std::string_view patterns = data.substr(0, newline), name = data.substr(newline + 1);
  MatchesPatterns(name, patterns);
  Check(MatchesPattern(name, "*"));
  if (name.find_first_of("*?") == std::string_view::npos) Check(MatchesPattern(name, name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckPath(text);
  CheckPatterns(text);
  return 0;
}
