// Waiting on the outside world: a wait on several descriptors (a socket, a folder
// watch, the stop signals), a watch on one folder, SIGTERM and SIGINT as a descriptor,
// and a clock that only moves forward. A program loop (the relay's) is built from
// these; Env hands them out (env.h), so that tests reach them as they reach files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravlen::platform {

// Wakes when a file in one folder is written, created, moved or deleted.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // Watches the host folder instead of the one before ("" watches none); false when it
  // cannot be watched (the caller then polls). folder() is "" unless a watch is held.
  virtual bool Watch(const std::string& host_folder) = 0;
  virtual const std::string& folder() const = 0;
  // The descriptor that turns readable when something happened; -1 when there is none.
  virtual int fd() const = 0;
  // Reads the pending events; true when there were any. Once the folder itself went
  // away, the next Watch of it watches it again.
  virtual bool Drain() = 0;
};

// SIGTERM and SIGINT as a readable descriptor: while the object lives they no longer
// end the process.
class StopSignals {
 public:
  virtual ~StopSignals() = default;
  virtual int fd() const = 0;
  // Takes one pending signal; true when there was one.
  virtual bool Received() = 0;
};

// One descriptor of a wait (Env::WaitFor).
struct Waiting {
  int fd = -1;
  bool write = false;  // wait for writable too
  bool readable = false;  // set by the wait: readable, hung up or in error
  bool writable = false;
};

// The current Env's (env.h): milliseconds on a clock that only moves forward.
std::int64_t MonotonicMs();
// The current Env's: waits until one of the descriptors is ready or `timeout_ms` has
// passed, and sets their readable / writable flags. Negative descriptors are passed over.
void WaitFor(const std::vector<Waiting*>& waiting, int timeout_ms);
// The current Env's: whether a descriptor has data to read right now (no wait).
bool ReadableNow(int fd);

}  // namespace ravlen::platform
