#include "databank/text_rules.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ravlen::Data::internal {

std::string_view TrimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string KeyForm(std::string_view key) { return UpperAscii(TrimBlanks(key)); }

bool SameKey(std::string_view key, std::string_view form) {
  key = TrimBlanks(key);
  if (key.size() != form.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != form[i]) return false;
  }
  return true;
}

bool SplitProperty(std::string_view line, std::string_view* key, std::string_view* value) {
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
  return key.find_first_of("=\r\n") == std::string_view::npos &&
         value.find_first_of("\r\n") == std::string_view::npos;
}

bool NeedsLineEnd(std::string_view file_text) {
  if (file_text.empty()) return false;
  char last = file_text.back();
  if (last == '\r') return false;
  if (last == '\n' && file_text.size() >= 2 && file_text[file_text.size() - 2] == '\r')
    return false;
  return true;
}

std::string Hex(std::uint64_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n != 0);
  return out;
}

namespace {

// Reads the characters of a number one at a time, passing over blanks, tabs and LFs.
class NumberScanner {
 public:
  explicit NumberScanner(std::string_view text) : text_(text) {}
  char Peek() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n'))
      ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void Take() { ++pos_; }
  // Appends the digits that follow; returns how many there were.
  std::size_t Digits(std::string* out) {
    std::size_t count = 0;
    for (char c = Peek(); c >= '0' && c <= '9'; c = Peek(), ++count) {
      out->push_back(c);
      Take();
    }
    return count;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Whether a decimal number text ("0123.45e-7") that does not fit a double is too
// large rather than too small: its first significant digit's power of ten, plus the
// exponent, is positive.
bool Overflows(const std::string& number) {
  std::size_t e = number.find('e');
  std::string_view mantissa = std::string_view(number).substr(0, e);
  long long exponent = 0;
  if (e != std::string::npos) {
    bool negative = number[e + 1] == '-';
    for (std::size_t i = e + 1; i < number.size(); ++i)
      if (number[i] >= '0' && number[i] <= '9' && exponent < 1000000000)
        exponent = exponent * 10 + (number[i] - '0');
    if (negative) exponent = -exponent;
  }
  std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  long long power = first < point ? static_cast<long long>(point - first) - 1
                                  : -static_cast<long long>(first - point);
  return power + exponent > 0;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  NumberScanner in(text);
  bool negative = false;
  if (in.Peek() == '-' || in.Peek() == '+') {
    negative = in.Peek() == '-';
    in.Take();
  }
  std::string number = "0";
  std::size_t digits = in.Digits(&number);
  if (in.Peek() == '.') {
    in.Take();
    number.push_back('.');
    digits += in.Digits(&number);
  }
  if (digits == 0) return 0;
  char e = in.Peek();
  if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
    in.Take();
    std::string exponent = "e";
    if (in.Peek() == '-' || in.Peek() == '+') {
      exponent.push_back(in.Peek());
      in.Take();
    }
    if (in.Digits(&exponent) > 0) number += exponent;
  }
  double value = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range)
    value = Overflows(number) ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

bool RoundToInt32(double x, std::int32_t* out) {
  if (!std::isfinite(x)) return false;
  double whole = std::floor(x);
  double rest = x - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  if (whole < -2147483648.0 || whole > 2147483647.0) return false;
  *out = static_cast<std::int32_t>(whole);
  return true;
}

namespace {

void AppendDigits(std::string* out, int value, int width) {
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

std::string TraceHead(const std::string& databank, int handle) {
  return "Database " + databank + " serial " + HandleText(handle);
}

std::string HandleText(int handle) { return handle > 0 ? std::to_string(handle) : std::string(); }

}  // namespace ravlen::Data::internal
