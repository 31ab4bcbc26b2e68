// What the broker brings: texts from other nodes, their presence, and the relay's own
// marker that tells when the retained presences have all arrived.
#include <set>

#include "databank/data.h"
#include "relay/delivery.h"
#include "relay/relay.h"

namespace ravlen::relay {

namespace {

constexpr std::string_view kForRavlen = "Ravlen: ";

}  // namespace

void Relay::OnMessage(const std::string& topic, std::string_view payload) {
  if (std::optional<std::string> peer = NodeOfPresenceTopic(topic)) {
    OnPresence(*peer, payload);
  } else if (topic == SyncTopic(settings_.node)) {
    OnSync(payload);
  } else if (std::optional<std::string> sender = SenderOfTopic(topic, settings_.node)) {
    OnText(*sender, payload);
  }
}

void Relay::OnPresence(const std::string& peer, std::string_view payload) {
  if (peer == settings_.node) return;
  if (!IsValidNodeName(peer)) {
    log_.Write("ignored the presence of a node named " + Escaped(peer));
    return;
  }
  const bool online = payload == kOnline;
  auto known = peers_.find(peer);
  const bool changed = known == peers_.end() || known->second != online;
  peers_[peer] = online;
  if (changed) log_.Write(peer + (online ? " is online" : " is offline"));
  if (online) {
    node_files_.PeerOnline(peer);
  } else {
    node_files_.PeerOffline(peer);
  }
}

void Relay::OnSync(std::string_view payload) {
  if (payload != std::to_string(sync_marker_)) return;
  std::set<std::string> online;
  for (const auto& [peer, is_online] : peers_) {
    if (is_online) online.insert(peer);
  }
  node_files_.KeepOnly(online);
  if (!synced_) synced_at_ms_ = MonotonicMs();
  synced_ = true;
  pump_due_ = true;
}

// Appended before this returns, so the acknowledgement that libmosquitto queued goes
// out only afterwards (see mqtt_link.h).
void Relay::OnText(const std::string& sender, std::string_view payload) {
  if (refusing_) return;  // delivered again after the reconnection
  std::optional<Envelope> envelope = DecodePayload(payload);
  if (!envelope || !IsValidNodeName(sender)) {
    log_.Write("ignored a message from " + Escaped(sender) + " of unknown form: " +
               Escaped(payload.substr(0, 200)));
    return;
  }
  const std::string id = IdText(envelope->id);
  std::string_view text = envelope->text;
  if (text.substr(0, kForRavlen.size()) != kForRavlen) {
    log_.Write("from " + sender + " " + id + ", not for Ravlen: " + Escaped(text));
    return;
  }
  text.remove_prefix(kForRavlen.size());
  if (HoldsSeparatorLine(text)) {
    log_.Write("from " + sender + " " + id + ", refused: a line of the text begins with ---");
    return;
  }
  inbound_.push_back(Inbound{sender, envelope->id, sender, std::string(text)});
}

// The program's interface queue, read from the locator again at least once a second.
const std::string& Relay::InterfaceQueueNow() {
  const std::int64_t now = MonotonicMs();
  if (interface_queue_.empty() || now >= interface_queue_read_ms_ + 1000) {
    interface_queue_ = InterfaceQueue(Data::AppFolder);
    interface_queue_read_ms_ = now;
  }
  return interface_queue_;
}

// The texts that one read from the broker brought, appended together before their
// acknowledgements go out.
void Relay::DeliverInbound() {
  if (inbound_.empty()) return;
  std::vector<Inbound> texts = std::move(inbound_);
  inbound_.clear();
  const std::vector<DeliveryResult> results = DeliverAll(state_, InterfaceQueueNow(), texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string from = "from " + texts[i].sender + " " + IdText(texts[i].id);
    switch (results[i]) {
      case DeliveryResult::kAppended:
        log_.Write(from + ": " + Escaped(texts[i].text));
        break;
      case DeliveryResult::kDuplicate:
        log_.Write(from + " again, dropped");
        break;
      case DeliveryResult::kFailed:
        if (!refusing_) {
          log_.Write("the interface queue cannot be written; the broker keeps the message");
        }
        refusing_ = true;
        break;
    }
  }
}

}  // namespace ravlen::relay
