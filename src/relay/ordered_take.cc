// Removal of the top entry by compare and replace.
//
//   1. Note the queue file's stamp (which file, length, time of change).
//   2. Read the whole file and cut off the first entries.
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

std::vector<std::string> TopEntries(std::string_view content, std::size_t count,
                                    std::size_t* rest_start) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (entries.size() < count && at < content.size()) {
    File::TopCut cut = File::CutTopEntry(content.substr(at));
    entries.push_back(std::move(cut.top_text));
    at += cut.rest_start;
  }
  *rest_start = at;
  return entries;
}

std::optional<std::vector<std::string>> TakeTopEntriesInOrder(const std::string& queue,
                                                              std::size_t count,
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
    std::size_t rest_start = 0;
    std::vector<std::string> taken = TopEntries(content, count, &rest_start);
    const std::string rest = File::CloseEveryLine(std::string_view(content).substr(rest_start));
    if (WriteStaging(env, staging, rest) && env.Replace(staging, path, &*stamp)) return taken;
    if (attempt > 0) platform::SleepMilliseconds(1);
  }
  env.DeleteFile(staging);
  return std::nullopt;
}

}  // namespace ravlen::relay
