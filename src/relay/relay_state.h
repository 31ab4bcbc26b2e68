// What the relay must remember across a crash, kept in a databank of its own
// (Ravlenrelay.<node>.state), replaced whole in one step:
//
//   Epoch          fixed at the first start; with a sequence number it names a message
//   Senders        the nodes this relay has delivered texts from, ";" between them
//   From <node>    "<epoch> <done>": every text of <node>'s epoch up to sequence
//                  number <done> is in the interface queue (or was taken from it)
//   Intake         a batch being appended to the interface queue whose outcome is not
//                  known yet: the queue file before it and the batch's length and hash,
//                  and each sender's record before it (see delivery.h)
//   Node files     the node files this relay created, ";" between them
//
// What this relay sends is kept in its outbox (outbox.h), not here.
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
std::string TextHash(std::string_view text);
// The same of a text given in pieces, one after another.
class TextHasher {
 public:
  void Add(std::string_view piece);
  std::string Digest() const;

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

// Which file a queue path named and how long it was. A file's number alone does not
// tell: the file system gives a new file the number of one deleted before (a removal
// replaces the queue file), so its birth time counts too where the system keeps one.
struct QueueMark {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t birth_ns = 0;  // 0: not known
  bool SameFile(const QueueMark& other) const {
    return exists && other.exists && device == other.device && inode == other.inode &&
           (birth_ns == 0 || other.birth_ns == 0 || birth_ns == other.birth_ns);
  }
};
// The mark of the file at a queue path now.
QueueMark MarkQueue(const std::string& path);

// How far a sender's texts got: every one of `epoch` up to `done` was appended.
struct SenderRecord {
  std::string epoch;
  std::uint64_t done = 0;
  bool operator==(const SenderRecord&) const = default;
};
using SenderRecords = std::map<std::string, SenderRecord>;

// A batch in the middle of its append.
struct IntakeRecord {
  QueueMark before;            // the interface queue, held alone, just before the write
  std::uint64_t bytes = 0;     // the batch's length
  std::string hash;            // TextHash of the batch's bytes
  SenderRecords base;          // the records of the batch's senders before it
};

class RelayState {
 public:
  explicit RelayState(std::string databank);
  const std::string& databank() const { return databank_; }

  // Reads the databank; creates the epoch on first use. A file that is not a state this
  // relay wrote, in every line (a damaged record, a number past kMaxCount, a node name
  // that no node file could carry), is set aside whole and a new epoch begins; the text
  // returned then says so for the log (empty otherwise).
  std::string Load();
  const std::string& Epoch() const { return epoch_; }

  // The sender's record; an empty one for a sender never heard from.
  SenderRecord Sender(const std::string& sender) const;
  const SenderRecords& Senders() const { return senders_; }

  // Records, on the disk, that a batch is being appended and what the senders'
  // records become once it is. False when that could not be written: nothing is
  // recorded then, and nothing may be appended.
  bool BeginIntake(const IntakeRecord& intake, const SenderRecords& after);
  // The senders' records become `after`, on the disk, with no batch appended (texts
  // that are not appended). False, with nothing changed, when that could not be written.
  bool SetSenders(const SenderRecords& after);
  // The outcome: the records of the batch's senders become those in `appended` (what
  // its texts that got there make them); a sender missing from it gets its record
  // before the batch back. False when the record could not be written (a later start
  // settles the batch from the interface queue).
  bool EndIntake(const SenderRecords& appended);
  const std::optional<IntakeRecord>& PendingIntake() const { return intake_; }

  const std::vector<std::string>& NodeFiles() const { return node_files_; }
  // False when the record could not be written.
  bool SetNodeFiles(const std::vector<std::string>& names);

 private:
  bool Save(bool sync);
  bool Parse(std::string_view text);

  std::string databank_;
  std::string epoch_;
  SenderRecords senders_;
  std::optional<IntakeRecord> intake_;
  std::vector<std::string> node_files_;
};

std::vector<std::string> SplitNames(const std::string& list);
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace ravlen::relay
