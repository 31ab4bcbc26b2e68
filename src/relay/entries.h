// The entries at the top of a queue file's content, read in one pass.
#pragma once

#include <functional>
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

// Each entry of a queue's content in turn, as TopEntries gives them, without keeping
// them: `each` gets the entry's text and where the entry after it begins, and returns
// false to stop.
void ForEachTopEntry(std::string_view content,
                     const std::function<bool(const std::string& text, std::size_t end)>& each);

}  // namespace ravlen::relay
