#include "messaging/side_writers.h"

#include <map>
#include <mutex>

namespace ravlen::File {

namespace {

struct Seen {
  std::int64_t size = 0;
  std::int64_t since_ms = 0;  // when it was first seen at this size
};

// Removals run on the window's thread, and in the relay on its own.
std::mutex seen_mutex;
// By host path; never destroyed (removals may run during exit). Entries go when their
// file is forgotten; the bound only guards against files that never are.
std::map<std::string, Seen>* seen = nullptr;
constexpr std::size_t kMaxSeen = 256;

}  // namespace

bool WriterStillAtWork(platform::Env& env, const std::string& path, std::int64_t size) {
  const std::string host = env.HostPath(path);
  const std::int64_t now = env.MonotonicMs();
  std::lock_guard<std::mutex> lock(seen_mutex);
  if (seen == nullptr) seen = new std::map<std::string, Seen>;
  if (seen->size() >= kMaxSeen && !seen->contains(host)) seen->clear();
  auto [it, fresh] = seen->try_emplace(host, Seen{size, now});
  if (!fresh && it->second.size != size) it->second = Seen{size, now};
  return now - it->second.since_ms < kMaxHoldBackMs;
}

void ForgetSideWriter(platform::Env& env, const std::string& path) {
  const std::string host = env.HostPath(path);
  std::lock_guard<std::mutex> lock(seen_mutex);
  if (seen != nullptr) seen->erase(host);
}

}  // namespace ravlen::File
