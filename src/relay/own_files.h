// The relay's own files (state, outbox, batch, staging file, log) lie in its folder,
// which is the temp folder that other programs share (RelayFolder). Whatever stands at
// one of their names may have been planted there: these calls never follow a link at
// the name and never open a file of another user, so a planted link leads nowhere.
//
// A name is the relay's own: what another program put there is moved out of the way
// without being opened (Env::FreeOwnName: a link, a pipe or a socket is removed, a
// folder or another user's file is moved aside whole). Where the system refuses that
// (another user's file in a folder with the sticky bit, as /tmp is), the file goes by
// the next of the names `<name>~2` ... `<name>~8` that can be had (OwnName), and a
// later start finds it there. What was moved or removed, and a name used instead of
// another, is noted once for the relay's log (TakeOwnNameNotes).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace ravlen::relay {

// The most names an own file may go by: its own and kOwnNameTries - 1 others.
inline constexpr int kOwnNameTries = 8;

// The name the own file of the usual name `path` goes by: the first of `path`,
// `path`~2, ... that holds an own file; otherwise the first that can be cleared for
// one (FreeName). `path` itself when none can be had (what is then done with it
// fails, and says so).
std::string OwnName(const std::string& path);

// The first of `path`, `path`~2, ... that holds an own file, the name OwnName gives
// first; empty when none does. Nothing is moved or noted.
std::string FoundOwnName(const std::string& path);

// Env::FreeOwnName of the name, with what it removed or moved aside noted for the log.
platform::FreedName FreeName(const std::string& name);

// Puts a new file with `bytes` at the name, readable and writable by this user alone
// (or, with kShared, by whoever a new queue file is open to): an own file there is
// deleted first, anything else cleared (FreeName), never written through. With `sync`,
// on the disk before it returns. False when the file could not be written whole (what
// bore the name may be gone then).
bool WriteOwnFile(const std::string& name, std::string_view bytes, bool sync,
                  platform::NewFileAccess access = platform::NewFileAccess::kOwnerOnly);

// The whole of an own file of at most `max_bytes`. False, with *bytes empty, when
// there is none at the path (nothing, a link, another user's file, a folder), when it
// is longer, or on a read error.
bool ReadOwnFile(const std::string& path, std::size_t max_bytes, std::string* bytes);

// The start's reading of a record file of the relay's (its state, its outbox), at the
// name OwnName gave: the whole own file there (at most `max_bytes`), or nothing when
// nothing is there. False when something else stands there (no name could be had) or
// the file cannot be read whole (set aside with SetAside); *problem then says so, for
// the log, beginning with `what` and the path.
bool ReadRecordFile(const std::string& what, const std::string& path, std::size_t max_bytes,
                    std::string* bytes, std::string* problem);

// Moves the own file at the path to the path with `suffix` added (replacing one there),
// so that nothing reads it again and nothing of it is lost; what happened, for the log:
// `what`, the path and `why`, and where the file went.
std::string SetAside(const std::string& what, const std::string& path, const std::string& suffix,
                     const std::string& why);

// An own file opened for appending, created (readable by this user alone) when
// nothing bears the name, or only what FreeName clears; nullptr otherwise. Its handle
// number is released (the relay's bookkeeping never shows in a trace).
std::unique_ptr<platform::WritableFile> AppendOwn(const std::string& name);

// What the calls above noted since the last call, oldest first: each link removed (once
// a name), each folder or file moved aside, each name used instead of another (once).
std::vector<std::string> TakeOwnNameNotes();

// The folder part of a path, host ("/") or Windows ("\\"); empty when it has none.
std::string FolderOf(const std::string& path);

}  // namespace ravlen::relay
