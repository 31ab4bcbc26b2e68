// Who has a file open: the lease that tells, and the open files that /proc lists.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix_files.h"

namespace ravlen::platform {

namespace {

// Whether the descriptor `fd` (a name in /proc/<pid>/fd/ of `folder`) is open for
// writing, from its fdinfo; a descriptor that cannot be told counts as written.
bool OpenForWriting(const std::string& folder, const char* fd) {
  std::string info = folder.substr(0, folder.size() - 3) + "fdinfo/" + fd;
  std::string text;
  if (!ReadSmallHostFile(info, 4096, &text)) return true;
  const std::size_t flags = text.find("flags:");
  if (flags == std::string::npos) return true;
  const unsigned long value = std::strtoul(text.c_str() + flags + 6, nullptr, 8);
  return (value & O_ACCMODE) != O_RDONLY;
}

}  // namespace

std::optional<bool> OpenInSomeProcess(const struct stat& file, int skip_own_fd,
                                      bool writers_only) {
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
          st.st_dev == file.st_dev && st.st_ino == file.st_ino &&
          (!writers_only || OpenForWriting(folder, entry->d_name))) {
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

std::optional<bool> HostFileWrittenTo(const std::string& host) {
  FileDescriptor fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A read lease is granted only while no open file refers to the file for writing;
  // readers (also our own descriptor here) do not stand in its way. A writer opening
  // the file in the moment it is held signals us (SIGURG, ignored) and goes on once the
  // lease is let go, at once.
  fcntl(fd.get(), F_SETSIG, SIGURG);
  if (fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
    fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN || errno == EBUSY) return true;
  fd.Reset();
  // Another user's file (no lease without the capability), or a file system without
  // leases: the open files that /proc shows.
  return OpenInSomeProcess(st, -1, /*writers_only=*/true);
}

}  // namespace ravlen::platform
