// Files on the host, opened the way Windows shares them (internal to the platform
// layer; Env is the public face).
//
// Every file the layer opens holds flock(LOCK_SH) while open. Renaming, deleting and
// guarded replacing take flock(LOCK_EX | LOCK_NB) first and fail when another open
// file holds the lock, as Windows refuses to rename or delete a file that another
// program has open. Locks belong to open file descriptions, so files that this
// process itself holds open count too.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/line_ends.h"

namespace ravlen::platform {

// An open file descriptor, closed on destruction (which also drops its lock).
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor; false when close(2) reported an error.
  bool Reset();

 private:
  int fd_ = -1;
};

// Opens the regular file at `host` with open(2) `flags` (O_CLOEXEC is added) and
// takes a shared lock, waiting a bounded time (about 2 s) for an exclusive holder.
// Once the lock is held, makes sure that the path still names the locked file, and
// opens again when another process renamed, replaced or deleted it meanwhile. Invalid
// when the file cannot be opened, is no regular file, or the lock never came.
FileDescriptor OpenShared(const std::string& host, int flags);
// Which file at a path an open takes: any regular file (through a link), or only an own
// file (see IsOwnFile), never through a link at the path's last part and checked on the
// opened descriptor before any lock is taken, so that nothing else is ever locked.
enum class Takes { kAnyFile, kOwnFile };

// Whether an opened file (its fstat) is one that an open of `takes` may take.
bool Taken(const struct stat& st, Takes takes);
// The open(2) flags an open of `takes` adds.
int FlagsFor(Takes takes);

// OpenShared with the lock `operation` (LOCK_SH or LOCK_EX). When the lock did not come
// in time, errno is EWOULDBLOCK.
FileDescriptor OpenLocked(const std::string& host, int flags, int operation,
                          Takes takes = Takes::kAnyFile);

// Opens the existing regular file at `host` and takes an exclusive lock without
// waiting, making sure the path still names the locked file; fills *st. Invalid when
// the file is missing, no regular file (or no own file, with Takes::kOwnFile), or
// another open file holds a lock on it.
FileDescriptor OpenExclusive(const std::string& host, struct stat* st,
                             Takes takes = Takes::kAnyFile);

FileStamp StampOf(const struct stat& st);
// The birth time of the file at `host` (not through a link), 0 where unknown.
std::int64_t HostBirthNs(const std::string& host);

// Whether the file is an own file: a regular file of the user the process runs as, with
// one name only (a hard link planted in a shared folder may name any file of the user's).
bool IsOwnFile(const struct stat& st);

// File objects over `host`. nullptr when the file cannot be opened (see OpenShared);
// a refused open takes no handle number.
std::unique_ptr<ReadableFile> OpenReadableHost(const std::string& host);
// OpenReadableHost of an own file, not through a link at the last part of the path.
std::unique_ptr<ReadableFile> OpenOwnReadableHost(const std::string& host);
// kCreate creates or empties; kAppend appends, creating a missing file; kAppendOwn
// appends to an existing own file, not through a link; kCreateNew creates a new file
// (O_EXCL, not through a link, readable by this user alone); kCreateNewShared as
// kCreateNew, with the access kCreate gives (0666 less the umask).
enum class WriteMode { kCreate, kAppend, kAppendOwn, kCreateNew, kCreateNewShared };
std::unique_ptr<WritableFile> OpenWritableHost(const std::string& host, WriteMode mode);

// Puts a host folder's entries on the disk (fsync of the folder).
bool SyncHostFolder(const std::string& host_folder);
// The file at `host` held alone (HeldFile); nullptr when it cannot be had in time.
// `host_of` turns the Windows path given to ReplaceWith into a host path.
using HostPathOf = std::function<std::string(const std::string&)>;
std::unique_ptr<HeldFile> HoldHostFile(const std::string& host, HostPathOf host_of);
// Env::ReadSmallFile on a host path.
// With `own_only`, only an own file, not through a link at the last part of the path.
bool ReadSmallHostFile(const std::string& host, std::size_t max_bytes, std::string* bytes,
                       bool own_only = false);
// Env::InspectOwn on a host path.
OwnFile InspectOwnHostFile(const std::string& host, FileStamp* stamp);
// Whether any open file refers to the file at `host` (a write lease tells); nothing
// when the file system grants no leases. With Takes::kOwnFile, nothing too when no own
// file is at `host` (a link there is not followed).
std::optional<bool> HostFileInUse(const std::string& host, Takes takes = Takes::kAnyFile);
// Whether any open file refers to the file at `host` for writing (a read lease tells);
// nothing when the system cannot tell.
std::optional<bool> HostFileWrittenTo(const std::string& host);
// OpenReadableHost of the file with device `device` and inode `inode` only, not through
// a link at the last part of the path.
std::unique_ptr<ReadableFile> OpenReadableHostOf(const std::string& host, std::uint64_t device,
                                                 std::uint64_t inode);
// Env::TakeAccessOf on host paths.
bool TakeHostAccessOf(const std::string& host, const std::string& model_host);
// HostFileInUse's way where leases are not granted: whether some process has the file
// open, from the open files that /proc lists; nothing when the open files of some
// process cannot be seen.
std::optional<bool> HostFileOpenInSomeProcess(const std::string& host);
// The same for the file of `file` (its stat), not counting this process's descriptor
// `skip_own_fd` (-1: none). With `writers_only`, only descriptors open for writing count.
std::optional<bool> OpenInSomeProcess(const struct stat& file, int skip_own_fd,
                                      bool writers_only = false);

}  // namespace ravlen::platform
