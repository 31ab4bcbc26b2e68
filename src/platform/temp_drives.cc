/*
 * Provides a throwaway drive root for tests. Construction makes a unique temporary folder, points
 * RAVLEN_DRIVES at it and remembers any earlier value; destruction restores or unsets the variable
 * and removes the folder with all it holds. The helpers turn a Windows path into a host path under
 * that root through DriveMap, then write, read, test or create there.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/drive_map.h"
#include "platform/fault_env.h"

namespace ravlen::platform {

TempDrives::TempDrives() {
  const char* previous = std::getenv("RAVLEN_DRIVES");
  had_previous_ = previous != nullptr;
  if (had_previous_) previous_ = previous;
  std::error_code error;
  // mkdtemp replaces the XXXXXX in place, so pattern names the made folder afterwards.
  std::string pattern = (std::filesystem::temp_directory_path(error) / "ravlen-drives-XXXXXX").string();
  // Used when the system's temporary folder cannot be determined.
  if (error) pattern = "/tmp/ravlen-drives-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("TempDrives: cannot make " + pattern);
  root_ = NormalizeHostPath(pattern);
  setenv("RAVLEN_DRIVES", root_.c_str(), 1);
}

TempDrives::~TempDrives() {
  if (had_previous_) {
    setenv("RAVLEN_DRIVES", previous_.c_str(), 1);
  } else {
    unsetenv("RAVLEN_DRIVES");
  }
  std::error_code ignored;
  // Errors are ignored so that the destructor does not throw.
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDrives::Host(const std::string& windows_path) const {
  // A path that does not parse gives an empty host path.
  std::optional<WindowsPath> path = ParseWindowsPath(windows_path, WindowsPath{'C', {}});
  return path ? DriveMap(root_).HostOf(*path) : std::string();
}

void TempDrives::WriteFile(const std::string& windows_path, const std::string& content) const {
  const std::filesystem::path host = Host(windows_path);
  // Missing folders are made first, so a file can be written into a folder the test never created.
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
}

std::string TempDrives::ReadFile(const std::string& windows_path) const {
  std::ifstream in(Host(windows_path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDrives::Exists(const std::string& windows_path) const {
  return std::filesystem::exists(Host(windows_path));
}

void TempDrives::MakeFolder(const std::string& windows_path) const {
  std::filesystem::create_directories(Host(windows_path));
}

}  // namespace ravlen::platform
