// The fixed text forms that every written date, time and counter takes, whatever the
// regional settings: databank marker lines, trace lines, queue header lines and
// temporary-file names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace ravlen::Data {

// "07-31-2002": two-digit month, two-digit day, four-digit year.
std::string DateText(const platform::LocalTime& t);
// "14:03:27": two-digit hour (00 to 23), minute and second.
std::string TimeText(const platform::LocalTime& t);
// Upper-case hexadecimal without leading zeros ("0" for zero).
std::string HexText(std::uint64_t n);

}  // namespace ravlen::Data
