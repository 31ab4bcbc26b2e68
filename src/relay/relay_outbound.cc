// The PO input queue: each top entry is carried out and then taken from the queue.
//
// An entry to another node leaves the queue only after the broker acknowledged its
// message. The id it travels under is recorded before it is published (RelayState),
// so a relay that stops after the acknowledgement and before the removal publishes
// it again under the same id, and the receiving relay drops the copy. Entries whose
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
  const std::string queue = Data::Query(STATUS::kLocator, STATUS::kPoInputKey);
  if (queue.empty()) {
    if (!po_missing_logged_) log_.Write("the locator names no \"ZORC PO Input\" queue yet");
    po_missing_logged_ = true;
    next_poll_ms_ = MonotonicMs() + kPollWithoutWatchMs;
    return;
  }
  po_missing_logged_ = false;
  WatchQueueFolder(queue);
  Step step = Step::kAgain;
  while (step == Step::kAgain) step = HandleTop(queue);
  if (step == Step::kWait) retry_at_ms_ = MonotonicMs() + kRetryMs;
  next_poll_ms_ = MonotonicMs() + (watch_.folder().empty() ? kPollWithoutWatchMs : kPollWithWatchMs);
}

void Relay::WatchQueueFolder(const std::string& queue) {
  platform::Env& env = platform::Current();
  const std::string folder = FolderOf(env.HostPath(File::ResolveQueuePath(queue)));
  if (folder.empty() || !watch_.Watch(folder)) watch_.Watch("");
}

Relay::Step Relay::HandleTop(const std::string& queue) {
  if (in_flight_ && !in_flight_->acknowledged) return Publish();
  platform::Env& env = platform::Current();
  const std::string path = File::ResolveQueuePath(queue);
  const QueueMark mark = MarkOf(env.Stamp(path));
  const std::string entry = File::ReadTopEntry(queue);
  if (in_flight_) return Take(queue, in_flight_->entry);
  if (entry.empty()) {
    // Two separator lines in a row: an empty entry, which nobody else will remove.
    return mark.exists && mark.size > 0 ? Drop(queue, entry) : Step::kIdle;
  }
  if (entry.size() > kMaxEntryBytes) {
    log_.Write("refused an entry of " + std::to_string(entry.size()) +
               " bytes: entries of more than 1 MB are not carried; dropped");
    return Drop(queue, entry);
  }
  const Order order = ParseOrder(entry);
  switch (order.kind) {
    case OrderKind::kOther:
      log_.Write("not for the relay, dropped: " + Escaped(entry));
      return Drop(queue, entry);
    case OrderKind::kMalformed:
      log_.Write("malformed SENDTO line, dropped: " + Escaped(order.first_line));
      return Drop(queue, entry);
    case OrderKind::kDoRavlen: {
      const MessageId id = state_.IdForTop(entry, mark);
      const DeliveryResult result = Deliver(state_, InterfaceQueue(Data::AppFolder), settings_.node,
                                            id, order.source, order.text);
      if (result == DeliveryResult::kFailed) {
        log_.Write("the interface queue cannot be written; DO Ravlen waits");
        return Step::kWait;
      }
      log_.Write("local " + IdText(id) + ": " + Escaped(order.first_line));
      return Take(queue, entry);
    }
    case OrderKind::kSendTo:
      return Send(queue, entry, mark, order);
  }
  return Step::kIdle;
}

Relay::Step Relay::Send(const std::string& queue, const std::string& entry, const QueueMark& mark,
                        const Order& order) {
  if (!synced_) return Step::kIdle;  // the peers are not known yet
  if (order.destination != settings_.node && peers_.count(order.destination) == 0) {
    // Relays that start together with the broker announce themselves within moments
    // of one another: a node not known yet right after the start may be one of them.
    if (MonotonicMs() - synced_at_ms_ < kUnknownGraceMs) return Step::kWait;
    log_.Write("unknown destination " + order.destination + ", dropped: " + Escaped(entry));
    return Drop(queue, entry);
  }
  const MessageId id = state_.IdForTop(entry, mark);
  in_flight_ = InFlight{entry, MessageTopic(order.destination, settings_.node),
                        EncodePayload(Envelope{id, order.text}), {}, false, false};
  log_.Write("sent " + IdText(id) + ": " + Escaped(order.first_line));
  return Publish();
}

Relay::Step Relay::Publish() {
  if (in_flight_->published || !link_.connected()) return Step::kIdle;
  int mid = 0;
  if (!link_.Publish(in_flight_->topic, in_flight_->payload, false, &mid)) return Step::kIdle;
  in_flight_->mids.insert(mid);
  in_flight_->published = true;
  return Step::kIdle;
}

Relay::Step Relay::Take(const std::string& queue, const std::string& expected) {
  std::optional<std::string> taken = TakeTopEntryInOrder(queue, staging_);
  if (!taken) return Step::kWait;
  log_.Write("taken: " + Escaped(*taken));
  if (*taken != expected) {
    log_.Write("the entry taken was not the one carried out: " + Escaped(*taken));
  }
  in_flight_.reset();
  return Step::kAgain;
}

Relay::Step Relay::Drop(const std::string& queue, const std::string& entry) {
  state_.ForgetTop();
  return Take(queue, entry);
}

void Relay::OnPublished(int mid) {
  if (mid == goodbye_mid_) goodbye_acknowledged_ = true;
  if (in_flight_ && in_flight_->mids.count(mid) > 0) {
    in_flight_->acknowledged = true;
    pump_due_ = true;
  }
}

}  // namespace ravlen::relay
