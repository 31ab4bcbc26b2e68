// What the relay must remember across a crash, kept in a databank of its own:
//
//   Epoch          fixed at the first start; with a sequence number it names a message
//   Outgoing       the sequence number given to the PO queue's top entry, and which
//                  entry that was (the queue file's identity and the text's hash)
//   Senders        the nodes this relay has delivered texts from, ";" between them
//   From <node>    the last message from <node> that was appended to the interface
//                  queue (or was about to be), with the queue file's state just before
//   Node files     the node files this relay created, ";" between them
//
// Outgoing. The record is written before a message is published and names the entry
// it was made for, so that a relay that stops after the broker acknowledged the
// message but before the entry left the queue publishes it again under the same id:
// the receiver then knows it. Once the entry has left, the queue file is another
// file (a removal puts the remaining entries in a new file at the queue path), so
// the next entry gets the next number even when its text is the same.
//
// Incoming. "From <node>" is written before the append, with the length and a hash of
// the interface queue's content; the message counts as delivered from then on. When
// the relay stops between that record and the append, the next start looks at the
// interface queue (Recover): when its content still begins with what it held then,
// nothing was taken from it meanwhile, and the entry is either after that length or
// was never appended (it is then taken again when the broker delivers it anew).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "relay/wire.h"

namespace ravlen::relay {

// FNV-1a of the text, as 16 hexadecimal digits.
std::string TextHash(const std::string& text);

// What a queue file looked like: whether it existed, which file it was, how long, and
// (when read whole) the hash of its content.
struct QueueMark {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::string content_hash;
};
QueueMark MarkOf(const std::optional<platform::FileStamp>& stamp);
// The queue file read whole: its mark with the hash, and its content in *content.
QueueMark ReadQueue(const std::string& queue_path, std::string* content);

enum class Recovery {
  kAppended,         // the entry is in the queue file
  kNotAppended,      // the queue file shows that it never got there
  kAssumedAppended,  // the queue file was replaced and no longer holds it: taken by
                     // the program, or (much less likely) never appended
};

// Where a pending append stands, from the queue file at `queue_path` now. `readback`
// is the entry's text as ReadTopEntry would give it.
Recovery FindAppend(const std::string& queue_path, const QueueMark& before,
                    const std::string& readback_hash);

class RelayState {
 public:
  explicit RelayState(std::string databank);
  const std::string& databank() const { return databank_; }

  // Reads the databank; creates the epoch on first use.
  void Load();
  const std::string& Epoch() const { return epoch_; }

  // The id for the entry now at the top of the PO input queue (text as read, the
  // queue file's state when it was read): the id recorded for it when it is the same
  // entry, else the next one, recorded.
  MessageId IdForTop(const std::string& text, const QueueMark& queue);

  // The top entry is removed without a message: the recorded id then belongs to no
  // entry any more (a later entry of the same text must not get it).
  void ForgetTop();

  // Whether the message from `sender` was appended already (or is older than that).
  bool Delivered(const std::string& sender, const MessageId& id) const;
  // Records, before the append, that `id` from `sender` is being appended to a queue
  // that looks like `before` (read whole); `readback` as for FindAppend.
  void BeginDelivery(const std::string& sender, const MessageId& id, const QueueMark& before,
                     const std::string& readback);
  // Undoes the last BeginDelivery for `sender`: the append did not happen.
  void CancelDelivery(const std::string& sender);
  // Settles every delivery that a stop may have left half done (see the top of this
  // file). Calls report(sender, id, recovery) for each that was pending.
  template <typename Report>
  void Recover(const std::string& queue_path, Report report);

  std::vector<std::string> NodeFiles() const;
  void SetNodeFiles(const std::vector<std::string>& names);

 private:
  struct Incoming {
    MessageId id;
    QueueMark before;
    std::string hash;
  };
  void SaveIncoming(const std::string& sender, const Incoming& incoming);

  std::string databank_;
  std::string epoch_;
  std::uint64_t outgoing_sequence_ = 0;
  QueueMark outgoing_queue_;
  std::string outgoing_hash_;
  std::map<std::string, Incoming> incoming_;
  std::map<std::string, Incoming> previous_;  // before the last BeginDelivery
};

std::vector<std::string> SplitNames(const std::string& list);
std::string JoinNames(const std::vector<std::string>& names);

template <typename Report>
void RelayState::Recover(const std::string& queue_path, Report report) {
  for (auto& [sender, incoming] : incoming_) {
    if (incoming.hash.empty()) continue;
    const Recovery recovery = FindAppend(queue_path, incoming.before, incoming.hash);
    report(sender, incoming.id, recovery);
    // Settled for good: a later start must not judge it again from a queue file that
    // the program has changed meanwhile.
    if (recovery == Recovery::kNotAppended) --incoming.id.sequence;
    incoming.hash.clear();
    SaveIncoming(sender, incoming);
  }
}

}  // namespace ravlen::relay
