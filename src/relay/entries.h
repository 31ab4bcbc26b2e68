// The entries at the top of a queue file's content, read in one pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravlen::relay {

struct TopEntry {
  std::string text;      // as ReadTopEntry would give it (every line followed by CR LF)
  std::size_t end = 0;   // where the entry after it begins in the content
};

// The first `count` entries of a queue's content (entries as the queue files define
// them: lines before the first separator line begin the top entry). Time in
// proportion to the entries read, not to the whole content.
std::vector<TopEntry> TopEntries(std::string_view content, std::size_t count);

}  // namespace ravlen::relay
