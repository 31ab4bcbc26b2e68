/*
 * Splits a queue's content into entries at separator lines and hands each entry's text and end
 * offset to a callback; TopEntries collects the first `count` by stopping the walk once it holds
 * enough.
 */
#include "relay/entries.h"

#include "messaging/queue_text.h"

namespace ravlen::relay {

void ForEachTopEntry(std::string_view content,
                     const std::function<bool(const std::string& text, std::size_t end)>& each) {
  if (content.empty()) return;
  std::string text;
  bool separator_seen = false;
  bool stopped = false;
  File::ForEachLine(content, [&](std::string_view line, std::size_t start) {
    if (File::IsSeparatorLine(line)) {
      // The first separator line is the top entry's own; each later one ends an entry.
      if (separator_seen) {
        stopped = !each(text, start);
        text.clear();
        if (stopped) return false;
      }
      separator_seen = true;
      return true;
    }
    text.append(line).append(File::kLineEnd);
    return true;
  });
  // The last entry runs to the content's end and is still handed over when empty, as when the
  // content ends just after a separator line.
  if (!stopped) each(text, content.size());
}

std::vector<TopEntry> TopEntries(std::string_view content, std::size_t count) {
  std::vector<TopEntry> entries;
  if (count == 0) return entries;
  ForEachTopEntry(content, [&](const std::string& text, std::size_t end) {
    entries.push_back(TopEntry{text, end});
    return entries.size() < count;
  });
  return entries;
}

}  // namespace ravlen::relay
