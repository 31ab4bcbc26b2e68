// The local time as one number, milliseconds since 2000-01-01 00:00, for what the relay
// records about when things happened (its status file, its presence count).
#pragma once

#include <cstdint>
#include <string>

namespace ravlen::relay {

std::int64_t WallClockMs();
// A span of milliseconds as people read it: "42 s", "3 min 5 s", "2 h 10 min", "3 d 4 h".
std::string SpanText(std::int64_t ms);

}  // namespace ravlen::relay
