// The text rules of queue files, apart from any file: how a queue's content splits into
// lines, which line is a separator, what the top entry's text is and what stays behind
// when it is removed, and the fixed date and time forms of the header line.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace ravlen::File {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kHeaderPrefix = "--- Entry by DAV Default on ";

// A line whose first three characters are "---".
bool IsSeparatorLine(std::string_view line);

// Calls visit(line, start) for each line of `content`, where `start` is the offset at
// which the line begins. A line ends at CR LF or at a lone CR; a lone LF belongs to the
// line; a line end at the very end opens no further line. Stops early when visit
// returns false.
template <typename Visit>
void ForEachLine(std::string_view content, Visit visit) {
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t cr = content.find('\r', pos);
    std::size_t end = cr == std::string_view::npos ? content.size() : cr;
    std::size_t next = end;
    if (cr != std::string_view::npos) {
      next = cr + 1;
      if (next < content.size() && content[next] == '\n') ++next;
    }
    if (!visit(content.substr(pos, end - pos), pos)) return;
    pos = next;
  }
}

// The queue content cut at its top entry.
struct TopSplit {
  // What ReadTopEntry gives: every line before the second separator line except the
  // first separator line, each followed by CR LF.
  std::string top_text;
  // What stays in the queue: every line from the second separator line on, each
  // followed by CR LF; empty when there is no second separator line.
  std::string rest;
};
TopSplit SplitTopEntry(std::string_view content);

// The same cut without copying what stays: `rest_start` is where the second separator
// line begins (the end of the content when there is none). When `rest_closed`, the
// content from there on already is the rest, every line ending in CR LF; otherwise
// CloseEveryLine of it is.
struct TopCut {
  std::string top_text;
  std::size_t rest_start = 0;
  bool rest_closed = true;
};
TopCut CutTopEntry(std::string_view content);

// The length of `text` up to and including its last CR LF: what a writer that is still
// at work has surely finished (a write that crosses a page of the file can be seen
// half done).
std::size_t CompleteLinesLength(std::string_view text);

// The length of `text` up to where its last entry begins (its last separator line among
// its complete lines; 0 when there is none): what a writer that still has the file
// open has surely finished, since its last entry counts as unfinished until a further
// entry begins after it or the writer closes the file.
std::size_t WholeEntriesLength(std::string_view text);
// Every line of `text` followed by CR LF (lines as ForEachLine splits them).
std::string CloseEveryLine(std::string_view text);

// `text` followed by CR LF unless it is empty or its last line already ends (in CR LF
// or a lone CR), so that whatever is written after it starts a line of its own.
std::string WithClosedLastLine(std::string text);

// "--- Entry by DAV Default on " date " " time, without its line end.
std::string HeaderLine(const platform::LocalTime& t);

}  // namespace ravlen::File
