// The PO input queue: the entries at the top are carried out and then taken from the
// queue.
//
// Entries to other nodes are published a window at a time (up to kWindow of them in
// a row) and leave the queue together, only after the broker acknowledged every one.
// The ids they travel under are recorded before they are published (RelayState), so
// a relay that stops after the acknowledgements and before the removal publishes
// them again under the same ids, and the receiving relay drops the copies. Entries whose
// removal is refused (another program holds the file) are taken on a later round;
// the relay never waits for the file. Entries are removed so that their order stays
// as it was (ordered_take.h).
#include <memory>

#include "databank/data.h"
#include "messaging/file.h"
#include "platform/env.h"
#include "registry/locator_keys.h"
#include "relay/delivery.h"
#include "relay/ordered_take.h"
#include "relay/relay.h"

namespace ravlen::relay {

namespace {

constexpr int kRetryMs = 50;
constexpr int kUnknownGraceMs = 5000;
constexpr int kLocatorRereadMs = 1000;
// Entries published together before their acknowledgements are awaited.
constexpr std::size_t kWindow = 256;
constexpr int kPollWithWatchMs = 1000;
constexpr int kPollWithoutWatchMs = 200;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void Relay::Pump() {
  pump_due_ = false;
  retry_at_ms_ = 0;
  // The locator is read again at least once a second (and whenever nothing waits for
  // the broker), so that a queue moved to another path is followed.
  const std::int64_t now = MonotonicMs();
  if (po_queue_.empty() || now >= po_queue_read_ms_ + kLocatorRereadMs) {
    po_queue_ = Data::Query(STATUS::kLocator, STATUS::kPoInputKey);
    po_queue_read_ms_ = now;
    if (!po_queue_.empty()) WatchQueueFolder(po_queue_);
  }
  const std::string queue = po_queue_;
  if (queue.empty()) {
    if (!po_missing_logged_) log_.Write("the locator names no \"ZORC PO Input\" queue yet");
    po_missing_logged_ = true;
    next_poll_ms_ = MonotonicMs() + kPollWithoutWatchMs;
    return;
  }
  po_missing_logged_ = false;
  Step step = Step::kAgain;
  while (step == Step::kAgain) step = HandleTop(queue);
  if (step == Step::kWait) retry_at_ms_ = MonotonicMs() + kRetryMs;
  next_poll_ms_ = MonotonicMs() + (watch_->folder().empty() ? kPollWithoutWatchMs : kPollWithWatchMs);
}

void Relay::WatchQueueFolder(const std::string& queue) {
  platform::Env& env = platform::Current();
  const std::string folder = FolderOf(env.HostPath(File::ResolveQueuePath(queue)));
  if (folder.empty() || !watch_->Watch(folder)) watch_->Watch("");
}

// While messages are in flight, only they are looked after; once all are
// acknowledged they leave the queue together, and the next entries are read.
Relay::Step Relay::HandleTop(const std::string& queue) {
  if (!in_flight_.empty()) return AllAcknowledged() ? TakeInFlight(queue) : Publish();
  const std::string path = File::ResolveQueuePath(queue);
  std::string content;
  const QueueMark mark = ReadQueue(path, &content);
  std::size_t rest_start = 0;
  const std::vector<std::string> top = TopEntries(content, 1, &rest_start);
  if (top.empty()) return Step::kIdle;
  const std::string& entry = top.front();
  if (entry.empty()) {
    // Two separator lines in a row: an empty entry, which nobody else will remove.
    return Drop(queue, entry, "an empty entry");
  }
  if (entry.size() > kMaxEntryBytes) {
    return Drop(queue, entry, "refused an entry of " + std::to_string(entry.size()) +
                                  " bytes: entries of more than 1 MB are not carried");
  }
  const Order order = ParseOrder(entry);
  switch (order.kind) {
    case OrderKind::kOther:
      return Drop(queue, entry, "not for the relay");
    case OrderKind::kMalformed:
      return Drop(queue, entry, "malformed SENDTO line");
    case OrderKind::kDoRavlen:
      return DeliverHere(queue, entry, mark, order);
    case OrderKind::kSendTo:
      if (!synced_ || !link_.connected()) return Step::kIdle;  // peers not known yet
      if (!Carried(order)) {
        // Relays that start together with the broker announce themselves within
        // moments of one another: a node not known yet right after the start may be
        // one of them.
        if (MonotonicMs() - synced_at_ms_ < kUnknownGraceMs) return Step::kWait;
        return Drop(queue, entry, "unknown destination " + order.destination);
      }
      return SendWindow(content, mark);
  }
  return Step::kIdle;
}

bool Relay::Carried(const Order& order) const {
  return order.kind == OrderKind::kSendTo &&
         (order.destination == settings_.node || peers_.count(order.destination) > 0);
}

Relay::Step Relay::DeliverHere(const std::string& queue, const std::string& entry,
                               const QueueMark& mark, const Order& order) {
  const std::optional<std::vector<MessageId>> ids = state_.IdsForTop({entry}, mark);
  if (!ids) return StateNotWritten();
  const MessageId& id = ids->front();
  const std::vector<DeliveryResult> result = DeliverAll(
      state_, InterfaceQueueNow(), {Inbound{settings_.node, id, order.source, order.text}});
  if (result.front() == DeliveryResult::kFailed) {
    log_.Write("the interface queue cannot be written; DO Ravlen waits");
    return Step::kWait;
  }
  in_flight_.push_back(InFlight{entry, "local " + IdText(id), "", "", {}, true, true});
  return TakeInFlight(queue);
}

// Publishes the entries at the top that go to known nodes, up to kWindow of them, in
// their order.
Relay::Step Relay::SendWindow(const std::string& content, const QueueMark& mark) {
  std::size_t rest_start = 0;
  std::vector<std::string> entries = TopEntries(content, kWindow, &rest_start);
  std::vector<Order> orders;
  for (const std::string& entry : entries) {
    if (entry.empty() || entry.size() > kMaxEntryBytes) break;
    Order order = ParseOrder(entry);
    if (!Carried(order)) break;
    orders.push_back(std::move(order));
  }
  entries.resize(orders.size());
  const std::optional<std::vector<MessageId>> ids = state_.IdsForTop(entries, mark);
  if (!ids) return StateNotWritten();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    in_flight_.push_back(InFlight{entries[i], "sent " + IdText((*ids)[i]),
                                  MessageTopic(orders[i].destination, settings_.node),
                                  EncodePayload(Envelope{(*ids)[i], orders[i].text}), {},
                                  false, false});
  }
  return Publish();
}

Relay::Step Relay::Publish() {
  if (!link_.connected()) return Step::kIdle;
  for (InFlight& message : in_flight_) {
    if (message.published) continue;
    int mid = 0;
    if (!link_.Publish(message.topic, message.payload, false, &mid)) return Step::kIdle;
    message.mids.insert(mid);
    message.published = true;
  }
  return Step::kIdle;
}

bool Relay::AllAcknowledged() const {
  for (const InFlight& message : in_flight_) {
    if (!message.acknowledged) return false;
  }
  return true;
}

Relay::Step Relay::TakeInFlight(const std::string& queue) {
  std::optional<std::vector<std::string>> taken =
      TakeTopEntriesInOrder(queue, in_flight_.size(), staging_);
  if (!taken) return Step::kWait;
  constexpr std::size_t kShown = 4096;
  for (std::size_t i = 0; i < taken->size(); ++i) {
    const std::string& text = (*taken)[i];
    log_.Write(in_flight_[i].what + "; taken: " + Escaped(std::string_view(text).substr(0, kShown)) +
               (text.size() > kShown ? "..." : ""));
    if (text != in_flight_[i].entry) {
      log_.Write("the entry taken was not the one carried out: " + Escaped(text));
    }
  }
  state_.TookTop();
  in_flight_.clear();
  return Step::kAgain;
}

Relay::Step Relay::Drop(const std::string& queue, const std::string& entry,
                        const std::string& why) {
  state_.ForgetTop();
  in_flight_.push_back(InFlight{entry, why + ", dropped", "", "", {}, true, true});
  return TakeInFlight(queue);
}

Relay::Step Relay::StateNotWritten() {
  log_.Write("the relay's state " + state_.databank() + " cannot be written; entries wait");
  return Step::kWait;
}

void Relay::OnPublished(int mid) {
  if (mid == goodbye_mid_) goodbye_acknowledged_ = true;
  for (InFlight& message : in_flight_) {
    if (message.mids.count(mid) > 0) {
      message.acknowledged = true;
      if (AllAcknowledged()) pump_due_ = true;
      return;
    }
  }
}

}  // namespace ravlen::relay
