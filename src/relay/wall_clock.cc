/*
 * Turns the platform's local date and time into milliseconds since 2000-01-01 00:00 local time,
 * and renders a millisecond span as a short text for people.
 */
#include "relay/wall_clock.h"

#include "platform/env.h"

namespace ravlen::relay {

namespace {

// Days from 2000-01-01 to the date (proleptic Gregorian calendar).
std::int64_t DaysSince2000(int year, int month, int day) {
  // Counts years from March, so a leap day falls at a year's end. 2000-01-01 gives y 1999, era 4,
  // year_of_era 399, day_of_year 306 and day_of_era 146037; 4 × 146097 + 146037 − 730425 = 0.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return std::int64_t{era} * 146097 + day_of_era - 730425;
}

}  // namespace

std::int64_t WallClockMs() {
  const platform::LocalTime now = platform::Current().Now();
  return DaysSince2000(now.year, now.month, now.day) * 86'400'000 +
         static_cast<std::int64_t>(now.SecondsSinceMidnight() * 1000);
}

std::string SpanText(std::int64_t ms) {
  // Negative spans show as "0 s"; spans are cut to whole seconds and only two units are kept, so
  // 3605000 ms is 3605 s, "1 h 0 min".
  const std::int64_t s = ms < 0 ? 0 : ms / 1000;
  auto two = [](std::int64_t big, const char* big_unit, std::int64_t small, const char* small_unit) {
    return std::to_string(big) + " " + big_unit + " " + std::to_string(small) + " " + small_unit;
  };
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return two(s / 60, "min", s % 60, "s");
  if (s < 86400) return two(s / 3600, "h", s % 3600 / 60, "min");
  return two(s / 86400, "d", s % 86400 / 3600, "h");
}

}  // namespace ravlen::relay
