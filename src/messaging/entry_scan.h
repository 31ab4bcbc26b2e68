// The text rules of queue_text.h for a queue content read in pieces, so that a removal
// never holds more of a long file than one piece and the top entry's bounded text: what
// CutTopEntry, CompleteLinesLength and WholeEntriesLength give for the whole content,
// and CloseEveryLine applied piece by piece. Internal to the File module.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace ravlen::File {

// The size of the pieces in which removals read and copy queue files.
inline constexpr std::size_t kPieceBytes = 1u << 20;

class EntryScan {
 public:
  // `max_top_bytes`: the most of the top entry's text that is kept (beyond it, only
  // that it was longer is known).
  explicit EntryScan(std::size_t max_top_bytes) : max_top_bytes_(max_top_bytes) {}

  // The next bytes of the content.
  void Add(std::string_view piece);
  // After the last piece: the last line counts as ended, as ForEachLine sees it.
  void Finish();

  std::int64_t size() const { return size_; }
  // CompleteLinesLength and WholeEntriesLength of everything added.
  std::int64_t complete_lines_length() const { return complete_lines_; }
  std::int64_t whole_entries_length() const { return whole_entries_; }
  // CutTopEntry of everything added: where the rest begins, whether it is closed, and
  // the top entry's text (when it was no longer than max_top_bytes).
  std::int64_t rest_start() const { return rest_start_ >= 0 ? rest_start_ : size_; }
  bool rest_closed() const;
  bool top_too_long() const { return top_too_long_; }
  std::string TakeTopText() { return std::move(top_text_); }

 private:
  void EndLine(std::int64_t end, bool crlf);
  void AddToLine(std::string_view bytes);
  void DecideHead();
  void AppendTop(std::string_view bytes);

  std::size_t max_top_bytes_;
  std::int64_t size_ = 0;
  std::int64_t complete_lines_ = 0;
  std::int64_t whole_entries_ = 0;
  std::int64_t last_separator_ = -1;  // start of the last separator line ended so far
  std::int64_t rest_start_ = -1;
  std::int64_t line_start_ = 0;
  std::string line_head_;             // the current line's first three bytes at most
  bool line_open_ = false;            // bytes of a line not yet ended
  bool head_decided_ = false;         // whether the current line is a separator is known
  bool line_separator_ = false;
  bool pending_cr_ = false;           // the last byte was a CR (a LF may follow)
  bool first_separator_seen_ = false;
  bool in_top_ = true;                // the current line belongs to the top entry
  std::string top_text_;
  bool top_too_long_ = false;
  bool top_line_separator_ = false;   // the current line is the top's first separator
  bool lone_cr_in_rest_ = false;
  std::string tail_;                  // the content's last two bytes
};

// CloseEveryLine over a text written in pieces to `out`.
class LineCloser {
 public:
  explicit LineCloser(platform::WritableFile* out) : out_(out) {}
  bool Write(std::string_view piece);
  // Closes a last line left open; true when every write went through.
  bool Finish();

 private:
  platform::WritableFile* out_;
  bool pending_cr_ = false;
  bool line_open_ = false;
  bool ok_ = true;
};

// Reads `file` from its current position on, piece by piece, handing each piece to
// `take`, until the end or `limit` bytes. False on a read error.
template <typename Take>
bool ReadInPieces(platform::ReadableFile& file, std::int64_t limit, Take take) {
  std::string piece;
  for (std::int64_t done = 0; done < limit;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kPieceBytes, limit - done));
    if (!file.ReadSome(&piece, want)) return false;
    if (piece.empty()) return true;
    done += static_cast<std::int64_t>(piece.size());
    if (!take(std::string_view(piece))) return false;
  }
  return true;
}

// Reads past the first `bytes` bytes of `file`; false when it holds fewer, or on a read
// error.
bool SkipBytes(platform::ReadableFile& file, std::int64_t bytes);

}  // namespace ravlen::File
