/*
 * Acquire makes the lock file's folder, creates the file if needed, and takes a non-blocking
 * exclusive flock that lasts until the destructor closes the descriptor. OpenOwn accepts only a
 * regular file owned by the effective user, reached without following a last link. InstanceRuns
 * opens the same file without creating it and tries a shared flock, which closing the probe's
 * descriptor drops again.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"

namespace ravlen::platform {

namespace {

// The own regular file at the host path, opened without following a link; -1 otherwise.
int OpenOwn(const std::string& host, bool create) {
  const int fd = open(host.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0),
                      0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& path, Outcome* outcome) {
  Env& env = Current();
  const std::string host = env.HostPath(path);
  // Without a separator find_last_of gives npos, so the whole path comes back and no folder is
  // made; "C:\run\a.lock" gives "C:\run".
  const std::string folder = path.substr(0, path.find_last_of("\\/"));
  if (folder != path) env.MakeFolders(folder);
  const int fd = OpenOwn(host, /*create=*/true);
  if (fd < 0) {
    *outcome = Outcome::kUnusable;
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *outcome = errno == EWOULDBLOCK ? Outcome::kHeldElsewhere : Outcome::kUnusable;
    close(fd);
    return nullptr;
  }
  *outcome = Outcome::kHeld;
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() { close(fd_); }

std::optional<bool> InstanceRuns(const std::string& path) {
  const int fd = OpenOwn(Current().HostPath(path), /*create=*/false);
  if (fd < 0) return std::nullopt;
  const bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
  const bool held = !free && errno == EWOULDBLOCK;
  close(fd);
  // Any failure other than EWOULDBLOCK gives nothing.
  if (!free && !held) return std::nullopt;
  return held;
}

}  // namespace ravlen::platform
