#include "platform/posix_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/file_moves.h"
#include "platform/handles.h"

namespace ravlen::platform {
namespace {

constexpr int kReopenAttempts = 256;
constexpr size_t kReadBuffer = 64 * 1024;
// Written data is held until this much is pending, or until Close: an entry that a
// caller writes in several pieces reaches an appended file in one write(2), so
// concurrent appenders do not interleave inside it.
constexpr size_t kWriteBuffer = 1024 * 1024;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes a lock (LOCK_SH or LOCK_EX), waiting within the wait limit (ScopedWaitLimit)
// for other holders (renames and deletes hold theirs only briefly). Polls rather than
// blocks, so that a lock this process holds itself can never hang it.
bool LockWithin(int fd, int operation) {
  // Without a ScopedWaitLimit each lock gets kDefaultWaitMs; with one, what is left of it.
  const long limit = WaitLeftMs();
  long waited = 0, pause = 1;
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || waited >= limit) return false;
    if (!PauseForOthers(static_cast<int>(pause))) return false;
    waited += pause;
    pause = pause < 8 ? pause * 2 : pause;
  }
}

// Reads from the file through a buffer.
class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(FileDescriptor fd) : fd_(std::move(fd)), buffer_(new char[kReadBuffer]) {}

  int Handle() const override { return handle_.number(); }

  bool ReadLine(std::string* line) override { return ReadLineUpTo(line, SIZE_MAX); }

  bool ReadLineUpTo(std::string* line, size_t max_bytes) override {
    line->clear();
    field_pending_ = false;
    if (!Fill()) return false;
    for (;;) {
      const char* begin = buffer_.get() + pos_;
      const char* end = begin + std::min(len_ - pos_, max_bytes - line->size());
      const char* cr = static_cast<const char*>(std::memchr(begin, '\r', end - begin));
      if (cr != nullptr) {
        line->append(begin, cr);
        pos_ = cr - buffer_.get() + 1;
        SkipLineFeed();
        return true;
      }
      line->append(begin, end);
      pos_ = end - buffer_.get();
      if (line->size() >= max_bytes) return true;
      if (!Fill()) return !error_;
    }
  }

  bool ReadField(std::string* field) override {
    field->clear();
    if (!Fill()) {
      if (error_ || !field_pending_) return false;
      field_pending_ = false;  // a comma just before the end opens one empty field
      return true;
    }
    field_pending_ = false;
    for (;;) {
      const char* begin = buffer_.get() + pos_;
      const char* end = buffer_.get() + len_;
      const char* stop = begin;
      while (stop != end && *stop != ',' && *stop != '\r') ++stop;
      field->append(begin, stop);
      pos_ = stop - buffer_.get();
      if (stop != end) {
        ++pos_;
        if (*stop == ',') {
          field_pending_ = true;
        } else {
          SkipLineFeed();
        }
        return true;
      }
      if (!Fill()) return !error_;
    }
  }

  bool ReadRest(std::string* text) override {
    text->assign(buffer_.get() + pos_, len_ - pos_);
    pos_ = len_;
    field_pending_ = false;
    while (Fill()) {
      text->append(buffer_.get(), len_);
      pos_ = len_;
    }
    return !error_;
  }

  bool ReadSome(std::string* text, size_t max_bytes) override {
    text->clear();
    field_pending_ = false;
    while (text->size() < max_bytes && Fill()) {
      const size_t take = std::min(len_ - pos_, max_bytes - text->size());
      text->append(buffer_.get() + pos_, take);
      pos_ += take;
    }
    return !error_;
  }

 private:
  // Makes at least one unread byte available; false at the end or on an error.
  bool Fill() {
    if (pos_ < len_) return true;
    if (eof_ || error_) return false;
    for (;;) {
      ssize_t n = read(fd_.get(), buffer_.get(), kReadBuffer);
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      (n == 0 ? eof_ : error_) = true;
      return false;
    }
  }

  void SkipLineFeed() {
    if (Fill() && buffer_[pos_] == '\n') ++pos_;
  }

  FileDescriptor fd_;
  HandleLease handle_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false, error_ = false;
  bool field_pending_ = false;
};

// Writes at the end of the file (O_APPEND), so that writers sharing the file never
// overwrite one another.
class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(FileDescriptor fd, std::string host)
      : fd_(std::move(fd)), host_(std::move(host)) {}
  ~PosixWritableFile() override { Close(); }

  int Handle() const override { return handle_.number(); }

  bool Write(std::string_view data) override {
    if (closed_ || !ok_) return false;
    pending_.append(data);
    if (pending_.size() >= kWriteBuffer) WritePending();
    return ok_;
  }

  bool AtLineStart() override {
    if (!pending_.empty()) return EndsAtLineStart(pending_);
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return true;
    if (st.st_size == 0) return true;
    char tail[2];
    const off_t from = st.st_size >= 2 ? st.st_size - 2 : 0;
    const ssize_t n = pread(fd_.get(), tail, sizeof tail, from);
    // Unreadable: claim a line start, since a needless empty line is the worse harm.
    if (n <= 0) return true;
    return EndsAtLineStart(std::string_view(tail, static_cast<size_t>(n)));
  }

  bool HoldAlone() override {
    if (closed_ || !ok_) return false;
    // Turning the shared lock into an exclusive one may drop it for a moment, so the
    // path is checked again once the exclusive lock is held.
    if (!LockWithin(fd_.get(), LOCK_EX)) return false;
    struct stat opened, named;
    return fstat(fd_.get(), &opened) == 0 && stat(host_.c_str(), &named) == 0 &&
           SameFile(opened, named);
  }

  void ReleaseHandle() override { handle_.Release(); }

  bool Flush() override {
    if (closed_ || !ok_) return false;
    WritePending();
    return ok_;
  }

  bool Sync() override {
    if (closed_ || !ok_) return false;
    WritePending();
    if (ok_ && fdatasync(fd_.get()) != 0) ok_ = false;
    return ok_;
  }

  bool Close() override {
    if (closed_) return ok_;
    closed_ = true;
    WritePending();
    if (!fd_.Reset()) ok_ = false;
    handle_.Release();
    return ok_;
  }

 private:
  void WritePending() {
    size_t done = 0;
    while (ok_ && done < pending_.size()) {
      ssize_t n = write(fd_.get(), pending_.data() + done, pending_.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        ok_ = false;  // ENOSPC, EIO, ...: the rest never reaches the file
      }
    }
    pending_.clear();
  }

  FileDescriptor fd_;
  std::string host_;
  HandleLease handle_;
  std::string pending_;
  bool ok_ = true;
  bool closed_ = false;
};

// Whether an open file other than `fd` refers to fd's file, from the open files that
// /proc lists. No lease: while one is held, other programs' opens of the file (a queue
// file that writers open all the time) fail with EWOULDBLOCK instead of waiting.
std::optional<bool> FileOpenElsewhere(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  return OpenInSomeProcess(st, fd, false);
}

// Holds the file with an exclusive lock until the object ends or ReplaceWith runs.
class PosixHeldFile final : public HeldFile {
 public:
  PosixHeldFile(FileDescriptor fd, std::string host, HostPathOf host_of)
      : fd_(std::move(fd)), host_(std::move(host)), host_of_(std::move(host_of)) {}

  int Handle() const override { return handle_.number(); }

  bool ReadFrom(std::int64_t from, std::string* text, std::size_t limit) override {
    text->clear();
    char buffer[64 * 1024];
    for (off_t offset = static_cast<off_t>(from); text->size() < limit;) {
      const std::size_t want = std::min(sizeof buffer, limit - text->size());
      ssize_t n = pread(fd_.get(), buffer, want, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      text->append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return true;
  }

  bool ReplaceWith(const std::string& from, bool keep_old) override {
    if (!fd_.valid()) return false;
    const std::string from_host = host_of_(from);
    const bool replaced =
        !from_host.empty() && ReplaceHeldHostFile(fd_.get(), from_host, host_, keep_old);
    fd_.Reset();
    handle_.Release();
    return replaced;
  }

  std::optional<bool> OpenElsewhere() override {
    if (!fd_.valid()) return std::nullopt;
    return FileOpenElsewhere(fd_.get());
  }

 private:
  FileDescriptor fd_;
  std::string host_;
  HostPathOf host_of_;
  HandleLease handle_;
};

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool FileDescriptor::Reset() {
  if (fd_ < 0) return true;
  int result = close(fd_);
  fd_ = -1;
  // After EINTR Linux has closed the descriptor; only a real error counts.
  return result == 0 || errno == EINTR;
}

FileDescriptor OpenShared(const std::string& host, int flags) {
  return OpenLocked(host, flags, LOCK_SH);
}

bool Taken(const struct stat& st, Takes takes) {
  return takes == Takes::kOwnFile ? IsOwnFile(st) : S_ISREG(st.st_mode);
}

int FlagsFor(Takes takes) { return takes == Takes::kOwnFile ? O_NOFOLLOW : 0; }

namespace {

// Whether the path still names the opened file (without following a last link, for an
// own file).
bool StillNamed(const std::string& host, const struct stat& opened, Takes takes) {
  struct stat named;
  const int found =
      takes == Takes::kOwnFile ? lstat(host.c_str(), &named) : stat(host.c_str(), &named);
  return found == 0 && SameFile(named, opened);
}

}  // namespace

namespace {

// open(2) with O_NONBLOCK, which keeps a FIFO at the path from hanging the open. A
// process that holds a read lease on the file for a moment (to tell whether anyone
// writes to it, Env::WrittenTo) makes such an open for writing fail with EWOULDBLOCK
// until it lets go, which it does at once: that open is tried again within the wait
// limit instead of failing, so that no append is lost to another program's look.
int OpenPastLeases(const std::string& host, int flags, mode_t mode) {
  for (;;) {
    const int fd = open(host.c_str(), flags | O_NONBLOCK, mode);
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;
    if (!PauseForOthers(1)) {
      errno = EWOULDBLOCK;
      return -1;
    }
  }
}

}  // namespace

FileDescriptor OpenLocked(const std::string& host, int flags, int operation, Takes takes) {
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    // A FIFO at the path is refused below.
    FileDescriptor fd(
        OpenPastLeases(host, flags | FlagsFor(takes) | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd.valid()) return {};
    struct stat opened;
    if (fstat(fd.get(), &opened) != 0 || !Taken(opened, takes)) return {};
    if (!LockWithin(fd.get(), operation)) {
      fd.Reset();
      errno = EWOULDBLOCK;  // what the caller may tell apart from a refused open
      return {};
    }
    // O_NONBLOCK may stay: it has no effect on regular files.
    if (StillNamed(host, opened, takes)) return fd;
    // Renamed, replaced or deleted while we waited: open whatever the path names now.
  }
  return {};
}

FileDescriptor OpenExclusive(const std::string& host, struct stat* st, Takes takes) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileDescriptor fd(
        open(host.c_str(), O_RDONLY | FlagsFor(takes) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return {};
    if (fstat(fd.get(), st) != 0 || !Taken(*st, takes)) return {};
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
    // The stamp the caller compares must be read under the lock: an append that
    // lands between a first fstat and the lock would otherwise go unseen.
    if (fstat(fd.get(), st) != 0) return {};
    if (StillNamed(host, *st, takes)) return fd;
  }
  return {};
}

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

std::int64_t HostBirthNs(const std::string& host) {
  struct statx sx;
  if (statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return 0;
  if ((sx.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

bool IsOwnFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

std::unique_ptr<ReadableFile> OpenReadableHost(const std::string& host) {
  FileDescriptor fd = OpenShared(host, O_RDONLY);
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixReadableFile>(std::move(fd));
}

namespace {

// OpenShared that takes only an own file and never follows a link at the last part.
FileDescriptor OpenOwnShared(const std::string& host, int flags) {
  return OpenLocked(host, flags, LOCK_SH, Takes::kOwnFile);
}

}  // namespace

std::unique_ptr<ReadableFile> OpenOwnReadableHost(const std::string& host) {
  FileDescriptor fd = OpenOwnShared(host, O_RDONLY);
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixReadableFile>(std::move(fd));
}

OwnFile InspectOwnHostFile(const std::string& host, FileStamp* stamp) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? OwnFile::kMissing : OwnFile::kForeign;
  if (!IsOwnFile(st)) return OwnFile::kForeign;
  if (stamp != nullptr) *stamp = StampOf(st);
  return OwnFile::kOwn;
}

namespace {

FileDescriptor OpenUnlocked(const std::string& host) {
  FileDescriptor fd(OpenPastLeases(host, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

}  // namespace

bool SyncHostFolder(const std::string& host_folder) {
  FileDescriptor fd(open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && fsync(fd.get()) == 0;
}

std::unique_ptr<WritableFile> OpenWritableHost(const std::string& host, WriteMode mode) {
  if (mode == WriteMode::kCreateNew || mode == WriteMode::kCreateNewShared) {
    // Nothing bore the name, so no other program holds the file: the lock comes at once.
    FileDescriptor fd(open(host.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC | O_NOCTTY,
                           mode == WriteMode::kCreateNewShared ? 0666 : 0600));
    if (!fd.valid() || flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return nullptr;
    return std::make_unique<PosixWritableFile>(std::move(fd), host);
  }
  if (mode == WriteMode::kAppendOwn) {
    FileDescriptor fd = OpenOwnShared(host, O_RDWR | O_APPEND);
    if (!fd.valid()) return nullptr;
    return std::make_unique<PosixWritableFile>(std::move(fd), host);
  }
  // No O_TRUNC: the file is emptied only once the lock shows it is the one named.
  // Read access too, so that AtLineStart can look at the file's last bytes; a file we
  // may only write is still opened, and then counts as ending at a line start.
  FileDescriptor fd = OpenShared(host, O_RDWR | O_CREAT | O_APPEND);
  if (!fd.valid() && errno == EACCES) fd = OpenShared(host, O_WRONLY | O_CREAT | O_APPEND);
  // A program that holds the file alone for longer than the wait limit must not cost an
  // entry: the append goes ahead without the lock, as a program that knows nothing of
  // our locks appends. What it writes into a file that is being replaced is found in
  // the old file afterwards (the removal's and the rewrite's late-append checks).
  if (!fd.valid() && mode == WriteMode::kAppend && errno == EWOULDBLOCK) fd = OpenUnlocked(host);
  if (!fd.valid()) return nullptr;
  if (mode == WriteMode::kCreate && ftruncate(fd.get(), 0) != 0) return nullptr;
  return std::make_unique<PosixWritableFile>(std::move(fd), host);
}

}  // namespace ravlen::platform

namespace ravlen::platform {

std::unique_ptr<HeldFile> HoldHostFile(const std::string& host, HostPathOf host_of) {
  FileDescriptor fd = OpenLocked(host, O_RDONLY, LOCK_EX);
  if (!fd.valid()) return nullptr;
  return std::make_unique<PosixHeldFile>(std::move(fd), host, std::move(host_of));
}

bool ReadSmallHostFile(const std::string& host, std::size_t max_bytes, std::string* bytes,
                       bool own_only) {
  bytes->clear();
  const int no_link = own_only ? O_NOFOLLOW : 0;
  FileDescriptor fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | no_link));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (own_only && !IsOwnFile(st)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return false;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    // A read that would block (a file of the kernel's, say) or a file that grew past
    // the limit while it was read.
    if (n < 0 || bytes->size() + static_cast<size_t>(n) > max_bytes) {
      bytes->clear();
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

std::unique_ptr<ReadableFile> OpenReadableHostOf(const std::string& host, std::uint64_t device,
                                                 std::uint64_t inode) {
  FileDescriptor fd = OpenShared(host, O_RDONLY | O_NOFOLLOW);
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_dev != device || st.st_ino != inode) {
    return nullptr;
  }
  return std::make_unique<PosixReadableFile>(std::move(fd));
}

bool TakeHostAccessOf(const std::string& host, const std::string& model_host) {
  struct stat model;
  if (stat(model_host.c_str(), &model) != 0 || !S_ISREG(model.st_mode)) return false;
  FileDescriptor fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !IsOwnFile(st)) return false;
  // The owner and group where the program may give them (the owner: with the
  // capability; the group: one the user belongs to), else the group alone.
  if (st.st_uid != model.st_uid || st.st_gid != model.st_gid) {
    if (fchown(fd.get(), model.st_uid, model.st_gid) != 0) {
      if (fchown(fd.get(), static_cast<uid_t>(-1), model.st_gid) != 0) {
        // Neither: the file stays the user's and in the user's group.
      }
    }
    if (fstat(fd.get(), &st) != 0) return false;
  }
  mode_t mode = model.st_mode & 0777;
  // The group's bits went to the group of the model; for another group, no more than
  // what every other user has.
  if (st.st_gid != model.st_gid) mode = (mode & ~S_IRWXG) | (mode & (mode << 3) & S_IRWXG);
  return fchmod(fd.get(), mode) == 0;
}

}  // namespace ravlen::platform
