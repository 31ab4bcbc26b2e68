/*
 * Turns a platform local time into the login record's date and time texts, each built from
 * zero-padded numbers.
 */
#include "registry/login_forms.h"

namespace ravlen::STATUS {

namespace {

std::string Padded(int value, std::size_t width) {
  std::string text = std::to_string(value);
  while (text.size() < width) text.insert(0, "0");
  return text;
}

}  // namespace

std::string LoginDateText(const platform::LocalTime& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 1 to 12 adds no letters, so day 5, year 2002 gives "052002".
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "";
  return Padded(t.day, 2) + month + Padded(t.year, 4);
}

std::string LoginTimeText(const platform::LocalTime& t) {
  return Padded(t.hour, 2) + ":" + Padded(t.minute, 2) + ":" + Padded(t.second, 2);
}

}  // namespace ravlen::STATUS
