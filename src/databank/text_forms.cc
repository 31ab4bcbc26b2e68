/*
 * Builds the fixed date, time and hexadecimal texts from their number fields digit by digit,
 * padding each date and time field with zeros to its width.
 */
#include "databank/text_forms.h"

namespace ravlen::Data {
namespace {

void AppendDigits(std::string* out, int value, int width) {
  // Pads the absolute value, so the sign of a negative field is dropped and -5 at width 2 gives
  // 05. A field wider than width, such as year 12345, is kept whole.
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < static_cast<std::size_t>(width)) out->append(width - digits.size(), '0');
  out->append(digits);
}

}  // namespace

std::string DateText(const platform::LocalTime& t) {
  std::string out;
  AppendDigits(&out, t.month, 2);
  out.push_back('-');
  AppendDigits(&out, t.day, 2);
  out.push_back('-');
  AppendDigits(&out, t.year, 4);
  return out;
}

std::string TimeText(const platform::LocalTime& t) {
  std::string out;
  AppendDigits(&out, t.hour, 2);
  out.push_back(':');
  AppendDigits(&out, t.minute, 2);
  out.push_back(':');
  AppendDigits(&out, t.second, 2);
  return out;
}

std::string HexText(std::uint64_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    // Each digit is put in front as n is divided down, so 255 gives F and then F again, for FF. A
    // zero n still makes one pass and gives 0.
    out.insert(out.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n != 0);
  return out;
}

}  // namespace ravlen::Data
