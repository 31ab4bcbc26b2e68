// What the relay must remember across a crash, kept in a databank of its own
// (Ravlenrelay.<node>.state), replaced whole in one step:
//
//   Epoch          the epoch this relay numbers its texts in: its outbox's (outbox.h),
//                  which decides when the two differ; kept here for the log and for
//                  relays of the previous version
//   Senders        the nodes this relay has delivered texts from, ";" between them
//   From <node>    "<epoch> <done>": every text of <node>'s epoch up to sequence
//                  number <done> is in the interface queue (or was taken from it)
//   Earlier <node> "<epoch> <done>;..." the same for the epochs <node> numbered in
//                  before (at most kEarlierEpochs, the latest first); absent when none
//   Intake         a batch being appended to the interface queue whose outcome is not
//                  known yet: the queue file before it and the batch's length and hash,
//                  and each sender's record before it (see delivery.h)
//   Node files     the node files this relay created, ";" between them
//   Node file marks "<device> <inode> <birth> <name>;..." which file each of them is,
//                  noted once it is made: only that file is ever removed (absent in
//                  states of the previous version)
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

// A new epoch: 20 or more random decimal digits, never read from a clock. When the
// epoch it follows is known (`after`, or empty), it is a greater number than that one,
// so that relays of the previous version, which take the greater epoch as the newer,
// take it as well.
std::string NewEpoch(std::string_view after);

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

  // Reads the databank. A file that is not a state this relay wrote, in every line (a
  // damaged record, a number past kMaxCount, a node name that no node file could
  // carry), is set aside whole and the state begins empty, without an epoch; the text
  // returned then says so for the log (empty otherwise). The epoch is the outbox's:
  // the start sets it (SetEpoch) before anything else is written.
  std::string Load();
  const std::string& Epoch() const { return epoch_; }
  // False when it could not be written (synced).
  bool SetEpoch(const std::string& epoch);

  // The sender's record of its latest epoch; an empty one for a sender never heard from.
  SenderRecord Sender(const std::string& sender) const;
  const SenderRecords& Senders() const { return senders_; }
  // How far the texts of the sender's `epoch` got: its latest record's or an earlier
  // one's; 0 for an epoch not known.
  std::uint64_t Done(const std::string& sender, const std::string& epoch) const;
  static constexpr std::size_t kEarlierEpochs = 4;

  // Records, on the disk, that a batch is being appended and what the senders'
  // records become once it is (a sender's record of another epoch goes to its earlier
  // ones). False when that could not be written: nothing is
  // recorded then, and nothing may be appended.
  bool BeginIntake(const IntakeRecord& intake, const SenderRecords& after);
  // The senders' records become `after` (as in BeginIntake), on the disk, with no batch
  // appended (texts that are not appended). False, with nothing changed, when that could not be written.
  bool SetSenders(const SenderRecords& after);
  // The outcome: the records of the batch's senders become those in `appended` (what
  // its texts that got there make them); a sender missing from it gets its record
  // before the batch back. False when the record could not be written (a later start
  // settles the batch from the interface queue).
  bool EndIntake(const SenderRecords& appended);
  const std::optional<IntakeRecord>& PendingIntake() const { return intake_; }

  const std::vector<std::string>& NodeFiles() const { return node_files_; }
  // Which file each node file of the record is, where that was noted.
  const std::map<std::string, QueueMark>& NodeFileMarks() const { return node_marks_; }
  // False when the record could not be written. Marks of names not in `names` are
  // dropped.
  bool SetNodeFiles(const std::vector<std::string>& names,
                    const std::map<std::string, QueueMark>& marks);

 private:
  bool Save(bool sync);
  bool Parse(std::string_view text);
  // The sender's latest record becomes `record`; with `keep_replaced`, the one it
  // replaces, when of another epoch, is kept among the earlier ones.
  void Put(const std::string& sender, const SenderRecord& record, bool keep_replaced);

  std::string databank_;
  std::string epoch_;
  SenderRecords senders_;
  std::map<std::string, std::vector<SenderRecord>> earlier_;  // latest first
  std::optional<IntakeRecord> intake_;
  std::vector<std::string> node_files_;
  std::map<std::string, QueueMark> node_marks_;
};

std::vector<std::string> SplitNames(const std::string& list);
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace ravlen::relay
