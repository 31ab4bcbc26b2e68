// What the relays say to one another through the broker: topic names and the form of
// a message's payload.
//
//   ravlen/to/<receiver>/from/<sender>   a text for <receiver>, QoS 1
//   ravlen/presence/<node>               "online" / "offline" with an order (presence.h),
//                                        retained (and last will)
//   ravlen/remote/presence/<node>        the same, as a bridge brings it from another broker
//   ravlen/sync/<node>                   a marker a relay sends itself after subscribing
//
// The sender's name is part of the topic, so that a broker with access rules can pin
// it to the client (see README). A message topic carries two kinds of payload:
//
//   "RAVLEN1 <epoch> <sequence> <confirmed>\n" and the text
//                                                  a text (from <sender>); <confirmed>:
//                                                  the receiver had confirmed every
//                                                  text up to it when this was sent
//   "RAVLEN1-ACK <epoch> <sequence>"               <sender> confirms that it appended
//                                                  every text of <receiver>'s epoch up
//                                                  to that sequence number
//
// Confirmations thus travel on ravlen/to/<original sender>/from/<confirming node>,
// within the same access rules as the texts. Sequence numbers count per sender and
// receiver, from 1, without gaps (see outbox.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravlen::relay {

std::string MessageTopic(std::string_view receiver, std::string_view sender);
std::string InboxFilter(std::string_view node);
// The sender named by a message topic for `node`; nothing for any other topic.
std::optional<std::string> SenderOfTopic(std::string_view topic, std::string_view node);

std::string PresenceTopic(std::string_view node);
inline constexpr const char* kPresenceFilter = "ravlen/presence/+";
// Where a site's broker puts the presence copies that its bridge brings from another
// broker (README, "Many sites"), apart from its own nodes' announcements.
inline constexpr const char* kRemotePresenceFilter = "ravlen/remote/presence/+";
// The node of a presence topic (either kind); nothing for any other topic.
std::optional<std::string> NodeOfPresenceTopic(std::string_view topic);

std::string SyncTopic(std::string_view node);

// A message's identity: the sender's epoch (a random number, new whenever the sender's
// numbering cannot go on) and a sequence number that grows by one with every message
// the sender's relay sends to that receiver under it.
struct MessageId {
  std::string epoch;
  std::uint64_t sequence = 0;
  bool operator==(const MessageId&) const = default;
};
std::string IdText(const MessageId& id);
// Whether epoch `a` is a smaller number than epoch `b` (both decimal digits). Epochs
// are random (relay_state.h): this orders nothing in time, it only lets a new epoch
// be made greater than the one it follows, for relays that still take the greater one
// as the newer.
bool EpochBefore(std::string_view a, std::string_view b);

// The most texts a sender holds unconfirmed for one receiver (its outbox's bound, also
// that of relays of the previous version): a sequence number further than this beyond
// what the receiver confirmed is none that the sender can have sent.
inline constexpr std::uint64_t kMaxUnconfirmed = 20000;

struct Envelope {
  MessageId id;
  std::uint64_t confirmed = 0;
  std::string text;
};
std::string EncodePayload(const Envelope& envelope);
// Nothing for a payload that is not of the form above, or whose numbers pass kMaxCount
// (record_fields.h).
std::optional<Envelope> DecodePayload(std::string_view payload);

std::string EncodeAck(const MessageId& up_to);
// Nothing for a payload that is no confirmation (or whose number passes kMaxCount).
std::optional<MessageId> DecodeAck(std::string_view payload);

}  // namespace ravlen::relay
