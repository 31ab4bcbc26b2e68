// A fresh drive folder per test, the Data module's folders set to C:\App and
// C:\Temp, a fixed clock, and helpers to write and read files on the host side.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "databank/data.h"
#include "platform/env.h"
#include "platform/fault_env.h"

namespace ravlen::Data::testing {

// FaultEnv whose executable lives in C:\App, so trace logs stay on the test's drives.
class TestEnv : public platform::FaultEnv {
 public:
  TestEnv() : FaultEnv(&platform::DefaultEnv()) {}
  std::string ExecutableFolder() override { return "C:\\App"; }
};

inline platform::LocalTime FixedTime() {
  platform::LocalTime t;
  t.year = 2002;
  t.month = 7;
  t.day = 31;
  t.hour = 14;
  t.minute = 3;
  t.second = 27;
  return t;
}

class DatabankTest : public ::testing::Test {
 protected:
  DatabankTest() {
    env_.SetTime(FixedTime());
    AppFolder = "C:\\App";
    TempFolder = "C:\\Temp";
    DatabankTrace = false;
    MakeFolder("C:\\App");
    MakeFolder("C:\\Temp");
  }
  ~DatabankTest() override {
    DatabankTrace = false;
    AppFolder.clear();
    TempFolder.clear();
  }

  std::string Host(const std::string& windows_path) const { return drives_.Host(windows_path); }

  void MakeFolder(const std::string& windows_path) {
    std::filesystem::create_directories(Host(windows_path));
  }

  void WriteFile(const std::string& windows_path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Host(windows_path)).parent_path());
    std::ofstream out(Host(windows_path), std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // The file's bytes; nullopt when no file stands there.
  std::optional<std::string> ReadFile(const std::string& windows_path) const {
    std::string host = Host(windows_path);
    if (!std::filesystem::is_regular_file(host)) return std::nullopt;
    std::ifstream in(host, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Names of the files in a folder (host side), sorted.
  std::vector<std::string> FilesIn(const std::string& windows_folder) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Host(windows_folder), ignored))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Swap files left in TempFolder.
  std::vector<std::string> Swaps() const {
    std::vector<std::string> swaps;
    for (const std::string& name : FilesIn(TempFolder))
      if (name.rfind("DSP.", 0) == 0) swaps.push_back(name);
    return swaps;
  }

  // Lines of Database_IO.log with the fixed date and time taken off; fails the test
  // when a line has another prefix.
  std::vector<std::string> TraceLines() const {
    std::vector<std::string> lines;
    std::string log = ReadFile("C:\\App\\Database_IO.log").value_or("");
    const std::string prefix = "07-31-2002 14:03:27| ";
    std::size_t pos = 0;
    while (pos < log.size()) {
      std::size_t end = log.find("\r\n", pos);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(pos, end - pos);
      EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
      lines.push_back(line.substr(std::min(prefix.size(), line.size())));
      pos = end + 2;
    }
    return lines;
  }

  void ClearTrace() { std::filesystem::remove(Host("C:\\App\\Database_IO.log")); }

  platform::TempDrives drives_;
  TestEnv env_;
  platform::ScopedEnv scope_{&env_};
};

}  // namespace ravlen::Data::testing
