#include "messaging/side_writers.h"

#include <map>
#include <mutex>
#include <optional>

namespace ravlen::File {

namespace {

struct Seen {
  std::int64_t start = -1;      // where the last entry begins
  std::int64_t size = 0;
  std::int64_t first_ms = 0;    // when the entry beginning at `start` was first seen
  std::int64_t grown_ms = 0;    // when the file was last seen to grow (or first seen)
  bool whole = false;           // judged whole at the last look
};

// Removals run on the window's thread, and in the relay on its own.
std::mutex seen_mutex;
// By file (KeyOf); never destroyed (removals may run during exit). Entries go when their
// file is forgotten; the bound only guards against files that never are.
std::map<std::string, Seen>* seen = nullptr;
constexpr std::size_t kMaxSeen = 256;

// A file is known by its identity, which stays with it when it is renamed (a queue file
// moved aside and put back is the same file); by its path where it has none.
std::string KeyOf(platform::Env& env, const std::string& path) {
  if (std::optional<platform::FileStamp> stamp = env.Stamp(path)) {
    return std::to_string(stamp->device) + ":" + std::to_string(stamp->inode);
  }
  return env.HostPath(path);
}

Seen& Look(const std::string& host, std::int64_t now) {
  if (seen == nullptr) seen = new std::map<std::string, Seen>;
  if (seen->size() >= kMaxSeen && !seen->contains(host)) seen->clear();
  auto [it, fresh] = seen->try_emplace(host, Seen{});
  if (fresh) it->second.first_ms = it->second.grown_ms = now;
  return it->second;
}

}  // namespace

LastEntry JudgeLastEntry(platform::Env& env, const std::string& path, std::int64_t start,
                         std::int64_t size, bool last_line_open) {
  const std::string host = KeyOf(env, path);
  const std::int64_t now = env.MonotonicMs();
  std::lock_guard<std::mutex> lock(seen_mutex);
  Seen& entry = Look(host, now);
  if (entry.start != start) {
    // Another entry (the one before it landed): its first byte is seen now, unless this
    // is the file's first look, which counts from then.
    if (entry.start >= 0) entry.first_ms = entry.grown_ms = now;
    entry.start = start;
  }
  if (entry.size != size) {
    if (entry.size != 0 || entry.start != start) entry.grown_ms = now;
    entry.size = size;
  }
  entry.whole = !last_line_open && now - entry.grown_ms >= kQuietMs;
  if (entry.whole) return LastEntry::kWhole;
  return now - entry.first_ms < kMaxHoldBackMs ? LastEntry::kBeingWritten : LastEntry::kPastBound;
}

bool HoldsBehind(platform::Env& env, const std::string& path, std::int64_t size) {
  const std::string host = KeyOf(env, path);
  const std::int64_t now = env.MonotonicMs();
  std::lock_guard<std::mutex> lock(seen_mutex);
  Seen& entry = Look(host, now);
  if (entry.size != size) {
    entry.size = size;
    entry.grown_ms = now;
    entry.whole = false;
  }
  return !entry.whole && now - entry.first_ms < kMaxHoldBackMs;
}

void ForgetSideWriter(platform::Env& env, const std::string& path) {
  const std::string host = KeyOf(env, path);
  std::lock_guard<std::mutex> lock(seen_mutex);
  if (seen != nullptr) seen->erase(host);
}

}  // namespace ravlen::File
