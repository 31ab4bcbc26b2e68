// The line-end rule of every text file the node's programs share: a line ends at CR LF
// or at a lone CR; a lone LF belongs to its line.
#pragma once

#include <string_view>

namespace ravlen::platform {

// Whether text appended after these bytes begins a line of its own: they are empty or
// end with a line end.
inline bool EndsAtLineStart(std::string_view bytes) {
  if (bytes.empty() || bytes.back() == '\r') return true;
  return bytes.back() == '\n' && bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r';
}

}  // namespace ravlen::platform
