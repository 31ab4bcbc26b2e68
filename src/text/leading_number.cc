// LeadingNumber: the one rule by which numbers are read from texts.
//
// The scanner reduces the number to its significant decimal digits and a decimal
// exponent (value = 0.DIGITS x 10^exponent), so that inputs of any length and exponents
// of any size take linear time and bounded memory. Short numbers, which is every
// coordinate and serial number the program writes, are converted exactly in double
// arithmetic; the rest goes through std::from_chars, which rounds correctly and does
// not depend on the locale (the window's toolkit may set a locale with a decimal comma).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "text/leading_number.h"

namespace ravlen::Declarations {
namespace {

// More significant digits than any double needs to be rounded correctly (768); the
// rest is folded into one sticky digit.
constexpr std::size_t kMaxDigits = 800;
// Beyond this an exponent can only give infinity or zero, whatever the digits.
constexpr std::int64_t kExponentClamp = std::int64_t{1} << 40;

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The next character that is not a blank, tab or line feed; '\0' at the end.
  // (A NUL byte in the text cannot continue a number either.)
  char Peek() {
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n') return c;
    }
    return '\0';
  }
  void Next() { ++pos_; }
  std::size_t Position() const { return pos_; }
  void Rewind(std::size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The significant digits of the mantissa (value = 0.DIGITS x 10^exponent), kept in a
// fixed buffer: no allocation for the numbers of everyday texts.
class Decimal {
 public:
  void AddDigit(char c, bool before_point) {
    any_digit_ = true;
    if (count_ == 0 && c == '0') {
      if (!before_point) --exponent_;  // 0.00ddd: each zero shifts the point
      return;
    }
    if (before_point) ++exponent_;
    if (count_ < kMaxDigits)
      digits_[count_++] = c;
    else if (c != '0')
      sticky_ = true;
  }
  bool any_digit() const { return any_digit_; }
  void Scale(std::int64_t exponent) { exponent_ += exponent; }

  // The magnitude, correctly rounded.
  double ToDouble() {
    while (count_ > 0 && digits_[count_ - 1] == '0') --count_;
    if (count_ == 0) return 0.0;
    if (exponent_ > 400) return std::numeric_limits<double>::infinity();
    if (exponent_ < -400) return 0.0;
    // Exact fast path: at most 15 digits are an exact integer, and one multiplication
    // or division by an exact power of ten rounds correctly.
    const std::int64_t shift = exponent_ - static_cast<std::int64_t>(count_);
    if (!sticky_ && count_ <= 15 && shift >= -22 && shift <= 22) {
      std::int64_t mantissa = 0;
      for (std::size_t i = 0; i < count_; ++i) mantissa = mantissa * 10 + (digits_[i] - '0');
      const double m = static_cast<double>(mantissa);
      return shift >= 0 ? m * PowerOfTen(static_cast<int>(shift))
                        : m / PowerOfTen(static_cast<int>(-shift));
    }
    std::string text = "0.";
    text.append(digits_, count_);
    if (sticky_) text.push_back('1');
    text += 'e';
    text += std::to_string(exponent_);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range)
      return exponent_ > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return value;
  }

 private:
  static double PowerOfTen(int p) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    return kPowers[p];
  }

  char digits_[kMaxDigits];  // no leading zeros
  std::size_t count_ = 0;
  std::int64_t exponent_ = 0;
  bool sticky_ = false;  // a nonzero digit beyond kMaxDigits was dropped
  bool any_digit_ = false;
};

// Reads "E|D [sign] digits" after the mantissa; 0 (cursor restored) when no digit follows.
std::int64_t ReadExponent(Cursor& in) {
  const std::size_t start = in.Position();
  const char letter = in.Peek();
  if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') return 0;
  in.Next();
  bool negative = false;
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    in.Next();
  }
  if (!IsDigit(in.Peek())) {
    in.Rewind(start);
    return 0;
  }
  std::int64_t value = 0;
  while (IsDigit(in.Peek())) {
    if (value < kExponentClamp) value = value * 10 + (in.Peek() - '0');
    in.Next();
  }
  return negative ? -value : value;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  Cursor in(text);
  bool negative = false;
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    in.Next();
  }
  Decimal mantissa;
  char c;
  for (; IsDigit(c = in.Peek()); in.Next()) mantissa.AddDigit(c, /*before_point=*/true);
  if (c == '.') {
    in.Next();
    for (; IsDigit(c = in.Peek()); in.Next()) mantissa.AddDigit(c, /*before_point=*/false);
  }
  if (!mantissa.any_digit()) return 0.0;
  mantissa.Scale(ReadExponent(in));
  const double magnitude = mantissa.ToDouble();
  return negative ? -magnitude : magnitude;
}

double RoundHalfEven(double value) {
  // From 2^52 on every double is whole; infinities and NaN stay as they are.
  if (!(std::fabs(value) < 0x1p52)) return value;
  const auto whole = static_cast<std::int64_t>(value);  // towards zero
  const std::int64_t below = whole > value ? whole - 1 : whole;
  const double fraction = value - static_cast<double>(below);  // exact
  if (fraction < 0.5) return static_cast<double>(below);
  if (fraction > 0.5 || below % 2 != 0) return static_cast<double>(below + 1);
  return static_cast<double>(below);
}

}  // namespace ravlen::Declarations
