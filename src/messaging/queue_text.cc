#include "messaging/queue_text.h"

#include <cstdint>
#include <cstring>

#include "databank/text_forms.h"

namespace ravlen::File {

namespace {

// Sixteen bytes at a time (GCC and Clang vector extensions): a line-end scan of every
// removal runs over the whole rest of the queue.
typedef char Bytes16 __attribute__((vector_size(16)));

// True when some CR in `text` is not followed by a LF.
bool HasLoneCr(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  Bytes16 crs, lfs, lone = {};
  std::memset(&crs, '\r', sizeof crs);
  std::memset(&lfs, '\n', sizeof lfs);
  for (; i + sizeof(Bytes16) + 1 <= n; i += sizeof(Bytes16)) {
    Bytes16 here, next;
    std::memcpy(&here, p + i, sizeof here);
    std::memcpy(&next, p + i + 1, sizeof next);
    lone |= (here == crs) & (next != lfs);
  }
  std::uint64_t halves[2];
  std::memcpy(halves, &lone, sizeof halves);
  if ((halves[0] | halves[1]) != 0) return true;
  for (; i < n; ++i) {
    if (p[i] == '\r' && (i + 1 >= n || p[i + 1] != '\n')) return true;
  }
  return false;
}

// True when copying `text` unchanged gives what writing each of its lines followed by
// CR LF would give: every CR is part of a CR LF and the text ends with one.
bool LinesAlreadyClosed(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() < 2 || text.substr(text.size() - 2) != kLineEnd) return false;
  return !HasLoneCr(text);
}

}  // namespace

std::string CloseEveryLine(std::string_view text) {
  if (LinesAlreadyClosed(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  ForEachLine(text, [&out](std::string_view line, std::size_t) {
    out.append(line).append(kLineEnd);
    return true;
  });
  return out;
}

std::size_t CompleteLinesLength(std::string_view text) {
  const std::size_t last = text.rfind(kLineEnd);
  return last == std::string_view::npos ? 0 : last + kLineEnd.size();
}

std::size_t WholeEntriesLength(std::string_view text) {
  std::size_t last_entry = 0;
  ForEachLine(text.substr(0, CompleteLinesLength(text)), [&](std::string_view line, std::size_t start) {
    if (IsSeparatorLine(line)) last_entry = start;
    return true;
  });
  return last_entry;
}

bool IsSeparatorLine(std::string_view line) { return line.substr(0, 3) == "---"; }

TopCut CutTopEntry(std::string_view content) {
  TopCut cut;
  cut.rest_start = content.size();
  bool first_separator_seen = false;
  ForEachLine(content, [&](std::string_view line, std::size_t start) {
    if (IsSeparatorLine(line)) {
      if (first_separator_seen) {
        cut.rest_start = start;
        return false;
      }
      first_separator_seen = true;
      return true;
    }
    cut.top_text.append(line).append(kLineEnd);
    return true;
  });
  cut.rest_closed = LinesAlreadyClosed(content.substr(cut.rest_start));
  return cut;
}

TopSplit SplitTopEntry(std::string_view content) {
  TopCut cut = CutTopEntry(content);
  return {std::move(cut.top_text), CloseEveryLine(content.substr(cut.rest_start))};
}

std::string WithClosedLastLine(std::string text) {
  if (text.empty() || text.back() == '\r') return text;
  if (text.size() >= 2 && std::string_view(text).substr(text.size() - 2) == kLineEnd) {
    return text;
  }
  text.append(kLineEnd);
  return text;
}

std::string HeaderLine(const platform::LocalTime& t) {
  return std::string(kHeaderPrefix) + Data::DateText(t) + " " + Data::TimeText(t);
}

}  // namespace ravlen::File
