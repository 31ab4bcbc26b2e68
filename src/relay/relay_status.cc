// The relay's status file (status_report.h): who it is, whether it reaches the broker,
// which peers are online, and how long the texts for each destination have waited.
#include <algorithm>

#include "relay/own_files.h"
#include "relay/relay.h"
#include "relay/wall_clock.h"

namespace ravlen::relay {

namespace {
// Rewritten at once when something changes, else this often, so that its "written"
// time shows a relay that hangs.
constexpr std::int64_t kStatusHeartbeatMs = 5000;
// Changes within this long go out in one write.
constexpr std::int64_t kStatusGatherMs = 200;
}  // namespace

void Relay::NoteConnection(bool connected) {
  if (connected == status_connected_ && connection_since_ms_ != 0) return;
  status_connected_ = connected;
  connection_since_ms_ = WallClockMs();
  StatusChanged();
}

void Relay::StatusChanged() {
  status_due_ms_ = std::min(status_due_ms_, MonotonicMs() + kStatusGatherMs);
}

// When each waiting text was first seen in the outbox, and when each destination last
// confirmed: followed here from the outbox itself, so that every way a text enters or
// leaves it counts.
void Relay::FollowWaitingTexts(std::int64_t wall_ms) {
  std::set<std::string> present;
  for (const std::string& destination : outbox_.Destinations()) {
    present.insert(destination);
    const std::deque<Outbox::Text>& waiting = outbox_.Waiting(destination);
    Waited& waited = waited_[destination];
    const std::uint64_t confirmed = outbox_.ConfirmedUpTo(destination);
    if (confirmed > waited.confirmed) {
      if (waited.confirmed_seen) waited.confirmed_ms = wall_ms;
      waited.confirmed = confirmed;
    }
    waited.confirmed_seen = true;
    while (!waited.seen.empty() &&
           (waiting.empty() || waited.seen.front().first < waiting.front().sequence)) {
      waited.seen.pop_front();
    }
    const std::uint64_t last_seen = waited.seen.empty() ? 0 : waited.seen.back().first;
    auto first_new = std::upper_bound(
        waiting.begin(), waiting.end(), last_seen,
        [](std::uint64_t sequence, const Outbox::Text& text) { return sequence < text.sequence; });
    for (; first_new != waiting.end(); ++first_new) {
      waited.seen.emplace_back(first_new->sequence, wall_ms);
    }
  }
  for (auto it = waited_.begin(); it != waited_.end();) {
    if (present.count(it->first) == 0 && it->second.confirmed_ms == 0) {
      it = waited_.erase(it);
    } else {
      if (present.count(it->first) == 0) it->second.seen.clear();
      ++it;
    }
  }
}

void Relay::WriteStatus(std::int64_t now) {
  const std::int64_t wall_ms = WallClockMs();
  FollowWaitingTexts(wall_ms);
  StatusReport report;
  report.node = settings_.node;
  report.broker = settings_.host + ":" + std::to_string(settings_.port);
  report.started_ms = started_wall_ms_;
  report.connected = status_connected_;
  report.since_ms = connection_since_ms_;
  for (const auto& [peer, online] : peers_) {
    if (online) report.peers.push_back(peer);
  }
  for (const auto& [destination, waited] : waited_) {
    DestinationStatus d;
    d.node = destination;
    d.waiting = outbox_.Waiting(destination).size();
    d.oldest_ms = waited.seen.empty() ? 0 : waited.seen.front().second;
    d.confirmed_ms = waited.confirmed_ms;
    report.destinations.push_back(std::move(d));
  }
  const std::string content = EncodeStatus(report);
  if (content != status_content_ || now >= status_written_ms_ + kStatusHeartbeatMs) {
    report.written_ms = wall_ms;
    // At the name beside it where the usual one cannot be had: ravlen-relay --status
    // looks there too.
    const std::string name = OwnName(status_path_);
    if (!WriteOwnFile(name, EncodeStatus(report), /*sync=*/false)) {
      if (!status_unwritable_logged_) log_.Write("the status file " + name + " cannot be written");
      status_unwritable_logged_ = true;
    } else {
      status_unwritable_logged_ = false;
    }
    status_content_ = content;
    status_written_ms_ = now;
  }
  status_due_ms_ = now + kStatusHeartbeatMs;
}

}  // namespace ravlen::relay
