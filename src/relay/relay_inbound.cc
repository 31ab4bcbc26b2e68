// What the broker brings: texts from other nodes and their confirmations, the
// peers' presence, and the relay's own marker that tells when the retained presences
// have all arrived.
//
// Presence costs little per peer that comes or goes: the node folder is listed, and
// the record of the node files written, once per read from the broker (NodeFiles::
// Flush), not once per peer. Before the first marker only a summary is logged.
#include <set>

#include "databank/data.h"
#include "relay/delivery.h"
#include "relay/own_files.h"
#include "relay/relay.h"
#include "text/upper_case.h"

namespace ravlen::relay {

void Relay::OnMessage(const std::string& topic, std::string_view payload) {
  if (std::optional<std::string> peer = NodeOfPresenceTopic(topic)) {
    OnPresence(*peer, payload);
  } else if (topic == SyncTopic(settings_.node)) {
    OnSync(payload);
  } else if (std::optional<std::string> sender = SenderOfTopic(topic, settings_.node)) {
    OnText(*sender, payload);
  }
}

// The first name seen wins (this node's own name is known from the start): the node
// folder, like Windows, holds one file for names that differ only in case.
bool Relay::NameAllowed(const std::string& node) {
  const std::string folded = text::UpperAscii(node);
  auto [known, inserted] = names_.emplace(folded, node);
  if (inserted || known->second == node) return true;
  if (refused_names_.insert(node).second) {
    log_.Write("refused the node " + Escaped(node) + ": its name differs from the known node " +
               known->second + " only in case");
  }
  return false;
}

void Relay::OnPresence(const std::string& peer, std::string_view payload) {
  if (peer == settings_.node) return;
  if (!IsValidNodeName(peer)) {
    if (refused_names_.insert(peer).second) {
      log_.Write("ignored the presence of a node named " + Shown(peer));
    }
    return;
  }
  if (!NameAllowed(peer)) return;
  // Two copies of one node's presence may come (its own broker's and a bridge's from
  // another broker, or an old one after a partition): the newer counts.
  const Presence presence = DecodePresence(payload);
  auto order = presence_orders_.find(peer);
  if (order != presence_orders_.end() && !Newer(presence, {false, order->second})) return;
  presence_orders_[peer] = presence.order;
  const bool online = presence.online;
  auto known = peers_.find(peer);
  const bool changed = known == peers_.end() || known->second != online;
  peers_[peer] = online;
  if (changed && synced_) log_.Write(peer + (online ? " is online" : " is offline"));
  if (changed) StatusChanged();
  if (online) {
    node_files_.PeerOnline(peer);
    sending_.erase(peer);  // everything unconfirmed goes to it again
    if (!outbox_.Waiting(peer).empty()) pump_due_ = true;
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
  if (!synced_) {
    synced_at_ms_ = MonotonicMs();
    log_.Write(std::to_string(online.size()) + " other nodes online, " +
               std::to_string(peers_.size() - online.size()) + " offline");
  }
  synced_ = true;
  pump_due_ = true;
}

// Taken in for the append that follows the read (DeliverInbound); a text longer than
// kMaxEntryBytes is refused before anything of it is looked at but its number.
void Relay::OnText(const std::string& sender, std::string_view payload) {
  if (!IsValidNodeName(sender) || !NameAllowed(sender)) return;
  if (std::optional<MessageId> ack = DecodeAck(payload)) {
    OnAck(sender, *ack);
    return;
  }
  const std::size_t line_end = payload.find('\n');
  std::optional<Envelope> envelope;
  if (line_end != std::string_view::npos) {
    envelope = DecodePayload(payload.substr(0, line_end + 1));
  }
  if (!envelope) {
    log_.Write("ignored a message from " + sender + " of unknown form: " + Shown(payload));
    return;
  }
  Inbound text{sender, envelope->id, envelope->confirmed, sender, "", ""};
  const std::size_t size = payload.size() - line_end - 1;
  if (size > kMaxEntryBytes) {
    text.refused = "refused a text of " + std::to_string(size) +
                   " bytes: texts of more than 1 MB are not taken";
  } else {
    text.text = std::string(payload.substr(line_end + 1));
    CheckText(&text);
  }
  inbound_bytes_ += text.text.size();
  inbound_.push_back(std::move(text));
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

const std::string& Relay::BatchFile() {
  batch_file_ = OwnName(batch_name_);
  return batch_file_;
}

// The texts that one read from the broker brought, appended together; then each
// sender gets one confirmation of how far its texts got.
void Relay::DeliverInbound() {
  node_files_.Flush(MonotonicMs());
  if (inbound_.empty()) return;
  std::vector<Inbound> texts = std::move(inbound_);
  inbound_.clear();
  inbound_bytes_ = 0;
  std::vector<std::string> notes;
  const std::vector<DeliveryResult> results =
      DeliverAll(state_, InterfaceQueueNow(), BatchFile(), texts, &notes);
  // Once each; a peer that keeps sending new ones is not followed further.
  const auto first_time = [&](const std::string& what) {
    return beyond_logged_.size() < 256 && beyond_logged_.insert(what).second;
  };
  for (const std::string& note : notes) {
    if (first_time(note)) log_.Write(note);
  }
  std::set<std::pair<std::string, std::string>> confirm;  // sender, epoch
  bool failed = false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Inbound& text = texts[i];
    const std::string from = "from " + text.sender + " " + IdText(text.id);
    switch (results[i]) {
      case DeliveryResult::kAppended:
        log_.Write(from + ": " + Shown(text.text));
        break;
      case DeliveryResult::kSkipped:
        log_.Write(from + ", " + text.refused +
                   (text.text.empty() ? "" : ": " + Shown(text.text)));
        break;
      case DeliveryResult::kRepeat:
      case DeliveryResult::kOutOfOrder:
        break;
      case DeliveryResult::kBeyond:
        // Logged once for the sender's epoch: it comes again with every resend.
        if (first_time(text.sender + " " + text.id.epoch)) {
          log_.Write("refused " + from + ": beyond what " + text.sender +
                     " can have sent, which counts " + std::to_string(text.confirmed) +
                     " confirmed");
        }
        continue;
      case DeliveryResult::kFailed:
        failed = true;
        break;
    }
    confirm.emplace(text.sender, text.id.epoch);
  }
  log_.Flush();
  if (failed && !intake_failed_logged_) {
    log_.Write("the interface queue cannot be written; the texts come again");
  }
  intake_failed_logged_ = failed;
  for (const auto& [sender, epoch] : confirm) {
    const std::uint64_t done = state_.Done(sender, epoch);
    if (done == 0) continue;
    int mid = 0;
    link_.Publish(MessageTopic(sender, settings_.node), EncodeAck(MessageId{epoch, done}), false,
                  &mid);
  }
}

}  // namespace ravlen::relay
