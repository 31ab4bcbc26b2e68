// The PO input queue that a take replaced. A program that had the queue open at that
// moment may still write to the old file: one that takes no locks, or an appender that
// gave up waiting for the take's hold and appends without it. So the take keeps the old
// file, swapped to the staging file's name (HeldFile::ReplaceWith with keep_old), and
// before the next take, which needs that name:
//   - whatever was written to the old file after the take copied it is appended to the
//     queue: whole entries while a program still has the file open, everything once
//     nobody does;
//   - the old file is deleted once nobody has it open, or once kReplacedWaitMs have
//     passed (a program that keeps it open longer, or a system that cannot tell, must
//     not stop the takes for good; logged).
// An entry written late thus lands behind the entries appended to the new queue
// meanwhile. Where the swap is not possible (the staging file on another file system)
// the old file is gone with the take, as before, and nothing is left to settle.
#include <memory>

#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "platform/env.h"
#include "relay/own_files.h"
#include "relay/relay.h"

namespace ravlen::relay {

namespace {

constexpr std::int64_t kReplacedWaitMs = 2000;

}  // namespace

// True once nothing is left of the replaced queue; false while it must wait.
bool Relay::SettleReplacedQueue(const std::string& path) {
  if (!replaced_) return true;
  platform::Env& env = platform::Current();
  platform::FileStamp stamp;
  switch (env.InspectOwn(staging_, &stamp)) {
    case platform::OwnFile::kMissing:
      replaced_.reset();  // gone: nothing more can come through it
      return true;
    case platform::OwnFile::kForeign:
      // Another user's queue file (the take replaced one that the relay had not
      // made): it is not read back through a name in the shared folder, but moved out
      // of the way (or left, and the next take uses another name).
      log_.Write("the PO input queue that a take replaced belongs to another user; what is "
                 "still written to it is not carried");
      FreeName(staging_);
      replaced_.reset();
      return true;
    case platform::OwnFile::kOwn:
      break;
  }
  if (stamp.device != replaced_->device || stamp.inode != replaced_->inode) {
    replaced_.reset();
    return true;
  }
  const bool waited_out = MonotonicMs() - replaced_->since_ms >= kReplacedWaitMs;
  const bool in_use = env.OwnFileInUse(staging_).value_or(!waited_out);
  if (stamp.size > replaced_->carried && !CarryLateEntries(path, in_use)) return false;
  if (in_use && !waited_out) return false;
  if (in_use) {
    log_.Write("a program still has the PO input queue open that a take replaced " +
               std::to_string(kReplacedWaitMs / 1000) + " s ago; what it writes there now is lost");
  }
  if (!env.DeleteOwnFile(staging_) &&
      env.InspectOwn(staging_, nullptr) != platform::OwnFile::kMissing) {
    return false;
  }
  replaced_.reset();
  return true;
}

// Appends what was written to the replaced queue after the take copied it.
bool Relay::CarryLateEntries(const std::string& path, bool in_use) {
  platform::Env& env = platform::Current();
  std::string content;
  {
    std::unique_ptr<platform::ReadableFile> file = env.OpenOwnRead(staging_);
    if (!file || !file->ReadRest(&content)) return false;
  }
  if (static_cast<std::int64_t>(content.size()) <= replaced_->carried) return true;
  const std::string_view late =
      std::string_view(content).substr(static_cast<std::size_t>(replaced_->carried));
  const std::size_t taken = in_use ? File::WholeEntriesLength(late) : late.size();
  if (taken == 0) return true;
  std::string entries = File::CloseEveryLine(late.substr(0, taken));
  platform::ScopedWaitLimit limit(kQueueHoldWaitMs);
  std::unique_ptr<platform::WritableFile> queue = env.AppendFile(path);
  if (!queue || !queue->HoldAlone()) return false;
  if (!queue->AtLineStart()) entries.insert(0, File::kLineEnd);
  const bool written = queue->Write(entries);
  if (!(queue->Close() && written)) return false;
  replaced_->carried += static_cast<std::int64_t>(taken);
  log_.Write("appended again " + std::to_string(taken) +
             " bytes that a program wrote to the PO input queue as a take replaced it");
  pump_due_ = true;
  return true;
}

}  // namespace ravlen::relay
