// The relay's trace log: Ravlenrelay.<node>.log in the relay's folder, one line
// "MM-DD-YYYY HH:MM:SS| text" per event, also written to standard error. Texts from
// queues and other nodes are shown with their line breaks as \r and \n (and a
// backslash as \\), so that one event is always one line, and at most their first
// kShownChars characters. Once the log reaches kMaxLogBytes it becomes
// Ravlenrelay.<node>.log.old (replacing the older one) and a new log begins; a line
// is appended without reading the log. Lines gather in memory until Flush (which the
// relay calls once a round) or until 64 KB of them wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ravlen::relay {

inline constexpr std::size_t kShownChars = 200;
inline constexpr std::int64_t kMaxLogBytes = 8 << 20;

// The text with CR, LF and backslash written as \r, \n and \\.
std::string Escaped(std::string_view text);
// The first kShownChars characters of the text, escaped, and "..." when there is more.
std::string Shown(std::string_view text);

class RelayLog {
 public:
  // Anything but an own file at the path (a planted link) is replaced by an empty log.
  void Open(const std::string& path);
  const std::string& path() const { return path_; }
  void Write(const std::string& line);
  void Flush();
  ~RelayLog() { Flush(); }

 private:
  std::string path_;
  std::int64_t size_ = 0;
  std::string pending_;
};

}  // namespace ravlen::relay
