#include "relay/status_command.h"

#include "platform/env.h"
#include "platform/instance_lock.h"
#include "relay/own_files.h"
#include "relay/record_fields.h"
#include "relay/status_report.h"
#include "relay/wall_clock.h"

namespace ravlen::relay {

namespace {
constexpr std::size_t kMaxStatusBytes = 1 << 20;
// The relay rewrites its status file in place: a read that meets it in between tries
// again a little later.
constexpr int kReadTries = 20;
constexpr int kReadPauseMs = 50;
}  // namespace

std::optional<std::int64_t> ReadSeconds(std::string_view text) {
  std::optional<std::uint64_t> seconds = ReadNumber(text, 10ull * 366 * 86400);
  if (!seconds) return std::nullopt;
  return static_cast<std::int64_t>(*seconds);
}

int RunStatus(const Settings& settings, const StatusOptions& options, std::ostream& out) {
  const std::string stem = RelayFolder() + "\\Ravlenrelay." + settings.node;
  StatusView view;
  view.node = settings.node;
  view.warn_after_ms = options.warn_after_ms;
  view.running = platform::InstanceRuns(stem + ".lock").value_or(false);
  for (int attempt = 0; attempt < kReadTries && !view.report; ++attempt) {
    if (attempt > 0) {
      platform::Current().WaitFor({}, kReadPauseMs);
    }
    std::string bytes;
    // Where the relay put it (OwnName); nothing is moved from here.
    const std::string name = FoundOwnName(stem + ".status");
    if (!name.empty() && ReadOwnFile(name, kMaxStatusBytes, &bytes)) {
      view.report = DecodeStatus(bytes);
    }
    if (!view.running && !view.report) break;  // nothing to wait for
  }
  view.now_ms = WallClockMs();
  out << (options.json ? StatusJson(view) : StatusText(view));
  return static_cast<int>(Judge(view));
}

}  // namespace ravlen::relay
