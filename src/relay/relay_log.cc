#include "relay/relay_log.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/env.h"

namespace ravlen::relay {

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Shown(std::string_view text) {
  if (text.size() <= kShownChars) return Escaped(text);
  return Escaped(text.substr(0, kShownChars)) + "...";
}

void RelayLog::Open(const std::string& path) {
  path_ = path;
  size_ = platform::Current().FileLength(path);
  if (size_ < 0) size_ = 0;
}

void RelayLog::Write(const std::string& line) {
  std::cerr << "ravlen-relay: " << line << '\n';
  if (path_.empty()) return;
  const platform::LocalTime t = platform::Current().Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d %02d:%02d:%02d| ", t.month, t.day, t.year,
                t.hour, t.minute, t.second);
  pending_.append(stamp).append(line).append("\r\n");
  if (pending_.size() >= (64 << 10)) Flush();
}

void RelayLog::Flush() {
  std::cerr.flush();
  if (pending_.empty() || path_.empty()) return;
  platform::Env& env = platform::Current();
  if (size_ >= kMaxLogBytes) {
    env.Replace(path_, path_ + ".old", nullptr);
    size_ = 0;
  }
  if (std::unique_ptr<platform::WritableFile> file = env.AppendFile(path_)) {
    file->ReleaseHandle();
    if (file->Write(pending_) && file->Close()) size_ += static_cast<std::int64_t>(pending_.size());
  }
  pending_.clear();
}

}  // namespace ravlen::relay
