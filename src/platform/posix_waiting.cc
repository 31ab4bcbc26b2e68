/*
 * Implements the host side of waiting: an inotify watch on one folder, SIGTERM and SIGINT
 * delivered through a signalfd, one poll over several Waiting entries, a CLOCK_MONOTONIC clock,
 * mkdir -p and the host name. The Host* functions do the system work. MonotonicMs, WaitFor and
 * ReadableNow only forward to the current Env. Both watch objects own their descriptor and close
 * it on destruction; a failed inotify_init1 or signalfd leaves fd() at -1, which WaitFor passes
 * over.
 */
#include "platform/posix_waiting.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"

namespace ravlen::platform {
namespace {

class InotifyFolderWatch final : public FolderWatch {
 public:
  InotifyFolderWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~InotifyFolderWatch() override {
    if (fd_ >= 0) close(fd_);
  }

  bool Watch(const std::string& host_folder) override {
    if (fd_ < 0) return false;
    // Asking again for the folder already watched keeps the watch; once Drain cleared wd_ because
    // the folder went away, the same path is added anew.
    if (host_folder == folder_ && wd_ >= 0) return true;
    // The old watch goes first, so the descriptor only carries events of the folder now named.
    if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
    folder_ = host_folder;
    wd_ = inotify_add_watch(fd_, host_folder.c_str(),
                            IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF);
    return wd_ >= 0;
  }

  const std::string& folder() const override { return folder_; }
  int fd() const override { return fd_; }

  bool Drain() override {
    if (fd_ < 0) return false;
    bool any = false;
    // The alignment lets the first record be read in place; each record's len counts its name with
    // padding, so `at` always lands on the next record.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // The descriptor is non-blocking, so an empty queue ends the loop instead of waiting, and
      // Drain never blocks.
      if (n <= 0) break;
      any = true;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The folder itself went away: watch it again once it is back.
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) wd_ = -1;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return any;
  }

 private:
  int fd_ = -1;
  int wd_ = -1;
  std::string folder_;
};

class SignalfdStopSignals final : public StopSignals {
 public:
  SignalfdStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // The signals must be blocked before the signalfd is made, or they would still end the process
    // instead of waiting to be read from the descriptor.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~SignalfdStopSignals() override {
    if (fd_ >= 0) close(fd_);
  }

  int fd() const override { return fd_; }

  bool Received() override {
    signalfd_siginfo info{};
    // Each read takes exactly one pending signal; with none pending the non-blocking read fails
    // and this is false.
    return fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::int64_t HostMonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 5 s and 250000000 ns give 5250 ms.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::unique_ptr<FolderWatch> NewHostFolderWatch() { return std::make_unique<InotifyFolderWatch>(); }

std::unique_ptr<StopSignals> CatchHostStopSignals() {
  return std::make_unique<SignalfdStopSignals>();
}

void WaitForHost(const std::vector<Waiting*>& waiting, int timeout_ms) {
  std::vector<pollfd> fds;
  for (Waiting* w : waiting) {
    // Flags are cleared first, so skipped entries and a wait that timed out or failed all read as
    // not ready.
    w->readable = w->writable = false;
    if (w->fd < 0) continue;
    fds.push_back(pollfd{w->fd, static_cast<short>(POLLIN | (w->write ? POLLOUT : 0)), 0});
  }
  // A negative timeout_ms waits without limit, as poll does.
  if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
  // The second pass skips negative descriptors exactly as the first did, so fds[i] always belongs
  // to this entry.
  std::size_t i = 0;
  for (Waiting* w : waiting) {
    if (w->fd < 0) continue;
    const short revents = fds[i++].revents;
    // Hang-up and error count as readable so that the caller's next read meets the end or the
    // error instead of waiting on.
    w->readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    w->writable = (revents & POLLOUT) != 0;
  }
}

bool HostReadableNow(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  // A timeout of 0 only looks; it never waits.
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool MakeHostFolders(const std::string& host_folder) {
  if (host_folder.empty()) return false;
  struct stat st;
  // A path that already exists succeeds only when it is a folder; nothing is created then.
  if (stat(host_folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The search starts at 1 so a leading '/' gives no empty first part: "/a/b" makes "/a", then
  // "/a/b" when find returns npos and substr takes the whole path.
  for (std::size_t slash = host_folder.find('/', 1); ; slash = host_folder.find('/', slash + 1)) {
    const std::string part = host_folder.substr(0, slash);
    // EEXIST passes, so existing parents are fine; the final stat decides.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return stat(host_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HostMachineName() {
  char name[256] = {};
  // Passing size - 1 into a zeroed buffer keeps a closing NUL even when the name is cut short; a
  // failure or an empty name gives "localhost".
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::int64_t MonotonicMs() { return Current().MonotonicMs(); }

void WaitFor(const std::vector<Waiting*>& waiting, int timeout_ms) {
  Current().WaitFor(waiting, timeout_ms);
}

bool ReadableNow(int fd) { return Current().ReadableNow(fd); }

}  // namespace ravlen::platform
