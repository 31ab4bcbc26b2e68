// The sender's durable outbox: every text taken from the PO input queue for another
// node (or for this node's own program) stays here until its receiver confirmed
// that it appended it (delivery.h), and is sent again, under the same id, until then.
//
// Numbering. Texts to one destination are numbered 1, 2, 3, ... within the outbox's
// epoch, in the order their entries stood in the PO input queue; the receiver
// appends only the next number, so the order per sender holds whatever the broker
// loses or repeats. The epoch is the outbox's own, in its first line: a numbering
// that cannot go on (no outbox, or one set aside) goes on under a new epoch, never
// again from 1 under one a receiver has seen.
//
// The file, Ravlenrelay.<node>.outbox, is a log of records, appended in order:
//   "OUTBOX1 <epoch>\n"                    the first line
//   "N <last> <confirmed> <dest>\n"        a destination's counters (compacted file)
//   "T <device> <inode> <count>\n"         a take from the PO input queue begins; the
//                                          next <count> M records are its texts
//   "M <seq> <source bytes> <text bytes> <dest>\n" <source> <text> "\n"
//   "C\n" or "V\n"                         the take's removal was done / did not happen
//   "A <seq> <dest>\n"                     <dest> confirmed every text up to <seq>
//
// A take, and why a text is neither lost nor sent twice when the relay stops:
//   1. the remaining PO entries are written to the staging file, whose identity
//      (device, inode) is noted;
//   2. T and the M records are appended and synced to the disk (BeginTake);
//   3. the staging file replaces the PO input queue, on condition that the queue
//      is unchanged (Env::Replace with its stamp): the commit point;
//   4. C (or V, when step 3 was refused) is appended (EndTake).
// Texts are published only after step 4. A start that finds a take without C or V
// looks at the PO input queue: only the relay removes entries from it, and only
// through step 3, so the queue file is the staging file of step 1 exactly when step 3
// happened (the staging file exists up to step 3, so no other file can have its
// identity meanwhile; a voided take's V is on the disk before the next T, whose sync
// covers it). C: the texts are sent; V: they are still at the top of the PO queue and
// will be taken again, with the same numbers.
//
// Bounds: at most kMaxMessages texts wait, and at most kMaxBytes bytes of them (a take
// stops before a text that would pass it, unless that text would wait alone). A
// full outbox takes no more entries: they wait in the PO input queue (logged when
// that begins and ends) until confirmations make room for a whole take. For one
// destination at most half as many wait (kMaxLaneMessages, kMaxLaneBytes), so that a
// node that is away fills only its own half: its further entries wait in the PO input
// queue while the entries behind them for other nodes are taken (relay_outbound.cc),
// and it takes entries again once it has room for kLaneTakeRoom texts and
// kLaneTakeBytes bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "relay/wire.h"

namespace ravlen::relay {

class Outbox {
 public:
  static constexpr std::size_t kMaxMessages = 20000;
  static constexpr std::size_t kMaxBytes = 8u << 20;
  // The most texts one take brings: a take waits until there is room for as many,
  // since every take rewrites the rest of the PO input queue.
  static constexpr std::size_t kTakeRoom = 2000;
  static_assert(kMaxMessages == kMaxUnconfirmed);
  static constexpr std::size_t kMaxLaneMessages = kMaxMessages / 2;
  static constexpr std::size_t kMaxLaneBytes = kMaxBytes / 2;
  // A destination at its bound takes entries again only with room for as many texts
  // and bytes (so that each take, which rewrites the PO input queue, brings many).
  static constexpr std::size_t kLaneTakeRoom = 1000;
  static constexpr std::size_t kLaneTakeBytes = kMaxLaneBytes / 10;
  // What one take brings for one destination so far.
  struct Taking {
    std::size_t texts = 0;
    std::size_t bytes = 0;
  };

  struct Text {
    std::uint64_t sequence = 0;
    std::string source;
    std::string text;
  };
  struct Item {
    std::string destination;
    std::string source;
    std::string text;
  };
  enum class Settled { kNone, kCommitted, kVoided };

  explicit Outbox(std::string path);
  ~Outbox();
  const std::string& path() const { return path_; }

  enum class Loaded {
    kRead,        // the file's texts and its epoch are the outbox's
    kMissing,     // there is none: Begin must give the epoch
    kSetAside,    // there is one that cannot be read as an outbox: Begin must give a new one
    kUnwritable,  // read, but it cannot be written
  };
  // Reads the file and settles a take left open by the PO queue's stamp now. A file
  // that cannot be taken as an outbox (another program's, a damaged record, a counter
  // beyond the bound ahead of its confirmations) is set aside whole, with its texts,
  // under a name that says why, and never read in part: *problem then says where, and
  // how many texts, to which destinations and under which numbers, it holds as far as
  // it can be read (empty otherwise).
  Loaded Load(const std::optional<platform::FileStamp>& po_now, Settled* settled,
              std::string* problem);
  // An empty outbox of `epoch`, written at once. False when it cannot be written.
  bool Begin(const std::string& epoch);
  const std::string& epoch() const { return epoch_; }
  // The epoch named by the file that the last Load set aside, where it could be read.
  const std::string& epoch_set_aside() const { return epoch_set_aside_; }

  bool Full() const { return count_ + kTakeRoom > kMaxMessages || bytes_ >= kMaxBytes; }
  std::size_t size() const { return count_; }
  // Whether an item of `bytes` more, behind `taking` bytes already in this take, keeps
  // the outbox within kMaxBytes (a text that would wait alone always fits).
  bool Fits(std::size_t taking, std::size_t bytes) const {
    const std::size_t after = bytes_ + taking + bytes;
    return after <= kMaxBytes || bytes_ + taking == 0;
  }
  static std::size_t Bytes(const Item& item) { return item.source.size() + item.text.size(); }
  // Whether one more text of `bytes` for `destination`, behind `taking` in this take,
  // keeps its texts within the destination's bounds.
  bool LaneFits(const std::string& destination, const Taking& taking, std::size_t bytes) const;
  // The texts and bytes waiting for `destination`.
  Taking LaneHolds(const std::string& destination) const;

  // Step 2: numbers the items and records them, synced. False when they could not
  // be recorded (nothing is then taken).
  bool BeginTake(const platform::FileStamp& staging, const std::vector<Item>& items,
                 std::vector<std::uint64_t>* sequences);
  // Step 4.
  void EndTake(bool removed);

  // Hands the confirmations recorded since the last call to the file (they are not
  // synced: one lost with the machine only makes the texts go again).
  void Flush();

  // The destinations with texts waiting.
  std::vector<std::string> Destinations() const;
  // The texts waiting for `destination`, oldest first.
  const std::deque<Text>& Waiting(const std::string& destination) const;
  std::uint64_t ConfirmedUpTo(const std::string& destination) const;
  // The highest number given to a text for `destination`.
  std::uint64_t LastNumbered(const std::string& destination) const;
  // The receiver confirmed every text up to `sequence`: they leave the outbox.
  // Ignored when it confirms nothing new or more than was sent.
  void Confirm(const std::string& destination, std::uint64_t sequence);

 private:
  struct Lane {
    std::uint64_t last = 0;       // the highest number given
    std::uint64_t confirmed = 0;
    std::deque<Text> waiting;
    std::size_t bytes = 0;  // of the texts waiting
  };
  enum class Reading { kRead, kDamaged };
  bool Append(const std::string& records, bool sync);
  bool Reopen();
  bool Compact();
  void CompactWhenMostlyDone();
  // False when the text's number is not above those waiting (a damaged file).
  bool Add(const std::string& destination, Text text);
  // Takes the lane's texts up to `sequence` out (in memory); false when that confirms
  // nothing new or more than was given.
  bool ConfirmInLane(Lane& lane, std::uint64_t sequence);
  Reading Parse(std::string_view content, bool* open_take, platform::FileStamp* open_stamp);
  // The texts read so far, by destination, for the log of a file set aside.
  std::string Described() const;
  void Clear();

  std::string path_;
  std::string epoch_;
  std::string epoch_set_aside_;
  std::unique_ptr<platform::WritableFile> file_;
  std::map<std::string, Lane> lanes_;
  std::vector<std::pair<std::string, Text>> pending_;  // the open take's texts
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::int64_t file_bytes_ = 0;
  bool unflushed_ = false;
};

}  // namespace ravlen::relay
