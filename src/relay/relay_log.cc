#include "relay/relay_log.h"

#include <iostream>
#include <memory>

#include "databank/text_forms.h"
#include "platform/env.h"
#include "relay/own_files.h"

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
  platform::FileStamp stamp;
  // Anything but an own file at the name is moved out of the way here (or another name
  // is used).
  const bool own = platform::Current().InspectOwn(OwnName(path), &stamp) == platform::OwnFile::kOwn;
  size_ = own ? stamp.size : 0;
}

void RelayLog::Write(const std::string& line) {
  // What the relay's own names met comes first: it happened before this line's event.
  if (!writing_notes_) {
    writing_notes_ = true;
    for (const std::string& note : TakeOwnNameNotes()) Write(note);
    writing_notes_ = false;
  }
  std::cerr << "ravlen-relay: " + line + "\n";  // one write: standard error is unbuffered
  if (path_.empty()) return;
  platform::Env& env = platform::Current();
  const platform::LocalTime t = env.Now();
  if (pending_.empty()) since_ms_ = env.MonotonicMs();
  pending_.append(Data::DateText(t)).append(" ").append(Data::TimeText(t)).append("| ");
  pending_.append(line).append("\r\n");
  if (pending_.size() >= (64 << 10)) Flush();
}

void RelayLog::Flush(std::int64_t now_ms) {
  for (const std::string& note : TakeOwnNameNotes()) Write(note);
  if (since_ms_ >= 0 && now_ms >= since_ms_ + kGatherMs) Flush();
}

void RelayLog::Flush() {
  since_ms_ = -1;
  if (pending_.empty() || path_.empty()) return;
  platform::Env& env = platform::Current();
  const std::string name = OwnName(path_);
  if (size_ >= kMaxLogBytes) {
    env.ReplaceOwnFile(name, OwnName(path_ + ".old"));
    size_ = 0;
  }
  if (std::unique_ptr<platform::WritableFile> file = AppendOwn(name)) {
    if (file->Write(pending_) && file->Close()) size_ += static_cast<std::int64_t>(pending_.size());
  }
  pending_.clear();
}

}  // namespace ravlen::relay
