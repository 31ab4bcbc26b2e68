// The relay's trace log: Ravlenrelay.<node>.log in the relay's folder, one line
// "MM-DD-YYYY HH:MM:SS| text" per event, also written to standard error. Texts from
// queues and other nodes are shown with their line breaks as \r and \n (and a
// backslash as \\), so that one event is always one line.
#pragma once

#include <string>
#include <string_view>

namespace ravlen::relay {

// The text with CR, LF and backslash written as \r, \n and \\.
std::string Escaped(std::string_view text);

class RelayLog {
 public:
  void Open(const std::string& path) { path_ = path; }
  const std::string& path() const { return path_; }
  void Write(const std::string& line);

 private:
  std::string path_;
};

}  // namespace ravlen::relay
