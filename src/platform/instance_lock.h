// One running instance of a program per name: an exclusive lock on a small file of the
// program's own, held for as long as the object lives and let go by the system when
// the process ends in any way (a kill included), so that another process can tell
// whether the instance runs (InstanceRuns) without any record of process ids.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace ravlen::platform {

class InstanceLock {
 public:
  enum class Outcome { kHeld, kHeldElsewhere, kUnusable };
  // Creates the file at `path` (a Windows path) when nothing bears the name, and locks
  // it. kHeldElsewhere: another process holds the lock. kUnusable: the name bears
  // something else (a link, a folder, another user's file) or the lock cannot be had;
  // the file is then neither followed nor changed.
  static std::unique_ptr<InstanceLock> Acquire(const std::string& path, Outcome* outcome);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// Whether a process holds the instance lock at `path` now; nothing when there is no own
// lock file there (an instance never ran, or its name bears something else).
std::optional<bool> InstanceRuns(const std::string& path);

}  // namespace ravlen::platform
