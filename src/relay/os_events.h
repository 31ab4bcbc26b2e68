// The few operating-system services the relay needs beyond the platform layer: a
// monotonic clock, a watch on a folder (inotify), the stop signals (signalfd) and a
// wait on several descriptors (poll). Kept here, in one file, so that the rest of the
// relay stays free of system calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravlen::relay {

// Milliseconds on a clock that only moves forward.
std::int64_t MonotonicMs();

// Wakes when a file in one folder is written, created, moved or deleted.
class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches the host folder instead of the one before; false when it cannot be
  // watched (the caller then polls).
  bool Watch(const std::string& host_folder);
  const std::string& folder() const { return folder_; }
  int fd() const { return fd_; }
  // Reads the pending events; true when there were any.
  bool Drain();

 private:
  int fd_ = -1;
  int wd_ = -1;
  std::string folder_;
};

// SIGTERM and SIGINT as a readable descriptor (they no longer end the process).
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  int fd() const { return fd_; }
  bool Received();

 private:
  int fd_ = -1;
};

struct Waiting {
  int fd = -1;
  bool write = false;  // wait for writable too
  bool readable = false;
  bool writable = false;
};

// Waits until one of the descriptors is ready or `timeout_ms` has passed; sets their
// readable / writable flags. Negative descriptors are passed over.
void WaitFor(std::vector<Waiting*> waiting, int timeout_ms);

// Whether a descriptor has data to read right now (no wait).
bool ReadableNow(int fd);

// Creates a host folder and its missing parents; false when it is not there after.
bool MakeHostFolders(const std::string& host_folder);

// This machine's host name.
std::string HostName();

}  // namespace ravlen::relay
