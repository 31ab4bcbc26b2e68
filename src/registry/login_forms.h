// The date and time forms of the login records: 05Mar2002 and 14:05:09. The month is
// the English abbreviation whatever the regional settings.
#pragma once

#include <string>

#include "platform/env.h"

namespace ravlen::STATUS {

std::string LoginDateText(const platform::LocalTime& t);
std::string LoginTimeText(const platform::LocalTime& t);

}  // namespace ravlen::STATUS
