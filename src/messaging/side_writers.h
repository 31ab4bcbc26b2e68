// Whether the last entry of a file that a writer has open (a removal's side file, or the
// queue file a landing holds) is still being written, so that a writer that takes long
// over one entry holds back only that entry, and what lies behind it, for a bounded
// time. Internal to the File module.
//
// Only writers count: a program that merely reads the file (one that follows it as it
// grows, a backup) never makes its last entry unfinished (Env::WrittenTo). With a
// writer there, the last entry counts as still being written while its last line is
// open or the file has grown within kQuietMs; a writer that keeps the file open and
// writes nothing holds nothing once that time has passed. While it is being written,
// the entry holds back what lies behind it (later side files, the queue file's later
// entries) for kMaxHoldBackMs from the moment the entry's first byte was first seen;
// after that the queue goes on and the entry lands when it is whole.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace ravlen::File {

// How long the first byte of an entry that a writer is still writing holds back what
// lies behind it.
inline constexpr std::int64_t kMaxHoldBackMs = 10'000;
// How long a file that a writer keeps open must go without growing before its last
// entry (its last line closed) counts as whole.
inline constexpr std::int64_t kQuietMs = 5'000;

enum class LastEntry {
  kWhole,         // it may be taken
  kBeingWritten,  // not yet; it holds back what lies behind it
  kPastBound,     // not yet; what lies behind it goes on without it
};

// Judges the last entry of the file at `path`, which a writer has open: the entry
// begins at byte `start`, the file holds `size` bytes, and its last line is still open
// (without its line end) when `last_line_open`. Remembers when it first saw the entry
// and when the file last grew.
LastEntry JudgeLastEntry(platform::Env& env, const std::string& path, std::int64_t start,
                         std::int64_t size, bool last_line_open);
// Whether the file at `path` (a writer has it open, with `size` bytes) holds back what
// lies behind its last entry now; a file never judged counts as just seen.
bool HoldsBehind(platform::Env& env, const std::string& path, std::int64_t size);
// Forgets the file at `path` (closed, landed or gone).
void ForgetSideWriter(platform::Env& env, const std::string& path);

}  // namespace ravlen::File
