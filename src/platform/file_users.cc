// Who has a file open: the lease that tells, and the open files that /proc lists.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/posix_files.h"

namespace ravlen::platform {

std::optional<bool> OpenInSomeProcess(const struct stat& file, int skip_own_fd) {
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  const std::string skipped = skip_own_fd >= 0 ? std::to_string(skip_own_fd) : std::string();
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  bool found = false, blind = false;
  while (dirent* process = readdir(processes)) {
    if (found || process->d_name[0] < '0' || process->d_name[0] > '9') continue;
    const std::string folder = std::string("/proc/") + process->d_name + "/fd/";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) {
      blind = blind || errno == EACCES;
      continue;
    }
    while (dirent* entry = readdir(fds)) {
      struct stat st;
      if (folder == own && entry->d_name == skipped) continue;
      if (entry->d_name[0] != '.' && stat((folder + entry->d_name).c_str(), &st) == 0 &&
          st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(processes);
  if (found) return true;
  if (blind) return std::nullopt;
  return false;
}

std::optional<bool> HostFileOpenInSomeProcess(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return std::nullopt;
  return OpenInSomeProcess(st, -1);
}

std::optional<bool> HostFileInUse(const std::string& host, Takes takes) {
  FileDescriptor fd(
      open(host.c_str(), O_RDONLY | FlagsFor(takes) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !Taken(st, takes)) return std::nullopt;
  // A write lease is granted only while no other open file refers to the file. Should
  // another program open the file in the moment the lease is held, the kernel tells the
  // holder with a signal: SIGURG, which the process ignores unless it asked for it.
  fcntl(fd.get(), F_SETSIG, SIGURG);
  if (fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN || errno == EBUSY) return true;
  fd.Reset();
  return OpenInSomeProcess(st, -1);  // a file system without leases
}

}  // namespace ravlen::platform
