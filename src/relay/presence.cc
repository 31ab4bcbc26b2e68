/*
 * Encodes a presence as "online N" or "offline N" and decodes it back, decides which of two copies
 * of one node's presence wins, and hands out this node's own announcement numbers.
 * PresenceOrder::Reserve reads its counter file once, then steps the counter by two per connection
 * and writes it back before returning a number.
 */
#include "relay/presence.h"

#include <algorithm>

#include "relay/own_files.h"
#include "relay/record_fields.h"
#include "relay/wall_clock.h"

namespace ravlen::relay {

namespace {

constexpr std::string_view kOnlineWord = "online";
constexpr std::string_view kOfflineWord = "offline";

// A negative wall clock reads as 0, so the floor can only raise the count.
std::uint64_t ClockFloor() {
  const std::int64_t ms = WallClockMs();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

std::string EncodePresence(const Presence& presence) {
  return std::string(presence.online ? kOnlineWord : kOfflineWord) + " " +
         std::to_string(presence.order);
}

// Splits at the first blank: "online 17" gives online, 17; a bare "online" gives online, 0;
// "online x" keeps the default offline, 0; "busy 5" gives offline, 5.
Presence DecodePresence(std::string_view payload) {
  Presence presence;
  const std::size_t blank = payload.find(' ');
  const std::string_view word = payload.substr(0, blank);
  std::optional<std::uint64_t> order;
  if (blank != std::string_view::npos) order = ReadNumber(payload.substr(blank + 1));
  if (blank == std::string_view::npos || order) {
    presence.online = word == kOnlineWord;
    presence.order = order.value_or(0);
  }
  return presence;
}

bool Newer(const Presence& update, const Presence& known) { return update.order >= known.order; }

std::uint64_t PresenceOrder::Reserve(std::string* problem) {
  if (next_ == 0) {
    std::string bytes;
    std::optional<std::uint64_t> stored;
    if (ReadOwnFile(OwnName(path_), 64, &bytes)) stored = ReadNumber(bytes.substr(0, bytes.find('\r')));
    next_ = std::max<std::uint64_t>(stored.value_or(0), 1);
  }
  // Two numbers per connection, and never below the clock's floor, so that a lost
  // record does not start the count again.
  const std::uint64_t order = std::max(next_, ClockFloor());
  // With a stored 41 and a lower clock floor, 41 is returned, the will takes 42, and 43 is written
  // for the next connection.
  next_ = order + 2;
  const bool written =
      WriteOwnFile(OwnName(path_), std::to_string(next_) + "\r\n", /*sync=*/true);
  if (!written && !unwritten_) {
    *problem = "the presence count " + path_ + " cannot be written: after a restart this " +
               "node's presence counts from the clock";
  } else if (written && unwritten_) {
    *problem = "the presence count " + path_ + " is written again";
  }
  unwritten_ = !written;
  return order;
}

}  // namespace ravlen::relay
