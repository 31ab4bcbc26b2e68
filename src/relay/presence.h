// A node's presence, in order. Every connection of a node's relay announces "online"
// with a number larger than any its relay used before, and leaves "offline" one above
// it (its last will, or its goodbye), so that a receiver can tell the newer of two
// copies: after a partition of bridged brokers each may hold one, and a bridge hands
// the other's to its own nodes (README, "Many sites").
//
//   "online <order>" / "offline <order>"   (relays of earlier versions: the bare words,
//                                           order 0: older than any ordered copy)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravlen::relay {

struct Presence {
  bool online = false;
  std::uint64_t order = 0;
};

std::string EncodePresence(const Presence& presence);
// Any payload that is not "online" in one of the forms above counts as offline (a
// relay of any version reads it so); its order is then the one given, else 0.
Presence DecodePresence(std::string_view payload);
// Whether `update` replaces `known`: it is not older. A copy of the same order is the
// same announcement again.
bool Newer(const Presence& update, const Presence& known);

// The numbers this node's relay announces itself with, kept in a file of its own
// (Ravlenrelay.<node>.presence) so that they grow across restarts. Where that file is
// lost, the local time in milliseconds since 2000 is the floor: the count then still
// lies above the old one, unless the clock went back as well.
class PresenceOrder {
 public:
  explicit PresenceOrder(std::string path) : path_(std::move(path)) {}
  // The "online" number for the next connection (the last will's is one above it),
  // recorded before it is used. When the record cannot be written, *problem says so
  // (once until it can again); the number is good for this run all the same.
  std::uint64_t Reserve(std::string* problem);

 private:
  std::string path_;
  std::uint64_t next_ = 0;  // 0: not read yet
  bool unwritten_ = false;
};

}  // namespace ravlen::relay
