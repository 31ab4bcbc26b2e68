/*
 * Builds topic names and payloads for what relays send one another through the broker, and parses
 * them back. The topic parsers accept only a bare node name, one level with no '/', right after a
 * known prefix. Payloads carry a MessageId as "<epoch> <sequence>" in decimal; texts add the
 * confirmed sequence and then the text after the first newline. Decoding rejects anything that is
 * not of that form.
 */
#include "relay/wire.h"

#include "relay/record_fields.h"

namespace ravlen::relay {

namespace {

constexpr std::string_view kMessagePrefix = "ravlen/to/";
constexpr std::string_view kFromPart = "/from/";
constexpr std::string_view kPresencePrefix = "ravlen/presence/";
constexpr std::string_view kRemotePresencePrefix = "ravlen/remote/presence/";
constexpr std::string_view kPayloadTag = "RAVLEN1 ";
constexpr std::string_view kAckTag = "RAVLEN1-ACK ";

}  // namespace

std::string MessageTopic(std::string_view receiver, std::string_view sender) {
  return std::string(kMessagePrefix).append(receiver).append(kFromPart).append(sender);
}

// "+" is the MQTT single-level wildcard, so the filter takes texts from every sender to this node.
std::string InboxFilter(std::string_view node) { return MessageTopic(node, "+"); }

std::optional<std::string> SenderOfTopic(std::string_view topic, std::string_view node) {
  const std::string prefix = std::string(kMessagePrefix).append(node).append(kFromPart);
  // A topic for another receiver, or of another kind, gives nothing, as does a sender part that is
  // empty or holds further levels.
  if (topic.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view sender = topic.substr(prefix.size());
  if (sender.empty() || sender.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(sender);
}

std::string PresenceTopic(std::string_view node) {
  return std::string(kPresencePrefix).append(node);
}

std::optional<std::string> NodeOfPresenceTopic(std::string_view topic) {
  std::string_view prefix = kPresencePrefix;
  // Picks the prefix by how the topic starts, so both kinds give the bare node name.
  if (topic.substr(0, kRemotePresencePrefix.size()) == kRemotePresencePrefix) {
    prefix = kRemotePresencePrefix;
  }
  if (topic.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view node = topic.substr(prefix.size());
  if (node.empty() || node.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(node);
}

std::string SyncTopic(std::string_view node) { return "ravlen/sync/" + std::string(node); }

std::string IdText(const MessageId& id) {
  return id.epoch + "." + std::to_string(id.sequence);
}

bool EpochBefore(std::string_view a, std::string_view b) {
  // Compares decimal digit strings of any length as numbers: without leading zeros the shorter is
  // the smaller and equal lengths compare character by character, so "007" comes before "12", and
  // an all-zero epoch counts as the smallest.
  auto significant = [](std::string_view text) {
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
  };
  a = significant(a);
  b = significant(b);
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The header ends at the first newline, so the text after it may hold newlines of its own.
std::string EncodePayload(const Envelope& envelope) {
  return std::string(kPayloadTag) + envelope.id.epoch + " " +
         std::to_string(envelope.id.sequence) + " " + std::to_string(envelope.confirmed) + "\n" +
         envelope.text;
}

namespace {

// "<epoch> <sequence>", both decimal digits; the sequence number at most kMaxCount.
std::optional<MessageId> ReadId(std::string_view head) {
  const std::size_t blank = head.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view epoch = head.substr(0, blank);
  const std::optional<std::uint64_t> sequence = ReadNumber(head.substr(blank + 1));
  if (!IsEpochText(epoch) || !sequence) return std::nullopt;
  return MessageId{std::string(epoch), *sequence};
}

}  // namespace

std::optional<Envelope> DecodePayload(std::string_view payload) {
  if (payload.substr(0, kPayloadTag.size()) != kPayloadTag) return std::nullopt;
  const std::size_t line_end = payload.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view head = payload.substr(kPayloadTag.size(), line_end - kPayloadTag.size());
  // The last blank splits off <confirmed>; ReadId takes the epoch and sequence before it.
  const std::size_t last_blank = head.rfind(' ');
  if (last_blank == std::string_view::npos) return std::nullopt;
  std::optional<MessageId> id = ReadId(head.substr(0, last_blank));
  // The confirmed number is read by ReadId under an epoch "0", with the same digit rules and
  // bound: head "4711 5 3" gives id 4711.5 from "4711 5" and reads "0 3" for the confirmation.
  std::optional<MessageId> confirmed = ReadId("0" + std::string(head.substr(last_blank)));
  // The confirmed number must be below the text's own sequence: sequence 5 with confirmed 5 is
  // rejected.
  if (!id || !confirmed || confirmed->sequence >= id->sequence) return std::nullopt;
  // The text is everything after the first newline, and may be empty.
  return Envelope{std::move(*id), confirmed->sequence, std::string(payload.substr(line_end + 1))};
}

std::string EncodeAck(const MessageId& up_to) {
  return std::string(kAckTag) + up_to.epoch + " " + std::to_string(up_to.sequence);
}

std::optional<MessageId> DecodeAck(std::string_view payload) {
  if (payload.substr(0, kAckTag.size()) != kAckTag) return std::nullopt;
  // The rest after the tag must be exactly "<epoch> <sequence>" as ReadId reads it.
  return ReadId(payload.substr(kAckTag.size()));
}

}  // namespace ravlen::relay
