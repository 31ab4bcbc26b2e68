/*
 * Scans queue content piece by piece and carries line state across piece borders. Add splits
 * pieces at CRs, AddToLine gathers a line's first three bytes until DecideHead can tell whether it
 * is a separator, and EndLine records where complete lines and whole entries end. Only CR LF
 * counts for those lengths: a lone CR ends a line but not a complete one, and a LF alone stays
 * inside its line. LineCloser streams text to a file with every CR closed as CR LF.
 */
#include "messaging/entry_scan.h"

#include <algorithm>

#include "messaging/queue_text.h"

namespace ravlen::File {

void EntryScan::Add(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    // at is the absolute offset of piece[i]; a CR that ended the previous piece waits in
    // pending_cr_, so "ab\r" then "\ncd" ends a CR LF line at 4 (second piece, i=0, at=3).
    const std::int64_t at = size_ + static_cast<std::int64_t>(i);
    if (pending_cr_) {
      pending_cr_ = false;
      if (piece[i] == '\n') {
        EndLine(at + 1, /*crlf=*/true);
        ++i;
        continue;
      }
      // Any byte other than LF after a CR ends the line just after that CR, as a lone CR.
      EndLine(at, /*crlf=*/false);
    }
    const std::size_t cr = piece.find('\r', i);
    const std::size_t stop = cr == std::string_view::npos ? piece.size() : cr;
    AddToLine(piece.substr(i, stop - i));
    if (cr == std::string_view::npos) break;
    pending_cr_ = true;
    i = cr + 1;
  }
  size_ += static_cast<std::int64_t>(piece.size());
  // Keeps the content's last two bytes even when a piece holds just one, for rest_closed's CR LF
  // check.
  tail_.append(piece.substr(piece.size() >= 2 ? piece.size() - 2 : 0));
  if (tail_.size() > 2) tail_.erase(0, tail_.size() - 2);
}

void EntryScan::AddToLine(std::string_view bytes) {
  if (!line_open_) {
    line_open_ = true;
    line_head_.clear();
    head_decided_ = false;
    line_separator_ = false;
    top_line_separator_ = false;
  }
  if (!head_decided_) {
    const std::size_t take = std::min(bytes.size(), 3 - line_head_.size());
    line_head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    // A line shorter than three bytes is decided only when it ends, in EndLine or Finish.
    if (line_head_.size() < 3) return;
    DecideHead();
  }
  AppendTop(bytes);
}

// Whether the current line is a separator is known from its first three bytes (or its
// end): the top entry's text takes its bytes only from then on.
void EntryScan::DecideHead() {
  head_decided_ = true;
  line_separator_ = IsSeparatorLine(line_head_);
  // The top entry's first separator is left out of its text; its second one starts the rest.
  if (line_separator_ && in_top_) {
    if (first_separator_seen_) {
      rest_start_ = line_start_;
      in_top_ = false;
    } else {
      first_separator_seen_ = true;
      top_line_separator_ = true;
    }
  }
  AppendTop(line_head_);
}

void EntryScan::AppendTop(std::string_view bytes) {
  if (!in_top_ || top_line_separator_ || top_too_long_ || bytes.empty()) return;
  // Past the bound the text is dropped and top_too_long_ stops all later appends, so memory stays
  // bounded.
  if (top_text_.size() + bytes.size() > max_top_bytes_) {
    top_too_long_ = true;
    std::string().swap(top_text_);
    return;
  }
  top_text_.append(bytes);
}

void EntryScan::EndLine(std::int64_t end, bool crlf) {
  if (!line_open_) AddToLine("");  // an empty line
  if (!head_decided_) DecideHead();
  if (line_separator_) last_separator_ = line_start_;
  AppendTop(kLineEnd);
  // complete_lines_ and whole_entries_ move only on CR LF; a lone CR inside the rest leaves the
  // rest unclosed.
  if (!crlf && rest_start_ >= 0) lone_cr_in_rest_ = true;
  if (crlf) {
    complete_lines_ = end;
    if (last_separator_ >= 0) whole_entries_ = last_separator_;
  }
  line_open_ = false;
  line_start_ = end;
}

void EntryScan::Finish() {
  if (pending_cr_) {
    pending_cr_ = false;
    EndLine(size_, /*crlf=*/false);
  } else if (line_open_) {
    if (!head_decided_) DecideHead();
    AppendTop(kLineEnd);  // line_open_ stays: the rest's last line has no line end
  }
}

bool EntryScan::rest_closed() const {
  const std::int64_t start = rest_start();
  if (start >= size_) return true;
  // A CR still pending at the end is a lone one.
  if (lone_cr_in_rest_ || line_open_ || pending_cr_) return false;
  return tail_ == kLineEnd;
}

bool LineCloser::Write(std::string_view piece) {
  std::string out;
  out.reserve(piece.size() + 16);
  std::size_t i = 0;
  while (i < piece.size()) {
    if (pending_cr_) {
      pending_cr_ = false;
      out.append(kLineEnd);
      line_open_ = false;
      if (piece[i] == '\n') {
        ++i;
        continue;
      }
    }
    const std::size_t cr = piece.find('\r', i);
    const std::size_t stop = cr == std::string_view::npos ? piece.size() : cr;
    if (stop > i) {
      out.append(piece.substr(i, stop - i));
      line_open_ = true;
    }
    if (cr == std::string_view::npos) break;
    pending_cr_ = true;
    i = cr + 1;
  }
  // ok_ stays false after any failed write, though later pieces are still handed to out_.
  ok_ = (out.empty() || out_->Write(out)) && ok_;
  return ok_;
}

bool LineCloser::Finish() {
  // A pending CR or an unended line both get one closing CR LF.
  if (pending_cr_ || line_open_) ok_ = out_->Write(kLineEnd) && ok_;
  pending_cr_ = line_open_ = false;
  return ok_;
}

bool SkipBytes(platform::ReadableFile& file, std::int64_t bytes) {
  std::int64_t skipped = 0;
  return ReadInPieces(file, bytes, [&skipped](std::string_view piece) {
           skipped += static_cast<std::int64_t>(piece.size());
           return true;
         }) &&
         skipped == bytes;
}

}  // namespace ravlen::File
