// The source line of a message text: put on by the sender, taken off by the receiver.
#include <string>
#include <string_view>

#include "messaging/file.h"
#include "messaging/queue_text.h"

namespace ravlen::File {

namespace {

constexpr std::string_view kSourceLine = "SET SOURCE = ";
constexpr std::string_view kSourceWord = "SET SOURCE";
constexpr const char* kNoSource = "0.0.0.0";

// Removes the space character (and nothing else) at both ends.
std::string_view TrimSpaces(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

void RemoveLeadingLineEnd(std::string_view* text) {
  if (text->substr(0, 2) == kLineEnd) text->remove_prefix(2);
}

void RemoveTrailingLineEnd(std::string_view* text) {
  if (text->size() >= 2 && text->substr(text->size() - 2) == kLineEnd) text->remove_suffix(2);
}

bool BeginsWithSourceWord(std::string_view text) {
  if (text.size() < kSourceWord.size()) return false;
  for (std::size_t i = 0; i < kSourceWord.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kSourceWord[i]) return false;
  }
  return true;
}

}  // namespace

std::string WrapSource(const std::string& source, const std::string& text) {
  std::string result(kSourceLine);
  result.append(TrimSpaces(source).empty() ? std::string_view(kNoSource) : source);
  result.append(kLineEnd);
  result.append(text);
  return result;
}

// The source line is the text up to its first CR LF, or the whole text when it has
// none (then the body is empty). Only an "=" on that line introduces the address; a
// source line without one gives the whole line as the address, as a text without any
// "=" does.
SourcedText SplitSource(const std::string& text) {
  if (!BeginsWithSourceWord(text)) return {kNoSource, text};
  std::string_view all(text);
  std::size_t line_end = all.find(kLineEnd);
  std::string_view first_line = all.substr(0, line_end);
  std::size_t equals = first_line.find('=');
  std::string_view address =
      equals == std::string_view::npos ? first_line : first_line.substr(equals + 1);

  std::string_view body;
  if (line_end != std::string_view::npos) {
    body = TrimSpaces(all.substr(line_end + kLineEnd.size()));
    RemoveLeadingLineEnd(&body);
    RemoveTrailingLineEnd(&body);
  }
  return {std::string(TrimSpaces(address)), std::string(body)};
}

std::string StripLineBreaks(const std::string& text) {
  std::string_view rest(text);
  RemoveLeadingLineEnd(&rest);
  RemoveTrailingLineEnd(&rest);
  return std::string(TrimSpaces(rest));
}

}  // namespace ravlen::File
