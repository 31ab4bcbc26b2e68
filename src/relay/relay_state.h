// What the relay must remember across a crash, kept in a databank of its own:
//
//   Epoch          fixed at the first start; with a sequence number it names a message
//   Outgoing       the sequence numbers given to the entries at the top of the PO
//                  queue, and which entries those are (the queue file's identity and
//                  the texts' hashes)
//   Senders        the nodes this relay has delivered texts from, ";" between them
//   From <node>    the last message from <node> that was appended to the interface
//                  queue (or was about to be), and the messages of the last batch
//                  with the queue file's state just before it
//   Node files     the node files this relay created, ";" between them
//
// Outgoing. The record is written before messages are published and names the entries
// it was made for, so that a relay that stops after the broker acknowledged them but
// before they left the queue publishes them again under the same ids: the receiver
// then knows them. They are removed together, once all are acknowledged; a removal
// puts the remaining entries into another file at the queue path, so after it the
// same texts are other entries and get new numbers. Before any further removal the
// record is written anew, so it never names a file older than the last removal (whose
// number the file system may by then have given to a new file).
//
// Incoming. Before a batch of messages is appended, each sender's record names them
// (ids and hashes of their entries) with the length and a hash of the interface
// queue's content; they count as delivered from then on. When the relay stops in the
// middle, the next start looks at the interface queue (Recover): when its content
// still begins with what it held then, nothing was taken from it meanwhile, and the
// entries appended are exactly those found after that length (appends keep their
// order); the others are taken again when the broker delivers them anew. When the
// program has taken entries meanwhile, the last one found tells how far the batch
// got; none found means the program took them all.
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

// How far a batch of appends got, from the queue file at `queue_path` now: how many
// of the entries (hashes of their texts as ReadTopEntry gives them, in order) it
// holds, in *appended.
Recovery FindAppends(const std::string& queue_path, const QueueMark& before,
                     const std::vector<std::string>& hashes, std::size_t* appended);

class RelayState {
 public:
  explicit RelayState(std::string databank);
  const std::string& databank() const { return databank_; }

  // Reads the databank; creates the epoch on first use.
  void Load();
  const std::string& Epoch() const { return epoch_; }

  // The ids for the entries now at the top of the PO input queue (texts as read, in
  // order; the queue file's state when it was read): the ids recorded for them where
  // they are the same entries, else the next numbers, recorded. Nothing when the
  // record could not be written (the messages must then wait).
  std::optional<std::vector<MessageId>> IdsForTop(const std::vector<std::string>& texts,
                                                  const QueueMark& queue);
  // After the recorded entries were removed.
  void TookTop();
  // An entry without a message is removed from the top: no recorded id may then
  // belong to a later entry of the same text.
  void ForgetTop();

  // Whether the message from `sender` was appended already (or is older than that).
  bool Delivered(const std::string& sender, const MessageId& id) const;
  struct Delivery {
    std::string sender;
    MessageId id;
    std::string readback;  // the entry's text as ReadTopEntry would give it
  };
  // Records, before the appends, that `deliveries` (in order; one epoch per sender,
  // ids growing) are being appended to a queue that looks like `before` (read
  // whole). False when the record could not be written: then nothing is recorded and
  // nothing must be appended.
  bool BeginDeliveries(const std::vector<Delivery>& deliveries, const QueueMark& before);
  // Only the first `count` of them were appended.
  void EndDeliveries(std::size_t count);
  // Settles every batch that a stop may have left half done (see the top of this
  // file). Calls report(sender, id, recovery) for each sender that had one, with the
  // last id the batch held from it.
  template <typename Report>
  void Recover(const std::string& queue_path, Report report);

  std::vector<std::string> NodeFiles() const;
  void SetNodeFiles(const std::vector<std::string>& names);

 private:
  struct Outgoing {
    std::uint64_t sequence = 0;
    std::string hash;
  };
  struct Incoming {
    std::string epoch;
    std::uint64_t done = 0;         // the last message appended (or being appended)
    std::uint64_t base = 0;         // the last one appended before the batch
    QueueMark before;               // the interface queue before the batch
    std::vector<Outgoing> batch;    // the messages of the batch, in order
  };
  void Apply(const std::vector<Delivery>& deliveries, std::size_t count, const QueueMark& before);
  bool Save();

  std::string databank_;
  std::string epoch_;
  std::uint64_t last_sequence_ = 0;  // the highest number ever given
  QueueMark outgoing_queue_;
  std::vector<Outgoing> outgoing_;    // the recorded entries, top first
  bool outgoing_saved_ = false;       // the databank's record names entries
  std::map<std::string, Incoming> incoming_;
  std::map<std::string, Incoming> before_batch_;
  std::vector<Delivery> batch_;
  QueueMark batch_before_;
  std::vector<std::string> node_files_;
};

std::vector<std::string> SplitNames(const std::string& list);
std::string JoinNames(const std::vector<std::string>& names);

template <typename Report>
void RelayState::Recover(const std::string& queue_path, Report report) {
  bool changed = false;
  for (auto& [sender, incoming] : incoming_) {
    if (incoming.batch.empty()) continue;
    std::vector<std::string> hashes;
    for (const Outgoing& entry : incoming.batch) hashes.push_back(entry.hash);
    std::size_t appended = 0;
    const Recovery recovery = FindAppends(queue_path, incoming.before, hashes, &appended);
    report(sender, MessageId{incoming.epoch, incoming.batch.back().sequence}, recovery);
    // Settled for good: a later start must not judge it again from a queue file that
    // the program has changed meanwhile.
    incoming.done = appended == 0 ? incoming.base : incoming.batch[appended - 1].sequence;
    incoming.batch.clear();
    changed = true;
  }
  if (changed) Save();
}

}  // namespace ravlen::relay
