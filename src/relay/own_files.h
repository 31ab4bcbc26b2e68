// The relay's own files (state, outbox, batch, staging file, log) lie in its folder,
// which is the temp folder that other programs share (RelayFolder). Whatever stands at
// one of their names may have been planted there: these calls never follow a link at
// the name and never open a file of another user, so a planted link leads nowhere.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace ravlen::relay {

// Puts a new file with `bytes` at the path, readable and writable by this user alone
// (or, with kShared, by whoever a new queue file is open to): whatever bore the name
// (an older file, a link) is deleted first, never written through. With `sync`, on the
// disk before it returns. False when the file could not be written whole (what bore
// the name may be gone then).
bool WriteOwnFile(const std::string& path, std::string_view bytes, bool sync,
                  platform::NewFileAccess access = platform::NewFileAccess::kOwnerOnly);

// The whole of an own file of at most `max_bytes`. False, with *bytes empty, when
// there is none at the path (nothing, a link, another user's file, a folder), when it
// is longer, or on a read error.
bool ReadOwnFile(const std::string& path, std::size_t max_bytes, std::string* bytes);

// The start's reading of a record file of the relay's (its state, its outbox): the
// whole own file at the path (at most `max_bytes`), or nothing when nothing is there.
// False when something else stands there (a link, another user's file: left for the
// caller's next write to replace) or the file cannot be read whole (set aside with
// SetAside); *problem then says so, for the log, beginning with `what` and the path.
bool ReadRecordFile(const std::string& what, const std::string& path, std::size_t max_bytes,
                    std::string* bytes, std::string* problem);

// Moves the own file at the path to the path with `suffix` added (replacing one there),
// so that nothing reads it again and nothing of it is lost; what happened, for the log:
// `what`, the path and `why`, and where the file went.
std::string SetAside(const std::string& what, const std::string& path, const std::string& suffix,
                     const std::string& why);

// An own file opened for appending, created (readable by this user alone) when
// nothing bears the name; nullptr when anything else bears it. Its handle number is
// released (the relay's bookkeeping never shows in a trace).
std::unique_ptr<platform::WritableFile> AppendOwn(const std::string& path);

// The folder part of a path, host ("/") or Windows ("\\"); empty when it has none.
std::string FolderOf(const std::string& path);

}  // namespace ravlen::relay
