#include "relay/entries.h"

#include "messaging/queue_text.h"

namespace ravlen::relay {

std::vector<TopEntry> TopEntries(std::string_view content, std::size_t count) {
  std::vector<TopEntry> entries;
  if (count == 0 || content.empty()) return entries;
  std::string text;
  bool separator_seen = false;
  File::ForEachLine(content, [&](std::string_view line, std::size_t start) {
    if (File::IsSeparatorLine(line)) {
      // The first separator line is the top entry's own; each later one ends an entry.
      if (separator_seen) {
        entries.push_back(TopEntry{std::move(text), start});
        text.clear();
        if (entries.size() == count) return false;
      }
      separator_seen = true;
      return true;
    }
    text.append(line).append(File::kLineEnd);
    return true;
  });
  if (entries.size() < count) entries.push_back(TopEntry{std::move(text), content.size()});
  return entries;
}

}  // namespace ravlen::relay
