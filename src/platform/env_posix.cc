// The real Env: Windows paths mapped onto the drive folder (drive_map.h), files
// shared as Windows shares them (posix_files.h, file_moves.h).
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/file_moves.h"
#include "platform/new_files.h"
#include "platform/posix_files.h"
#include "platform/posix_waiting.h"
#include "platform/process_start.h"
#include "platform/random_generator.h"
#include "platform/wildcard.h"

namespace ravlen::platform {
namespace {

std::string HostCurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
}

// When the path holds no '/', rfind gives npos and npos + 1 wraps to 0, so the whole string comes
// back; "/a/b.txt" gives "b.txt".
std::string LastPart(const std::string& host) { return host.substr(host.rfind('/') + 1); }

// stat follows links, so a link to a regular file counts as a file; st is filled only when stat
// succeeds.
bool IsRegularFile(const std::string& host, struct stat* st) {
  return stat(host.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// A Windows path resolved for one operation, against the drive folder of the moment.
struct Resolved {
  // The map taken when the path was resolved; Lookup and EnsureDrive both use it, so they agree
  // within one operation.
  DriveMap map;
  WindowsPath path;

  std::string Lookup() const { return map.LookupHost(path); }
  // A drive's root always exists on Windows; here it is made on first write.
  void EnsureDrive() const {
    if (path.drive != 'Z') MakeHostFolders(map.DriveFolder(path.drive));
  }
};

class PosixEnv final : public Env {
 public:
  // The name comes from the host path the lookup found, so it can differ from the name given. The
  // result is nullopt for a drive root, a missing entry or anything that is not a regular file.
  std::optional<std::string> ListedName(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    if (!r) return std::nullopt;
    std::string host = r->Lookup();
    struct stat st;
    if (!IsRegularFile(host, &st)) return std::nullopt;
    return LastPart(host);
  }

  // A missing or unresolvable file reads as length 0, the same as an empty file.
  std::int64_t FileLength(const std::string& path) override {
    std::optional<FileStamp> stamp = Stamp(path);
    return stamp ? stamp->size : 0;
  }

  std::optional<FileStamp> Stamp(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    struct stat st;
    if (!r || !IsRegularFile(r->Lookup(), &st)) return std::nullopt;
    return StampOf(st);
  }

  // 0 when the path does not resolve; otherwise whatever HostBirthNs reports for the looked-up
  // file.
  std::int64_t BirthNs(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    return r ? HostBirthNs(r->Lookup()) : 0;
  }

  bool DeleteFile(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    return r && DeleteHostFile(r->Lookup());
  }

  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    return OpenWritable(path, WriteMode::kCreate);
  }

  std::unique_ptr<WritableFile> AppendFile(const std::string& path) override {
    return OpenWritable(path, WriteMode::kAppend);
  }

  std::unique_ptr<ReadableFile> OpenRead(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    return r ? OpenReadableHost(r->Lookup()) : nullptr;
  }

  // A rename whose target lookup already finds an entry succeeds only when that entry is the
  // source itself. That happens when only letter case changes, as in "a.txt" to "A.txt". Any other
  // existing target makes the rename fail.
  bool Rename(const std::string& from, const std::string& to) override {
    std::optional<Resolved> source = ResolveFile(from);
    std::optional<Resolved> target = ResolveFile(to);
    if (!source || !target) return false;
    std::string from_host = source->Lookup();
    // The target's folders are looked up; its own name keeps the case it was given.
    WindowsPath folder = target->path;
    // ResolveFile has already refused a drive root, so parts holds at least the target's own name.
    folder.parts.pop_back();
    std::string to_host = target->map.LookupHost(folder);
    // The folder's host path gets one '/' before the given name; a host root "/" gets none, giving
    // "/Name" rather than "//Name".
    to_host += (to_host.back() == '/' ? "" : "/") + target->path.parts.back();
    struct stat existing, moving;
    if (lstat(target->Lookup().c_str(), &existing) == 0) {
      // Only a change of letter case may name the source itself as the target.
      if (stat(from_host.c_str(), &moving) != 0 || existing.st_dev != moving.st_dev ||
          existing.st_ino != moving.st_ino) {
        return false;
      }
      // The host path is already exactly the one asked for, so nothing moves. The result is
      // whether OpenExclusive gets a valid handle on the file.
      if (to_host == from_host) return OpenExclusive(from_host, &moving).valid();
    }
    target->EnsureDrive();
    return MoveHostFile(from_host, to_host);
  }

  bool Replace(const std::string& from, const std::string& to, const FileStamp* expected) override {
    std::optional<Resolved> source = ResolveFile(from);
    std::optional<Resolved> target = ResolveFile(to);
    if (!source || !target) return false;
    // The target's drive folder is made before the replace, as for any write.
    target->EnsureDrive();
    return ReplaceHostFile(source->Lookup(), target->Lookup(), expected);
  }

  bool ReadSmallFile(const std::string& path, std::size_t max_bytes, std::string* bytes) override {
    // Cleared first, so a path that does not resolve leaves the output empty.
    bytes->clear();
    std::optional<Resolved> r = ResolveFile(path);
    return r && ReadSmallHostFile(r->Lookup(), max_bytes, bytes);
  }

  std::unique_ptr<HeldFile> HoldFile(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    if (!r) return nullptr;
    // The callback turns further Windows paths into host paths by the same rules, at the moment it
    // is called. It gives an empty string when such a path does not resolve.
    return HoldHostFile(r->Lookup(), [](const std::string& from) {
      std::optional<Resolved> source = ResolveFile(from);
      return source ? source->Lookup() : std::string();
    });
  }

  OwnFile InspectOwn(const std::string& path, FileStamp* stamp) override {
    std::optional<Resolved> r = ResolveFile(path);
    // A path that does not resolve is reported as missing rather than as an error.
    return r ? InspectOwnHostFile(r->Lookup(), stamp) : OwnFile::kMissing;
  }

  std::unique_ptr<ReadableFile> OpenOwnRead(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    return r ? OpenOwnReadableHost(r->Lookup()) : nullptr;
  }

  std::unique_ptr<WritableFile> AppendOwnFile(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    return r ? OpenWritableHost(r->Lookup(), WriteMode::kAppendOwn) : nullptr;
  }

  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, NewFileAccess access) override {
    return OpenWritable(path, access == NewFileAccess::kShared ? WriteMode::kCreateNewShared
                                                               : WriteMode::kCreateNew);
  }

  std::vector<std::string> CreateNewFiles(const std::string& folder,
                                          const std::vector<NewFileText>& files,
                                          NewFileAccess access) override {
    // Resolve rather than ResolveFile, because the folder may be a drive root. The drive folder is
    // made so that opendir works on a drive never written to.
    std::optional<Resolved> r = Resolve(folder);
    if (!r) return {};
    r->EnsureDrive();
    std::string host = r->Lookup();
    DIR* dir = opendir(host.c_str());
    if (dir == nullptr) return {};
    NewNames names;
    while (dirent* entry = readdir(dir)) names.AddListed(entry->d_name);
    closedir(dir);
    if (host.back() != '/') host += '/';
    const WriteMode mode =
        access == NewFileAccess::kShared ? WriteMode::kCreateNewShared : WriteMode::kCreateNew;
    // The opener joins each chosen name to the host folder and opens it in the mode picked from
    // access; an empty vector means the folder could not be listed.
    return MakeNewFiles(names, files, [&](const std::string& name) {
      return OpenWritableHost(host + name, mode);
    });
  }

  bool ReadOwnSmallFile(const std::string& path, std::size_t max_bytes, std::string* bytes) override {
    bytes->clear();
    std::optional<Resolved> r = ResolveFile(path);
    return r && ReadSmallHostFile(r->Lookup(), max_bytes, bytes, /*own_only=*/true);
  }

  FreedName FreeOwnName(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    if (!r) return FreedName{NameHolder::kNothing, false, ""};
    FreedName freed = FreeOwnHostName(r->Lookup());
    // The aside name from the host is appended to the Windows path as given, so the caller
    // receives it in Windows form.
    if (!freed.aside.empty()) freed.aside = path + freed.aside;
    return freed;
  }

  bool DeleteOwnFile(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    return r && DeleteOwnHostFile(r->Lookup());
  }

  bool ReplaceOwnFile(const std::string& from, const std::string& to) override {
    std::optional<Resolved> source = ResolveFile(from);
    std::optional<Resolved> target = ResolveFile(to);
    return source && target && ReplaceOwnHostFile(source->Lookup(), target->Lookup());
  }

  // nullopt means the path did not resolve, which callers can tell apart from false (not in use).
  std::optional<bool> OwnFileInUse(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    if (!r) return std::nullopt;
    return HostFileInUse(r->Lookup(), Takes::kOwnFile);
  }

  std::optional<bool> InUse(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    if (!r) return std::nullopt;
    return HostFileInUse(r->Lookup());
  }

  std::optional<bool> WrittenTo(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    if (!r) return std::nullopt;
    return HostFileWrittenTo(r->Lookup());
  }

  // The open is tied to the device and inode recorded in the stamp, not only to the name.
  std::unique_ptr<ReadableFile> OpenReadOf(const std::string& path, const FileStamp& identity) override {
    std::optional<Resolved> r = ResolveFile(path);
    return r ? OpenReadableHostOf(r->Lookup(), identity.device, identity.inode) : nullptr;
  }

  // The first argument receives the access and the second is the model copied from; the host call
  // takes them in that same order.
  bool TakeAccessOf(const std::string& path, const std::string& model) override {
    std::optional<Resolved> target = ResolveFile(path);
    std::optional<Resolved> source = ResolveFile(model);
    return target && source && TakeHostAccessOf(target->Lookup(), source->Lookup());
  }

  std::optional<bool> PrivateToOwner(const std::string& path) override {
    std::optional<Resolved> r = ResolveFile(path);
    struct stat st;
    if (!r || !IsRegularFile(r->Lookup(), &st)) return std::nullopt;
    // True only when no group or other permission bit is set: mode 0600 gives true, 0640 gives
    // false.
    return (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  }

  bool ListFolder(const std::string& folder, const std::string& patterns,
                  std::vector<std::string>* names) override {
    names->clear();
    // Resolve allows a drive root here, unlike the file operations.
    std::optional<Resolved> r = Resolve(folder);
    if (!r) return false;
    std::string host = r->Lookup();
    DIR* dir = opendir(host.c_str());
    // A drive's root always exists on Windows: one never written to lists empty.
    if (dir == nullptr) return errno == ENOENT && r->path.parts.empty() && r->path.drive != 'Z';
    if (host.back() != '/') host += '/';
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // A '\' in a host name reads as a separator once the name is joined to a Windows
      // path (a name "..\x" climbs out of the folder): no such file can be named here.
      if (name == "." || name == ".." || name.find('\\') != std::string::npos) continue;
      // Patterns are matched against the host's own spelling of each name.
      if (!MatchesPatterns(name, patterns)) continue;
      // The folder's own record of the type answers without a look at each file; a
      // link, or a file system that keeps no type there, is looked at.
      struct stat st;
      const bool file = entry->d_type == DT_REG ||
                        ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
                         IsRegularFile(host + name, &st));
      if (file) names->push_back(std::move(name));
    }
    closedir(dir);
    // Sorted by byte value, so the result does not depend on the order readdir returns entries.
    std::sort(names->begin(), names->end());
    return true;
  }

  std::string HostPath(const std::string& path) override {
    std::optional<Resolved> r = Resolve(path);
    // An empty string stands for a path that does not resolve.
    return r ? r->Lookup() : std::string();
  }

  std::string GetVariable(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::string();
    // Only values that start with '/' are taken as host paths and rewritten in Windows form; any
    // other value is returned unchanged.
    if (value[0] != '/') return value;
    return DriveMap::FromEnvironment().WindowsOf(value).Text();
  }

  std::string ExecutableFolder() override {
    std::string exe = ExecutableHostPath();
    // The substring keeps the trailing '/', so the Windows folder is built from the directory part
    // including its separator.
    return DriveMap::FromEnvironment().WindowsOf(exe.substr(0, exe.rfind('/') + 1)).Text();
  }

  std::string ExecutableName() override { return LastPart(ExecutableHostPath()); }

  std::string CurrentFolder() override { return CurrentWindowsFolder().Text(); }

  // The window style is ignored. The first word must resolve to a file; the remaining words become
  // the program's arguments.
  bool StartProcess(const std::string& command_line, int /*window_style*/) override {
    std::vector<std::string> words = SplitCommandLine(command_line);
    if (words.empty() || words[0].empty()) return false;
    std::optional<Resolved> r = ResolveFile(words[0]);
    if (!r) return false;
    std::string program = r->Lookup();
    struct stat st;
    // A reference into r's own path, so shortening it changes what the next Lookup finds.
    std::string& last = r->path.parts.back();
    // "run.EXE" that is not a regular file is retried as "run". The size check keeps a bare ".exe"
    // from being cut to an empty name.
    if (!IsRegularFile(program, &st) && last.size() > 4 &&
        EqualsIgnoreCase(std::string_view(last).substr(last.size() - 4), ".exe")) {
      last.resize(last.size() - 4);  // Windows programs are found here without ".EXE"
      program = r->Lookup();
    }
    return SpawnDetached(program, {words.begin() + 1, words.end()});
  }

  LocalTime Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    LocalTime now;
    now.year = tm.tm_year + 1900;
    now.month = tm.tm_mon + 1;
    now.day = tm.tm_mday;
    now.hour = tm.tm_hour;
    now.minute = tm.tm_min;
    // localtime can report tm_sec as 60 during a leap second.
    now.second = std::min(tm.tm_sec, 59);  // a leap second reads as :59
    // Whole milliseconds only: 999999999 ns gives 999.
    now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return now;
  }

  double Random() override {
    // One generator is shared by every thread; the mutex serializes Next and Reseed on it.
    std::lock_guard<std::mutex> lock(random_mutex_);
    return random_.Next();
  }

  void Reseed(double seed) override {
    std::lock_guard<std::mutex> lock(random_mutex_);
    random_.Reseed(seed);
  }

  std::int64_t MonotonicMs() override { return HostMonotonicMs(); }
  std::unique_ptr<FolderWatch> NewFolderWatch() override { return NewHostFolderWatch(); }
  std::unique_ptr<StopSignals> CatchStopSignals() override { return CatchHostStopSignals(); }
  void WaitFor(const std::vector<Waiting*>& waiting, int timeout_ms) override {
    WaitForHost(waiting, timeout_ms);
  }
  bool ReadableNow(int fd) override { return HostReadableNow(fd); }

  // Resolve, not ResolveFile, so a drive root can be made or synced.
  bool MakeFolders(const std::string& folder) override {
    std::optional<Resolved> r = Resolve(folder);
    return r && MakeHostFolders(r->Lookup());
  }

  bool SyncFolder(const std::string& folder) override {
    std::optional<Resolved> r = Resolve(folder);
    return r && SyncHostFolder(r->Lookup());
  }

  std::string HostName() override { return HostMachineName(); }

 private:
  static WindowsPath CurrentWindowsFolder() {
    return DriveMap::FromEnvironment().WindowsOf(HostCurrentFolder());
  }

  static std::optional<Resolved> Resolve(const std::string& path) {
    DriveMap map = DriveMap::FromEnvironment();
    // A fully qualified path parses with no base. Any other path is parsed against the current
    // host folder mapped into Windows form. A fresh map is taken on every call.
    std::optional<WindowsPath> parsed =
        IsFullyQualified(path) ? ParseWindowsPath(path, WindowsPath{})
                               : ParseWindowsPath(path, map.WindowsOf(HostCurrentFolder()));
    if (!parsed) return std::nullopt;
    return Resolved{std::move(map), std::move(*parsed)};
  }

  // As Resolve, but a drive's root names no file.
  static std::optional<Resolved> ResolveFile(const std::string& path) {
    std::optional<Resolved> r = Resolve(path);
    if (r && r->path.parts.empty()) return std::nullopt;
    return r;
  }

  // Shared by the create and append calls: the drive folder is made first, so the first write to a
  // drive does not fail for a missing root.
  std::unique_ptr<WritableFile> OpenWritable(const std::string& path, WriteMode mode) {
    std::optional<Resolved> r = ResolveFile(path);
    if (!r) return nullptr;
    r->EnsureDrive();
    return OpenWritableHost(r->Lookup(), mode);
  }

  // The path the program was started by, when it names the running file: a program
  // started through a link lives in the link's folder, so that one installed binary
  // can serve an application folder of each user's own. Otherwise the file itself.
  static std::string ExecutableHostPath() {
    const std::string file = RunningFileHostPath();
    // The started name may be relative to the folder the process began in. It is joined to the
    // current folder, so a later folder change makes the identity check below fail and fall back
    // to the running file.
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started == nullptr || *started == '\0') return file;
    const std::string path = NormalizeHostPath(
        started[0] == '/' ? std::string(started) : HostCurrentFolder() + "/" + started);
    struct stat by_path, running;
    // Device and inode must match: the started path is used only when it reaches the very file
    // being run.
    if (stat(path.c_str(), &by_path) != 0 || stat(file.c_str(), &running) != 0 ||
        by_path.st_dev != running.st_dev || by_path.st_ino != running.st_ino) {
      return file;
    }
    return path;
  }

  static std::string RunningFileHostPath() {
    char buffer[PATH_MAX];
    // readlink does not add a terminator; n is the length, and one byte of the buffer is left
    // spare.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "/";
    std::string path(buffer, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";  // the file was replaced while running
    // The kernel appends this suffix to the link when the file has been replaced; it is cut so the
    // path names the file's place.
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
  }

  std::mutex random_mutex_;
  RandomGenerator random_;
};

// One pointer shared by all threads; null means DefaultEnv. Only ScopedEnv changes it.
Env* current_env = nullptr;

}  // namespace

Env& DefaultEnv() {
  // Created on first call and never deleted.
  static Env* env = new PosixEnv;  // never destroyed: files may close during exit
  return *env;
}

Env& Current() { return current_env != nullptr ? *current_env : DefaultEnv(); }

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  // Split into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
  timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // nanosleep writes the time still left into ts, so a signal resumes the sleep for the remainder.
  // Any other error ends the wait early.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Takes a host path directly, with no Windows resolution or drive map.
bool ReadSmallFileAt(const std::string& host, std::size_t max_bytes, std::string* bytes) {
  return ReadSmallHostFile(host, max_bytes, bytes);
}

std::uint64_t SystemRandomBits() {
  std::uint64_t bits = 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(&bits);
  // getrandom may fill fewer bytes than asked; the loop keeps going until all eight are filled and
  // retries on EINTR.
  for (size_t done = 0; done < sizeof bits;) {
    const ssize_t n = getrandom(out + done, sizeof bits - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No system source at all (a very old kernel): the clock's nanoseconds and the
      // process id, which a name's O_EXCL creation still keeps safe.
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      // The seconds, the nanoseconds shifted 20 bits and the process id shifted 44 bits are mixed
      // by XOR.
      return (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
             (static_cast<std::uint64_t>(getpid()) << 44);
    }
  }
  return bits;
}

void ReportProblem(const std::string& line) {
  const std::string text = "ravlen: " + line + "\n";
  // One write of prefix, line and newline; a failed or short write is ignored.
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

namespace {
thread_local long wait_left_ms = -1;  // -1: no ScopedWaitLimit on this thread
// Milliseconds this thread has paused through PauseForOthers, whether or not a limit was active.
thread_local long waited_ms_total = 0;
}  // namespace

// A nested limit can only shrink the one it sits in. With 500 ms left outside, a limit of 1000
// starts at 500.
ScopedWaitLimit::ScopedWaitLimit(int milliseconds) : outer_(wait_left_ms) {
  wait_left_ms = outer_ < 0 ? milliseconds : std::min<long>(outer_, milliseconds);
  start_ = wait_left_ms;
}

ScopedWaitLimit::~ScopedWaitLimit() {
  // Time paused inside this scope is charged to the outer limit. With 500 ms left outside and 200
  // ms paused inside, the outer is restored to 300. With no outer limit, the state goes back to
  // -1.
  const long spent = start_ - wait_left_ms;
  wait_left_ms = outer_ < 0 ? -1 : std::max<long>(0, outer_ - spent);
}

// Without a ScopedWaitLimit the default allowance is reported, and PauseForOthers never lowers it.
long WaitLeftMs() { return wait_left_ms < 0 ? kDefaultWaitMs : wait_left_ms; }

// A pause is clipped to what is left. With 300 ms left, asking for 500 sleeps 300; the next call
// then finds 0 and returns false without sleeping.
bool PauseForOthers(int milliseconds) {
  const long pause = std::min<long>(milliseconds, WaitLeftMs());
  if (pause <= 0) return false;
  SleepMilliseconds(static_cast<int>(pause));
  if (wait_left_ms >= 0) wait_left_ms -= pause;
  waited_ms_total += pause;
  return true;
}

long WaitedMsTotal() { return waited_ms_total; }

// Scopes nest: each restores the env it replaced, so they must end in reverse order.
ScopedEnv::ScopedEnv(Env* env) : previous_(current_env) { current_env = env; }

ScopedEnv::~ScopedEnv() { current_env = previous_; }

}  // namespace ravlen::platform
