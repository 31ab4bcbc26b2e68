// The text rules of databank files: how lines are split, what a property line's key
// and value are, and how keys and search texts compare. Internal to the Data module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "text/upper_case.h"

namespace ravlen::Data::internal {

// Walks the lines of a file's bytes. A line ends at a CR, and a LF right after that
// CR belongs to the line end; any other LF belongs to the line. A line end at the very end of the
// text opens no further line, so an empty text has no lines.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  // Stores the next line (without its line end) in *line; false when none is left.
  bool Next(std::string_view* line) {
    if (pos_ >= text_.size()) return false;
    std::size_t cr = text_.find('\r', pos_);
    if (cr == std::string_view::npos) cr = text_.size();
    *line = text_.substr(pos_, cr - pos_);
    pos_ = cr + 1;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Removes the blanks (spaces only) at both ends.
std::string_view TrimBlanks(std::string_view text);
using text::UpperAscii;
// Upper-cased and trimmed, the form in which keys compare.
std::string KeyForm(std::string_view key);
// Whether KeyForm(key) == form, without building the text.
bool SameKey(std::string_view key, std::string_view form);
// Whether `line` is a property whose key has the KeyForm `form`; if so, *value is
// the text after its first "=". `form` must hold no "=" (no key does). The fast path
// of a reader looking for one key: most lines are turned down by their length and
// the key's last character, before any search for "=".
inline bool PropertyOfKey(std::string_view line, std::string_view form, std::string_view* value) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  std::size_t begin = 0;
  while (begin < line.size() && line[begin] == ' ') ++begin;
  std::size_t n = form.size();
  if (line.size() - begin < n + 1) return false;
  if (n > 0 && upper(line[begin + n - 1]) != form[n - 1]) return false;
  if (line[begin + n] != ' ' && line[begin + n] != '=') return false;
  for (std::size_t j = 0; j < n; ++j)
    if (upper(line[begin + j]) != form[j]) return false;
  std::size_t eq = begin + n;
  while (eq < line.size() && line[eq] == ' ') ++eq;
  if (eq >= line.size() || line[eq] != '=') return false;
  *value = line.substr(eq + 1);
  return true;
}

// A property line holds "=": the key is the text before the first "=", the value
// the text after it. Returns false for a line without "=".
bool SplitProperty(std::string_view line, std::string_view* key, std::string_view* value);

// Whether `needle` occurs in `haystack`, both taken as they are. An empty haystack
// contains nothing, not even the empty text; any other text contains the empty text.
bool Contains(std::string_view haystack, std::string_view needle);

// Whether key=value would read back as the same property: the key holds no "=" and
// neither holds a line break (CR or LF).
bool WritableProperty(std::string_view key, std::string_view value);

// Whether text appended to a file of these bytes would run on into its last line:
// the file is not empty and does not end with a line end.
bool NeedsLineEnd(std::string_view file_text);


// Rounds to the nearest whole number, halves to the even neighbour; false when the
// result lies outside the 32-bit signed range.
bool RoundToInt32(double x, std::int32_t* out);

// "Database ", the databank as the caller named it, " serial ", the handle: the head
// of most databank trace lines.
std::string TraceHead(const std::string& databank, int handle);
// A handle number as the trace prints it: decimal, or empty for 0 (no handle taken).
std::string HandleText(int handle);

}  // namespace ravlen::Data::internal
