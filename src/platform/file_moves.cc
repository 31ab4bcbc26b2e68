#include "platform/file_moves.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/posix_files.h"

namespace ravlen::platform {
namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies all of `in` (from its start) into `out`, with mode and modification time,
// and forces the copy to the disk.
bool CopyContents(int in, const struct stat& in_stat, int out) {
  constexpr size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(in, buffer.get(), kChunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(out, buffer.get(), static_cast<size_t>(n))) return false;
    offset += n;
  }
  const timespec times[2] = {in_stat.st_atim, in_stat.st_mtim};
  fchmod(out, in_stat.st_mode & 07777);
  futimens(out, times);
  return fsync(out) == 0;
}

// Copies the locked source into a file newly made at `to` (O_EXCL, so nothing there
// is overwritten). Removes the copy when anything fails.
bool CopyToNewFile(int in, const struct stat& in_stat, const std::string& to) {
  FileDescriptor out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return false;
  // Readers wait for the copy to be complete (they poll for a shared lock).
  flock(out.get(), LOCK_EX | LOCK_NB);
  bool ok = CopyContents(in, in_stat, out.get());
  ok = out.Reset() && ok;
  if (!ok) unlink(to.c_str());
  return ok;
}

std::string FolderOf(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == 0 ? "/" : host.substr(0, slash);
}

std::string NameOf(const std::string& host) { return host.substr(host.rfind('/') + 1); }

// Copies the locked source beside `to` and renames the copy over `to`.
bool ReplaceByCopy(int in, const struct stat& in_stat, const std::string& to) {
  std::string temp = FolderOf(to);
  temp += (temp == "/" ? "." : "/.") + NameOf(to) + ".ravlen-XXXXXX";
  FileDescriptor out(mkostemp(temp.data(), O_CLOEXEC));
  if (!out.valid()) return false;
  flock(out.get(), LOCK_EX | LOCK_NB);
  bool ok = CopyContents(in, in_stat, out.get());
  ok = out.Reset() && ok;
  ok = ok && rename(temp.c_str(), to.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool MoveLocked(int in, const struct stat& in_stat, const std::string& from, const std::string& to) {
  if (!CopyToNewFile(in, in_stat, to)) return false;
  if (unlink(from.c_str()) == 0) return true;
  unlink(to.c_str());  // the source stays: undo the copy rather than leave two files
  return false;
}

}  // namespace

bool DeleteHostFile(const std::string& host) {
  struct stat st;
  FileDescriptor fd = OpenExclusive(host, &st);
  return fd.valid() && unlink(host.c_str()) == 0;
}

bool MoveHostFile(const std::string& from, const std::string& to) {
  struct stat st;
  FileDescriptor source = OpenExclusive(from, &st);
  if (!source.valid()) return false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EXDEV) return MoveLocked(source.get(), st, from, to);
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename without replacing: link(2) never replaces either.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return true;
    unlink(to.c_str());
    return false;
  }
  if (errno == EXDEV || errno == EPERM || errno == ENOTSUP) return MoveLocked(source.get(), st, from, to);
  return false;
}

bool ReplaceHostFile(const std::string& from, const std::string& to, const FileStamp* expected) {
  struct stat from_stat;
  FileDescriptor source = OpenExclusive(from, &from_stat);
  if (!source.valid()) return false;
  FileDescriptor target;
  if (expected != nullptr) {
    struct stat to_stat;
    target = OpenExclusive(to, &to_stat);
    if (!target.valid() || !(StampOf(to_stat) == *expected)) return false;
  }
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV || !ReplaceByCopy(source.get(), from_stat, to)) return false;
  unlink(from.c_str());  // `to` is already replaced; a source left behind is harmless
  return true;
}

bool ReplaceHeldHostFile(int held_fd, const std::string& from, const std::string& to, bool keep_old) {
  struct stat from_stat, held, named;
  // What takes the held file's place is a file the program made: a link there is refused,
  // not followed.
  if (lstat(from.c_str(), &from_stat) != 0 || S_ISLNK(from_stat.st_mode)) return false;
  FileDescriptor source = OpenExclusive(from, &from_stat);
  if (!source.valid()) return false;
  if (fstat(held_fd, &held) != 0 || stat(to.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    return false;
  }
  if (keep_old && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    return true;
  }
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV || !ReplaceByCopy(source.get(), from_stat, to)) return false;
  unlink(from.c_str());
  return true;
}

namespace {

// What holds no data: its name may go. A link is removed, never followed.
bool HoldsNoData(const struct stat& st) {
  return S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace

FreedName FreeOwnHostName(const std::string& host) {
  FreedName freed;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    freed.freed = errno == ENOENT;
    return freed;
  }
  if (IsOwnFile(st)) {
    freed.found = NameHolder::kOwnFile;
    return freed;
  }
  if (HoldsNoData(st)) {
    freed.found = NameHolder::kLink;
    freed.freed = unlink(host.c_str()) == 0 || errno == ENOENT;
    return freed;
  }
  freed.found = S_ISDIR(st.st_mode) ? NameHolder::kFolder : NameHolder::kOtherFile;
  for (int attempt = 0; attempt < 4; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".aside-%016llx",
                  static_cast<unsigned long long>(SystemRandomBits()));
    const std::string aside = host + suffix;
    // Never over anything: whatever bears the new name stays too.
    if (renameat2(AT_FDCWD, host.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      freed.aside = suffix;
      return freed;
    }
    if (errno == ENOENT) return freed;  // gone meanwhile
    if (errno != EEXIST) break;
  }
  freed.freed = false;
  return freed;
}

bool DeleteOwnHostFile(const std::string& host) {
  struct stat st;
  FileDescriptor fd = OpenExclusive(host, &st, Takes::kOwnFile);
  return fd.valid() && unlink(host.c_str()) == 0;
}

bool ReplaceOwnHostFile(const std::string& from, const std::string& to) {
  struct stat from_stat, to_stat;
  FileDescriptor source = OpenExclusive(from, &from_stat, Takes::kOwnFile);
  if (!source.valid()) return false;
  if (lstat(to.c_str(), &to_stat) == 0) {
    if (!IsOwnFile(to_stat) && !HoldsNoData(to_stat)) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool MoveByCopy(const std::string& from, const std::string& to) {
  struct stat st;
  FileDescriptor source = OpenExclusive(from, &st);
  return source.valid() && MoveLocked(source.get(), st, from, to);
}

}  // namespace ravlen::platform
