/*
 * Defines the key comparisons, the splitting and checking of property lines, int32 rounding and
 * the trace-head texts used by the databank operations.
 */
#include "databank/text_rules.h"

#include <cmath>

#include "platform/line_ends.h"
#include "text/leading_number.h"

namespace ravlen::Data::internal {

std::string_view TrimBlanks(std::string_view text) {
  // Only spaces count as blanks, so tabs stay. An empty text or one made only of spaces gives an
  // empty view.
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string KeyForm(std::string_view key) { return UpperAscii(TrimBlanks(key)); }

bool SameKey(std::string_view key, std::string_view form) {
  key = TrimBlanks(key);
  // form must already be in KeyForm, since only a to z are folded, and only on the key's side.
  if (key.size() != form.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != form[i]) return false;
  }
  return true;
}

bool SplitProperty(std::string_view line, std::string_view* key, std::string_view* value) {
  // The first "=" splits the line, so a=b=c gives key a and value b=c.
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = line.substr(0, eq);
  *value = line.substr(eq + 1);
  return true;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  return !haystack.empty() && haystack.find(needle) != std::string_view::npos;
}

bool WritableProperty(std::string_view key, std::string_view value) {
  // A value may hold "=", because only the first "=" splits a line when it is read.
  return key.find_first_of("=\r\n") == std::string_view::npos &&
         value.find_first_of("\r\n") == std::string_view::npos;
}

bool NeedsLineEnd(std::string_view file_text) { return !platform::EndsAtLineStart(file_text); }

bool RoundToInt32(double x, std::int32_t* out) {
  if (!std::isfinite(x)) return false;
  const double whole = Declarations::RoundHalfEven(x);
  // The range is checked after rounding, so 2147483647.5 rounds to the even 2147483648 and is
  // turned down, while 2147483647.4 gives 2147483647.
  if (whole < -2147483648.0 || whole > 2147483647.0) return false;
  *out = static_cast<std::int32_t>(whole);
  return true;
}

std::string TraceHead(const std::string& databank, int handle) {
  return "Database " + databank + " serial " + HandleText(handle);
}

// A negative handle prints empty, as 0 does.
std::string HandleText(int handle) { return handle > 0 ? std::to_string(handle) : std::string(); }

}  // namespace ravlen::Data::internal
