// A fresh drive folder per test, a FaultEnv over the real environment (fixed clock,
// scripted random numbers, injectable file faults), and the module state of Data, File
// and IO set to known folders: the application folder C:\App and the work folder
// C:\TEMP, both existing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/io.h"
#include "platform/env.h"
#include "platform/fault_env.h"

namespace ravlen::testing {

inline constexpr char kCrLf[] = "\r\n";

// 07-31-2002 14:05:09, the clock of every queue test.
inline platform::LocalTime FixedTime() {
  platform::LocalTime t;
  t.year = 2002;
  t.month = 7;
  t.day = 31;
  t.hour = 14;
  t.minute = 5;
  t.second = 9;
  return t;
}

inline const std::string kHeader = "--- Entry by DAV Default on 07-31-2002 14:05:09";

// The bytes an entry with this text has in a queue file.
inline std::string EntryBytes(const std::string& text) { return kHeader + kCrLf + text + kCrLf; }

// How often each of a run of numbered entries was delivered.
struct Deliveries {
  int once = 0, lost = 0, doubled = 0;
};
inline Deliveries CountDeliveries(const std::vector<int>& times_delivered) {
  Deliveries d;
  for (int count : times_delivered) {
    d.once += count == 1;
    d.lost += count == 0;
    d.doubled += count > 1;
  }
  return d;
}

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() : fault_(&platform::DefaultEnv()), scoped_(&fault_) {
    fault_.SetTime(FixedTime());
    // Each test in a minute of its own on the monotonic clock, so that what tests
    // before it in the same process said counts against no quota of its (the problem
    // reports allow a few lines per kind and minute).
    static std::int64_t minutes = 0;
    fault_.AdvanceMonotonic(++minutes * 60'000);
    Data::AppFolder = "C:\\App";
    Data::TempFolder = "C:\\TEMP";
    Data::DatabankTrace = false;
    File::QueueTempFolder = "C:\\TEMP";
    File::QueueTrace = false;
    IO::LastSource.clear();
    std::filesystem::create_directories(Host("C:\\App"));
    std::filesystem::create_directories(Host("C:\\TEMP"));
  }

  std::string Host(const std::string& windows_path) const { return drives_.Host(windows_path); }

  void WriteFile(const std::string& windows_path, const std::string& content) const {
    drives_.WriteFile(windows_path, content);
  }
  std::string ReadFile(const std::string& windows_path) const { return drives_.ReadFile(windows_path); }
  bool Exists(const std::string& windows_path) const { return drives_.Exists(windows_path); }

  // The names of the files in a folder, sorted.
  std::vector<std::string> FilesIn(const std::string& windows_folder) const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Host(windows_folder), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::TempDrives drives_;
  platform::FaultEnv fault_;
  platform::ScopedEnv scoped_;
};

}  // namespace ravlen::testing
