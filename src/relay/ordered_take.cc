// Removal of the top entry by compare and replace.
//
//   1. Note the queue file's stamp (which file, length, time of change).
//   2. Read the whole file and cut off the top entry.
//   3. Write the remaining entries to the staging file.
//   4. Replace the queue file by the staging file, on condition that it still has
//      the stamp of step 1 and no other program holds it open (Env::Replace checks
//      both under an exclusive lock). This is the commit point.
//   5. Otherwise (an entry was appended, or an appender has the file open) nothing
//      has changed: start again from step 1 with what is there now.
//
// The queue path always names a complete queue file: the old one up to the commit,
// the new one after it. An appender that opened the old file before the commit holds
// it, so the replace waits for it; one that opens it after finds the new file (the
// platform reopens a path that was replaced meanwhile). A stop at any instant leaves
// at most the staging file behind, which holds only copies and is overwritten next
// time.
#include "relay/ordered_take.h"

#include <memory>

#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "platform/env.h"

namespace ravlen::relay {

namespace {

constexpr int kAttempts = 5;

bool WriteStaging(platform::Env& env, const std::string& staging, std::string_view text) {
  std::unique_ptr<platform::WritableFile> file = env.CreateFile(staging);
  if (!file) return false;
  bool written = text.empty() || file->Write(text);
  written = file->Close() && written;
  return written && env.FileLength(staging) == static_cast<std::int64_t>(text.size());
}

}  // namespace

std::optional<std::string> TakeTopEntryInOrder(const std::string& queue,
                                               const std::string& staging) {
  platform::Env& env = platform::Current();
  const std::string path = File::ResolveQueuePath(queue);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::optional<platform::FileStamp> stamp = env.Stamp(path);
    if (!stamp) return std::nullopt;
    std::string content;
    {
      std::unique_ptr<platform::ReadableFile> file = env.OpenRead(path);
      if (!file || !file->ReadRest(&content)) continue;
    }
    File::TopCut cut = File::CutTopEntry(content);
    std::string_view rest = std::string_view(content).substr(cut.rest_start);
    std::string closed_rest;
    if (!cut.rest_closed) rest = closed_rest = File::CloseEveryLine(rest);
    if (WriteStaging(env, staging, rest) && env.Replace(staging, path, &*stamp)) {
      return std::move(cut.top_text);
    }
    if (attempt > 0) platform::SleepMilliseconds(1);
  }
  env.DeleteFile(staging);
  return std::nullopt;
}

}  // namespace ravlen::relay
