// Deleting, moving and replacing files on the host with Windows' rules (internal to
// the platform layer). Each refuses a source that another open file holds (see
// posix_files.h). All paths are host paths.
#pragma once

#include <string>

#include "platform/env.h"

namespace ravlen::platform {

// Removes the regular file at `host`; false when it is missing, no regular file, or
// held open.
bool DeleteHostFile(const std::string& host);

// Moves the file `from` to `to`, where nothing may exist. Uses rename(2) within one
// file system; across file systems copies (MoveByCopy). False, with nothing changed,
// when `from` is missing or held open, something exists at `to`, or the move fails.
bool MoveHostFile(const std::string& from, const std::string& to);

// Moves `from` onto `to` in one step (rename(2) over it; across file systems a copy to
// a temporary file beside `to` renamed over it). With `expected`, only when `to` exists
// with that stamp and no other open file holds it. False, with `to` untouched, when
// the move cannot be made.
bool ReplaceHostFile(const std::string& from, const std::string& to, const FileStamp* expected);

// Moves `from` onto `to` while the caller holds `to` alone on `held_fd` (HeldFile):
// with `keep_old` the two change places (rename exchange) where the file system allows
// it. Only when `to` still names the held file and no other open file holds `from`.
bool ReplaceHeldHostFile(int held_fd, const std::string& from, const std::string& to, bool keep_old);

// Env::FreeOwnName on a host path; the suffix of the name a folder or a file went to
// is in `aside`.
FreedName FreeOwnHostName(const std::string& host);
// Env::DeleteOwnFile on a host path.
bool DeleteOwnHostFile(const std::string& host);
// Env::ReplaceOwnFile on host paths.
bool ReplaceOwnHostFile(const std::string& from, const std::string& to);

// The cross-file-system path of MoveHostFile, usable on one file system too: copies
// `from` to the new file `to` (contents, permission bits, modification time), flushes
// and closes the copy, and only then removes `from`. When anything fails the partial
// copy is removed and `from` stays.
bool MoveByCopy(const std::string& from, const std::string& to);

}  // namespace ravlen::platform
