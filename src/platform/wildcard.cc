/*
 * Matches file names against Windows-style wildcard lists: MatchesPatterns splits the list at ';',
 * trims each piece and tries every non-empty one with MatchesPattern.
 */
#include "platform/wildcard.h"

#include "platform/drive_map.h"

namespace ravlen::platform {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  // Greedy match with one backtrack point: the last "*" seen.
  size_t n = 0, p = 0;
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || EqualsIgnoreCase(pattern.substr(p, 1), name.substr(n, 1)))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The last star takes one more name character and matching resumes after it. For "abcc"
      // against "a*c", "c" first matches at index 2, the pattern ends with a character left, so
      // the star takes "bc" and the last "c" matches.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesPatterns(std::string_view name, std::string_view patterns) {
  bool any_pattern = false;
  size_t start = 0;
  // The <= visits the piece after a final ';' and runs once on an empty list; start then passes
  // the end.
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string_view::npos) end = patterns.size();
    std::string_view pattern = Trim(patterns.substr(start, end - start));
    if (!pattern.empty()) {
      any_pattern = true;
      if (MatchesPattern(name, pattern)) return true;
    }
    start = end + 1;
  }
  // True only when no piece held a pattern, so "" and " ; " match every name.
  return !any_pattern;
}

}  // namespace ravlen::platform
