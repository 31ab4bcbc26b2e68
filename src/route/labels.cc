// Point labels: reading coordinates back from a label, making a label, its name part.
#include <charconv>
#include <string>
#include <string_view>

#include "route/labels.h"

namespace ravlen::Declarations {

std::string ConfigPath;

namespace {

// A real number read from a label as a map coordinate, or nullopt when it does not fit
// a signed 16-bit integer (infinite values included).
std::optional<std::int16_t> Coordinate(std::string_view text) {
  const double value = RoundHalfEven(LeadingNumber(text));
  if (!(value >= -32768.0 && value <= 32767.0)) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

std::string Decimal(long value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

}  // namespace

std::optional<PointXY> ParseLabel(std::string_view label) {
  // Positions counted from 1, 0 when the letter is missing; only capitals count.
  const std::size_t x_at = label.find('X');
  const std::size_t y_at = label.find('Y');
  const std::size_t px = x_at == std::string_view::npos ? 0 : x_at + 1;
  const std::size_t py = y_at == std::string_view::npos ? 0 : y_at + 1;
  if (py < px) return std::nullopt;
  // The x text runs from just after the "X" through the "Y" itself (which ends the
  // number); the y text is all that follows the "Y", the name included.
  const std::optional<std::int16_t> x = Coordinate(label.substr(px, py - px));
  const std::optional<std::int16_t> y = Coordinate(label.substr(py));
  if (!x || !y) return std::nullopt;
  return PointXY{*x, *y};
}

std::string MakeLabel(long x, long y, std::string_view name) {
  const std::size_t first = name.find_first_not_of(' ');
  const std::string_view trimmed =
      first == std::string_view::npos
          ? std::string_view()
          : name.substr(first, name.find_last_not_of(' ') - first + 1);
  std::string label = "X" + Decimal(x) + "Y" + Decimal(y) + " ";
  label.append(trimmed);
  return label;
}

std::string LabelName(const std::string& label) {
  const std::size_t blank = label.find(' ');
  return blank == std::string::npos ? label : label.substr(blank + 1);
}

}  // namespace ravlen::Declarations
