// What a running relay says about itself, for operators and monitoring: its status
// file, Ravlenrelay.<node>.status in its folder, which it rewrites when something
// changes (and every few seconds), and `ravlen-relay --status`, which reads it, and the
// relay's instance lock (Ravlenrelay.<node>.lock) to tell whether the relay runs,
// without taking or changing anything.
//
// The file (times in milliseconds since 2000-01-01 local time, 0 for never):
//   RAVLENSTATUS1
//   node <node>
//   broker <host>:<port>
//   started <ms>
//   connected <0|1> <since ms>
//   peer <node>                                   one line per peer online
//   dest <oldest ms> <last confirmation ms> <waiting> <node>   one per destination
//   written <ms>
//   end
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlen::relay {

struct DestinationStatus {
  std::string node;
  std::size_t waiting = 0;
  std::int64_t oldest_ms = 0;        // when the oldest unconfirmed text was taken
  std::int64_t confirmed_ms = 0;     // the last confirmation from it, in this run
};

struct StatusReport {
  std::string node;
  std::string broker;
  std::int64_t started_ms = 0;
  bool connected = false;
  std::int64_t since_ms = 0;         // connected or not connected since
  std::vector<std::string> peers;    // online
  std::vector<DestinationStatus> destinations;
  std::int64_t written_ms = 0;
};

std::string EncodeStatus(const StatusReport& report);
// Nothing for a text that is not a whole status file (one cut short included).
std::optional<StatusReport> DecodeStatus(std::string_view text);

// How `--status` judges what it read.
enum class Health { kConnected = 0, kTrouble = 1, kNotRunning = 2 };
struct StatusView {
  bool running = false;
  std::optional<StatusReport> report;  // nothing when there is no readable status
  std::int64_t now_ms = 0;
  std::int64_t warn_after_ms = -1;     // -1: no threshold
  std::string node;                    // the node asked about
};
Health Judge(const StatusView& view);
std::string StatusText(const StatusView& view);
std::string StatusJson(const StatusView& view);

}  // namespace ravlen::relay
