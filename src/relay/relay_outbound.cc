// The PO input queue and the outbox: entries at the top of the queue are moved into
// the outbox (outbox.h says how a take survives a stop) and leave the queue at once,
// whether their receiver is online or not; the outbox then publishes each text until
// its receiver confirms it.
//
// Publishing. Per destination, the texts after the last confirmed one are published
// in order, at most kWindow ahead of the confirmations. They are published again from
// the first unconfirmed one, with the same numbers, after every connection to the
// broker, whenever the destination announces itself online, and when no confirmation
// came for kResendMs: whatever the broker lost, the receiver gets again, and what it
// has already it confirms again without appending.
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "platform/env.h"
#include "registry/locator_keys.h"
#include "relay/entries.h"
#include "relay/own_files.h"
#include "relay/relay.h"
#include "text/upper_case.h"

namespace ravlen::relay {

namespace {

constexpr int kRetryMs = 20;
constexpr int kUnknownGraceMs = 5000;
constexpr int kLocatorRereadMs = 1000;
// Texts published to one destination ahead of its confirmations.
constexpr std::uint64_t kWindow = 512;
// Entries taken from the PO input queue at once.
constexpr std::size_t kMaxTake = Outbox::kTakeRoom;
constexpr int kPollWithWatchMs = 10000;
constexpr std::int64_t kResendMs = 3000;
constexpr std::int64_t kResendCheckMs = 500;
constexpr int kPollWithoutWatchMs = 200;

}  // namespace

void Relay::Pump() {
  pump_due_ = false;
  retry_at_ms_ = 0;
  // The locator is read again at least once a second while there is work, so that a
  // queue moved to another path is followed.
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
  } else {
    po_missing_logged_ = false;
    // One take a round: the broker's traffic is served between two takes.
    const Step step = TakeEntries(queue);
    if (step == Step::kAgain) pump_due_ = true;
    if (step == Step::kWait) retry_at_ms_ = MonotonicMs() + kRetryMs;
    next_poll_ms_ =
        MonotonicMs() + (watch_->folder().empty() ? kPollWithoutWatchMs : kPollWithWatchMs);
  }
  PublishOutbox();
}

void Relay::WatchQueueFolder(const std::string& queue) {
  platform::Env& env = platform::Current();
  const std::string folder = FolderOf(env.HostPath(File::ResolveQueuePath(queue)));
  if (folder == watch_->folder()) return;
  if (folder.empty() || !watch_->Watch(folder)) watch_->Watch("");
}

bool Relay::Known(const std::string& node) const {
  return node == settings_.node || peers_.count(node) > 0 || outbox_.ConfirmedUpTo(node) > 0 ||
         !outbox_.Waiting(node).empty();
}

std::optional<Relay::Taken> Relay::Classify(const std::string& entry, const Order& order) {
  // Two separator lines in a row: an empty entry, which nobody else will remove.
  if (entry.empty()) return Taken{entry, std::nullopt, "an empty entry"};
  if (entry.size() > kMaxEntryBytes) {
    return Taken{entry, std::nullopt,
                 "refused an entry of " + std::to_string(entry.size()) +
                     " bytes: entries of more than 1 MB are not carried"};
  }
  switch (order.kind) {
    case OrderKind::kOther:
      return Taken{entry, std::nullopt, "not for the relay"};
    case OrderKind::kMalformed:
      return Taken{entry, std::nullopt, "malformed SENDTO line"};
    case OrderKind::kDoRavlen:
      return Taken{entry, Outbox::Item{settings_.node, order.source, "Ravlen: " + order.text}, ""};
    case OrderKind::kSendTo: {
      // A node's name, like its file in the node folder, does not depend on case: the
      // destination goes by the spelling its node announced.
      const auto spelled = names_.find(text::UpperAscii(order.destination));
      const std::string& destination =
          spelled != names_.end() ? spelled->second : order.destination;
      if (destination == settings_.node) {
        return Taken{entry, Outbox::Item{settings_.node, settings_.node, order.text}, ""};
      }
      if (Known(destination)) return Taken{entry, Outbox::Item{destination, "", order.text}, ""};
      // Relays that start together with the broker announce themselves within
      // moments of one another: a node not known yet right after the start may be
      // one of them.
      if (!synced_ || MonotonicMs() - synced_at_ms_ < kUnknownGraceMs) return std::nullopt;
      return Taken{entry, std::nullopt, "unknown destination " + order.destination};
    }
  }
  return std::nullopt;
}

Relay::Step Relay::TakeEntries(const std::string& queue) {
  if (!SettleReplacedQueue(File::ResolveQueuePath(queue))) return Step::kWait;
  const Take take = outbox_.Full() ? Take::kFull : TakeOnce(File::ResolveQueuePath(queue));
  if (take == Take::kFull) {
    if (!outbox_full_logged_) {
      log_.Write("the outbox is full (" + std::to_string(outbox_.size()) +
                 " texts wait for confirmation); entries wait in the PO input queue");
    }
    outbox_full_logged_ = true;
    return Step::kIdle;  // a confirmation pumps again
  }
  if (take == Take::kTaken && outbox_full_logged_) {
    log_.Write("the outbox has room again");
    outbox_full_logged_ = false;
  }
  switch (take) {
    case Take::kTaken: return more_to_take_ ? Step::kAgain : Step::kIdle;
    case Take::kNothing: return Step::kIdle;
    case Take::kWaits:
    case Take::kFull:
    case Take::kFailed: return Step::kWait;
  }
  return Step::kWait;
}

// The entries of the queue's content that this take moves into the outbox, in their
// order, and the rest, in theirs. An entry that must wait holds back the entries
// behind it for its destination only (which keep their order): one for a node not
// known yet, and one for a node whose texts are at their bound in the outbox. The
// entries for other destinations are taken past it. At the outbox's total bound the
// take ends.
Relay::Selection Relay::Select(std::string_view content, const HeldPrefix* skip) {
  Selection selected;
  selected.rest.reserve(content.size());
  std::set<std::string> held;  // upper-cased destinations whose entries wait from here on
  std::set<std::string> at_bound;  // those of them whose texts are at their bound
  std::map<std::string, Outbox::Taking> lanes;
  std::size_t taking = 0;
  std::size_t begin = 0;
  bool waits = false;
  bool full = false;
  bool prefix = true;  // every entry kept so far waits for a destination at its bound
  if (skip) {
    begin = selected.held_prefix = skip->bytes;
    selected.rest.append(content.substr(0, begin));
    selected.lanes_full = skip->destinations;
    for (const std::string& destination : skip->destinations) {
      held.insert(text::UpperAscii(destination));
    }
    at_bound = held;
  }
  const std::size_t offset = begin;
  ForEachTopEntry(content.substr(offset), [&](const std::string& text, std::size_t end) {
    end += offset;
    selected.last_taken = false;
    if (full || selected.taken.size() == kMaxTake) {
      selected.more = true;
      prefix = false;
      selected.rest.append(content.substr(begin));  // this entry and all after it
      return false;
    }
    const std::string_view raw = content.substr(begin, end - begin);
    begin = end;
    const Order order = ParseOrder(text);
    // The destination, as names compare (an entry that carries nothing has none).
    const std::string key = text.empty() || text.size() > kMaxEntryBytes ? ""
                            : order.kind == OrderKind::kSendTo    ? text::UpperAscii(order.destination)
                            : order.kind == OrderKind::kDoRavlen ? text::UpperAscii(settings_.node)
                                                                 : "";
    // The last entry read may be one half written, whose rest follows: never part of
    // the front passed over unread.
    const auto keep = [&](bool bound) {
      prefix = prefix && bound && end < content.size();
      if (prefix) selected.held_prefix += raw.size();
      selected.rest.append(raw);
      return true;
    };
    if (!key.empty() && held.count(key) > 0) return keep(at_bound.count(key) > 0);
    std::optional<Taken> one = Classify(text, order);
    if (!one) {
      waits = true;
      held.insert(key);
      return keep(false);
    }
    if (one->item) {
      const std::size_t bytes = Outbox::Bytes(*one->item);
      Outbox::Taking& lane = lanes[one->item->destination];
      if (!outbox_.Fits(taking, bytes)) {
        full = true;
        return keep(false);
      }
      if (!outbox_.LaneFits(one->item->destination, lane, bytes)) {
        held.insert(key);
        at_bound.insert(key);
        selected.lanes_full.insert(one->item->destination);
        return keep(true);
      }
      taking += bytes;
      lane.texts += 1;
      lane.bytes += bytes;
      // The text goes to the outbox; the entry stays for the log, as far as it shows.
      selected.items.push_back(Outbox::Item{one->item->destination, one->item->source,
                                            std::move(one->item->text)});
    }
    one->entry.resize(std::min(one->entry.size(), kShownChars + 1));
    one->entry.shrink_to_fit();
    selected.taken.push_back(std::move(*one));
    selected.last_taken = true;
    return true;
  });
  // A destination at its bound waits for confirmations, which pump again.
  selected.stopped = waits ? Take::kWaits : full ? Take::kFull : Take::kNothing;
  selected.more = selected.more || waits;  // tried again soon, as a take that waits
  return selected;
}

// Once each time a destination reaches its bound and once when it has room again (no
// entry of it waits, and a take could bring it more).
void Relay::LogLanes(const std::set<std::string>& full) {
  for (const std::string& destination : full) {
    if (!lane_full_logged_.insert(destination).second) continue;
    const Outbox::Taking holds = outbox_.LaneHolds(destination);
    log_.Write("the outbox holds " + std::to_string(holds.texts) + " texts (" +
               std::to_string(holds.bytes) + " bytes) for " + destination +
               ", near its most for one node (" + std::to_string(Outbox::kMaxLaneMessages) +
               " texts or " + std::to_string(Outbox::kMaxLaneBytes >> 20) + " MB): " +
               destination + "'s further entries wait in the PO input queue");
  }
  for (auto it = lane_full_logged_.begin(); it != lane_full_logged_.end();) {
    if (full.count(*it) > 0 || !outbox_.LaneFits(*it, {}, 1)) {
      ++it;
      continue;
    }
    log_.Write("the outbox has room for " + *it + " again");
    it = lane_full_logged_.erase(it);
  }
}

// Reads the queue and prepares the take without holding the file; only the last
// step holds it alone, briefly: what was appended meanwhile is copied behind the
// remaining entries in the staging file, which then replaces the queue. So a steady
// stream of appends neither keeps the entries from being taken nor waits for more
// than a short read and a rename.
Relay::Take Relay::TakeOnce(const std::string& path) {
  platform::Env& env = platform::Current();
  const std::optional<platform::FileStamp> stamp = env.Stamp(path);
  if (!stamp || stamp->size == 0) {
    LogLanes({});
    return Take::kNothing;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(stamp->size));
  {
    std::unique_ptr<platform::ReadableFile> file = env.OpenRead(path);
    if (!file || !file->ReadRest(&content)) return Take::kFailed;
  }
  // Read beyond the stamp: appended meanwhile, and copied later like any late append.
  content.resize(std::min<std::size_t>(content.size(), static_cast<std::size_t>(stamp->size)));
  if (static_cast<std::int64_t>(content.size()) != stamp->size) return Take::kFailed;
  // A write that crosses a page of the file can be seen half done: only whole lines
  // count as read, and the last entry read only once the hold shows that what follows
  // it begins another entry (ReplaceQueue).
  content.resize(File::CompleteLinesLength(content));
  platform::FileStamp read = *stamp;
  read.size = static_cast<std::int64_t>(content.size());
  // The front that the last take left for destinations at their bound, while they
  // all still are and the queue is the file it wrote.
  std::optional<HeldPrefix> skip = std::move(held_prefix_);
  held_prefix_.reset();
  if (skip && (skip->device != stamp->device || skip->inode != stamp->inode ||
               skip->bytes > content.size() ||
               std::any_of(skip->destinations.begin(), skip->destinations.end(),
                           [&](const std::string& destination) {
                             return outbox_.LaneFits(destination, {}, 1);
                           }))) {
    skip.reset();
  }
  Selection selected = Select(content, skip ? &*skip : nullptr);
  LogLanes(selected.lanes_full);
  std::vector<Taken>& taken = selected.taken;
  std::vector<Outbox::Item>& items = selected.items;
  if (taken.empty()) {
    // Nothing taken: the queue's front is the selection's.
    if (selected.held_prefix > 0) {
      held_prefix_ = HeldPrefix{stamp->device, stamp->inode, selected.held_prefix,
                                selected.lanes_full};
    }
    return selected.stopped;
  }
  staging_ = OwnName(take_name_);  // nothing is left at the last take's name (SettleReplacedQueue)
  // It becomes the PO input queue, which other users' programs append to.
  const std::string staging_text = File::CloseEveryLine(selected.rest);
  if (staging_text.compare(0, selected.held_prefix, selected.rest, 0, selected.held_prefix) != 0) {
    selected.held_prefix = 0;
  }
  if (!WriteOwnFile(staging_, staging_text, /*sync=*/false, platform::NewFileAccess::kShared)) {
    return Take::kFailed;
  }
  selected.rest.clear();
  selected.rest.shrink_to_fit();
  content.clear();
  content.shrink_to_fit();
  std::vector<std::uint64_t> sequences;
  if (!items.empty()) {
    platform::FileStamp staged;
    if (env.InspectOwn(staging_, &staged) != platform::OwnFile::kOwn ||
        !outbox_.BeginTake(staged, items, &sequences)) {
      log_.Write("the outbox " + outbox_.path() + " cannot be written; entries wait");
      return Take::kFailed;
    }
  }
  platform::FileStamp staged;
  const bool known = env.InspectOwn(staging_, &staged) == platform::OwnFile::kOwn;
  const bool removed = ReplaceQueue(path, read, selected.last_taken);
  if (!items.empty()) outbox_.EndTake(removed);
  if (!removed) return Take::kFailed;
  if (known && selected.held_prefix > 0) {
    held_prefix_ = HeldPrefix{staged.device, staged.inode, selected.held_prefix,
                              selected.lanes_full};
  }
  LogTaken(taken, sequences);
  log_.Flush();
  // What stays waits for confirmations (or for a name to be known), which pump again;
  // what is appended meanwhile shows in the queue's folder.
  more_to_take_ = selected.more;
  return Take::kTaken;
}

// Holding the queue alone (every appender through the platform layer has finished
// its write): the bytes appended since `read` go behind the staging file's, and the
// staging file replaces the queue. False, with nothing changed, when the queue is not
// the file that was read (or shorter), when the last entry read was taken and the
// bytes after it do not begin another entry (it was read half written), or when a
// step fails.
bool Relay::ReplaceQueue(const std::string& path, const platform::FileStamp& read,
                         bool last_read_taken) {
  platform::Env& env = platform::Current();
  platform::ScopedWaitLimit limit(kQueueHoldWaitMs);
  std::unique_ptr<platform::HeldFile> held = env.HoldFile(path);
  if (!held) return false;
  const std::optional<platform::FileStamp> now = env.Stamp(path);
  if (!now || now->device != read.device || now->inode != read.inode || now->size < read.size) {
    return false;
  }
  std::int64_t copied = read.size;
  if (now->size > read.size) {
    std::string late;
    if (!held->ReadFrom(read.size, &late) ||
        static_cast<std::int64_t>(late.size()) < now->size - read.size) {
      return false;
    }
    const std::size_t line_end = late.find_first_of('\r');
    if (last_read_taken &&
        !File::IsSeparatorLine(std::string_view(late).substr(0, line_end))) {
      return false;
    }
    std::unique_ptr<platform::WritableFile> staging = env.AppendOwnFile(staging_);
    if (!staging) return false;
    staging->ReleaseHandle();
    bool written = staging->Write(late);
    if (!(staging->Close() && written)) return false;
    copied += static_cast<std::int64_t>(late.size());
  }
  // Only the file written above: nothing planted in its place goes to the queue's name.
  if (env.InspectOwn(staging_, nullptr) != platform::OwnFile::kOwn) return false;
  // The old file stays, at the staging file's name, for what is still written to it
  // (relay_replaced_queue.cc).
  if (!held->ReplaceWith(staging_, /*keep_old=*/true)) return false;
  replaced_ = Replaced{now->device, now->inode, copied, MonotonicMs()};
  return true;
}

void Relay::LogTaken(const std::vector<Taken>& taken, const std::vector<std::uint64_t>& sequences) {
  std::size_t next = 0;
  for (const Taken& one : taken) {
    if (one.item) {
      log_.Write("to " + one.item->destination + " " +
                 IdText(MessageId{state_.Epoch(), sequences[next++]}) + ": " + Shown(one.entry));
    } else {
      log_.Write(one.why + ", dropped: " + Shown(one.entry));
    }
  }
}

void Relay::PublishOutbox() {
  const std::int64_t now = MonotonicMs();
  const bool check_resend = now >= resend_check_ms_;
  if (check_resend) resend_check_ms_ = now + kResendCheckMs;
  for (const std::string& destination : outbox_.Destinations()) {
    if (destination == settings_.node) {
      DeliverOwn();
      continue;
    }
    auto peer = peers_.find(destination);
    if (!link_.connected() || peer == peers_.end() || !peer->second) continue;
    Sending& sending = sending_[destination];
    const std::uint64_t confirmed = outbox_.ConfirmedUpTo(destination);
    if (check_resend && sending.sent > confirmed && now - sending.progress_ms > kResendMs) {
      sending.sent = confirmed;  // nothing confirmed for a while: from the first again
    }
    if (sending.sent < confirmed) sending.sent = confirmed;
    if (sending.sent == confirmed) sending.progress_ms = now;
    const std::deque<Outbox::Text>& waiting = outbox_.Waiting(destination);
    const std::string topic = MessageTopic(destination, settings_.node);
    for (std::size_t i = sending.sent - confirmed; i < waiting.size(); ++i) {
      const Outbox::Text& text = waiting[i];
      if (text.sequence > confirmed + kWindow) break;
      int mid = 0;
      const Envelope envelope{MessageId{state_.Epoch(), text.sequence}, confirmed, text.text};
      if (!link_.Publish(topic, EncodePayload(envelope), false, &mid)) break;
      sending.sent = text.sequence;
    }
  }
}

// Texts for this node's own program take the same way as all others, without the
// broker: appended (once, by their numbers) and confirmed at once, up to
// kMaxBatchBytes of them a round.
void Relay::DeliverOwn() {
  const std::deque<Outbox::Text>& waiting = outbox_.Waiting(settings_.node);
  const std::uint64_t confirmed = outbox_.ConfirmedUpTo(settings_.node);
  std::vector<Inbound> texts;
  std::size_t bytes = 0;
  for (const Outbox::Text& text : waiting) {
    if (bytes >= kMaxBatchBytes) {
      pump_due_ = true;  // the rest in the next round
      break;
    }
    bytes += text.text.size();
    texts.push_back(Inbound{settings_.node, MessageId{state_.Epoch(), text.sequence}, confirmed,
                            text.source, text.text, ""});
    CheckText(&texts.back());
    if (texts.back().refused.empty() && !IsLocalSource(text.source, settings_.node)) {
      texts.back().refused = "refused: a text from this node names the source " +
                             Shown(text.source);
    }
  }
  const std::vector<DeliveryResult> results =
      DeliverAll(state_, InterfaceQueueNow(), BatchFile(), texts);
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i] == DeliveryResult::kFailed || results[i] == DeliveryResult::kOutOfOrder) break;
    if (results[i] == DeliveryResult::kSkipped) {
      log_.Write("for this node " + IdText(texts[i].id) + ", " + texts[i].refused + ": " +
                 Shown(texts[i].text));
    }
    done = texts[i].id.sequence;
  }
  if (done < (texts.empty() ? 0 : texts.back().id.sequence)) {
    retry_at_ms_ = MonotonicMs() + kRetryMs;
  }
  if (done > 0) outbox_.Confirm(settings_.node, done);
}

void Relay::OnAck(const std::string& sender, const MessageId& up_to) {
  if (up_to.epoch != state_.Epoch()) return;
  if (up_to.sequence > outbox_.LastNumbered(sender)) {
    if (bad_ack_logged_.insert(sender).second) {
      log_.Write("refused a confirmation from " + sender + " of " + IdText(up_to) +
                 ": no text after " + IdText(MessageId{up_to.epoch, outbox_.LastNumbered(sender)}) +
                 " was sent to it");
    }
    return;
  }
  bad_ack_logged_.erase(sender);
  const std::uint64_t before = outbox_.ConfirmedUpTo(sender);
  outbox_.Confirm(sender, up_to.sequence);
  if (outbox_.ConfirmedUpTo(sender) > before) {
    sending_[sender].progress_ms = MonotonicMs();
    pump_due_ = true;
  }
}

void Relay::OnPublished(int mid) {
  if (mid == goodbye_mid_) goodbye_acknowledged_ = true;
}

}  // namespace ravlen::relay
