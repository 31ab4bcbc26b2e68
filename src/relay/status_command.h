// `ravlen-relay --status [--json] [--warn-after SECONDS]`: how the node's relay stands,
// read from its status file and its instance lock (status_report.h), changing nothing.
// Exit status: 0 when it runs and is connected; 1 when it runs but is not connected,
// or texts to a destination have waited longer than SECONDS; 2 when it does not run.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "relay/settings.h"

namespace ravlen::relay {

struct StatusOptions {
  bool wanted = false;
  bool json = false;
  std::int64_t warn_after_ms = -1;
};

// A whole number of seconds, 0 to ten years; nothing for anything else.
std::optional<std::int64_t> ReadSeconds(std::string_view text);

int RunStatus(const Settings& settings, const StatusOptions& options, std::ostream& out);

}  // namespace ravlen::relay
