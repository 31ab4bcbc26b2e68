// The relay's trace log: Ravlenrelay.<node>.log in the relay's folder, one line
// "MM-DD-YYYY HH:MM:SS| text" per event, also written to standard error. Texts from
// queues and other nodes are shown with their line breaks as \r and \n (and a
// backslash as \\), so that one event is always one line, and at most their first
// kShownChars characters. Once the log reaches kMaxLogBytes it becomes
// Ravlenrelay.<node>.log.old (replacing the older one) and a new log begins; a line
// is appended without reading the log. Lines gather in memory for up to kGatherMs
// (Flush with the time; the relay calls it once a round) or until 64 KB of them wait,
// so that a burst of events (many nodes starting at once) costs a few writes; the
// lines of a take and of a delivery are written at once (Flush without a time).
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
  // The log goes by the name OwnName gives for `path` (own_files.h); what stood there
  // in its place is moved out of the way. Every line written first writes the notes of
  // own_files.h that wait.
  void Open(const std::string& path);
  const std::string& path() const { return path_; }
  void Write(const std::string& line);
  // Writes the lines gathered once the first of them has waited kGatherMs (`now_ms` on
  // the monotonic clock); without a time, at once.
  void Flush(std::int64_t now_ms);
  void Flush();
  // When Flush has lines to write; -1 when none wait.
  std::int64_t due_ms() const { return since_ms_ < 0 ? -1 : since_ms_ + kGatherMs; }
  static constexpr std::int64_t kGatherMs = 100;
  ~RelayLog() { Flush(); }

 private:
  std::string path_;
  std::int64_t size_ = 0;
  std::string pending_;
  std::int64_t since_ms_ = -1;  // when the first line waiting was written
  bool writing_notes_ = false;
};

}  // namespace ravlen::relay
