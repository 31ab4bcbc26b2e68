/*
 * Reads strict decimal numbers and splits record lines at single blanks; Fields::Number takes its
 * field through Word and checks it with ReadNumber, so a refused field is still consumed.
 */
#include "relay/record_fields.h"

#include <charconv>

namespace ravlen::relay {

std::optional<std::uint64_t> ReadNumber(std::string_view digits, std::uint64_t max) {
  // After the digit check only overflow is left for from_chars to catch: twenty nines exceed 64
  // bits and come back as out of range.
  if (digits.empty() || digits.size() > 20 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || number > max) {
    return std::nullopt;
  }
  return number;
}

bool IsEpochText(std::string_view text) {
  return !text.empty() && text.size() <= 40 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool Fields::Word(std::string_view* word) {
  if (ended_) return false;
  // Each blank ends one field, so "a  b" yields "a", "", "b", and "a " yields "a" and then an
  // empty last field.
  const std::size_t blank = rest_.find(' ');
  if (blank == std::string_view::npos) {
    *word = rest_;
    rest_ = {};
    ended_ = true;
  } else {
    *word = rest_.substr(0, blank);
    rest_.remove_prefix(blank + 1);
  }
  return true;
}

bool Fields::Number(std::uint64_t* number, std::uint64_t max) {
  std::string_view word;
  if (!Word(&word)) return false;
  const std::optional<std::uint64_t> read = ReadNumber(word, max);
  if (!read) return false;
  *number = *read;
  return true;
}

}  // namespace ravlen::relay
