// Handing texts to this node's Ravlen: entries of its interface queue, each text
// appended exactly once and in its sender's order, also when the relay is killed at
// any instant.
//
// Order and repeats. A sender numbers its texts for this node 1, 2, 3, ... within its
// epoch (outbox.h). A text is appended only when it is the one expected next from its
// sender: the one after max(done, confirmed), where `done` is this node's record of
// that epoch and `confirmed` what the sender knows this node confirmed (a record lost
// with a reinstalled relay thus picks up where the sender is). An earlier one is a
// repeat; a later one overtook one that the broker lost, and the sender will send both
// again. An epoch not known yet begins a new sequence; the records of a sender's
// latest epochs are all kept (relay_state.h), so that a late text of an earlier one
// neither comes twice nor ends the new one. No sender has more than kMaxUnconfirmed
// texts unconfirmed: a text numbered beyond that past its `confirmed` is refused, and
// a record beyond it is none this node can have made (a damaged state): the sender's
// `confirmed` counts instead, and both are logged.
//
// The append. The texts of one read from the broker that come next go to the queue one
// write each, while the relay holds the queue file alone (a program that opens files
// through the platform layer waits, so nothing is removed meanwhile):
//   1. hold the queue file alone; note which file it is and its length L;
//   2. write the batch's bytes to the batch file (Ravlenrelay.<node>.batch);
//   3. record the intent: the file, L, the batch's length and hash, the senders'
//      records before and after it (RelayState::BeginIntake, synced to the disk);
//   4. for each text in turn: add a line naming it (where its bytes end in the batch,
//      its sender and number) to the batch file, then append its bytes to the queue;
//      a text that is not appended gets its line and nothing else;
//   5. flush the queue and record the outcome (RelayState::EndIntake); end the hold.
// A text's line is written only after the text before it is in the queue, so at any
// stop every text with a line but the last is in the queue, the last may be, and the
// texts without a line are not. A stop before 3 leaves the old records: the texts are
// taken again when they come again. A stop after 5 leaves the new ones. A stop in
// between leaves the intent, which the next start settles (RecoverIntake) before
// anything else; the senders' records then count exactly the texts it finds in:
//   - The path names the file of step 1: its bytes from L on decide, text by text, and
//     exactly: the texts whose bytes stand there in turn are in. A beginning of the next
//     one and then the end of the file: its write was cut short (a kill can end a
//     write between two pages); the rest of it is appended, so the entries are whole.
//     Other bytes (another program appended after the stop): that one and the texts
//     after it are not in, and come again from their senders.
//   - The path names another file (or none, or a file shorter than L: another file
//     that the file system gave the same number): after the stop, and only then, the
//     program removed entries. The texts with a line but the last are in. Whether the
//     last is cannot be known: two histories leave the same files behind, one where
//     its write was done and the program has taken it, and one where the relay
//     stopped just before the write. It is counted as in (no text is shown twice),
//     and the start logs it. So a stop leaves at most one text undecided.
// The start holds the queue file alone while it reads it, so that no removal replaces
// it between the look at which file it is and the read. A file is told from another
// by its number and its birth time (a new file may get the number of one deleted);
// on a file system that keeps no birth time, a new file that got the old one's number
// and has grown past L shows other bytes at L, and its texts count as not in.
// Should the batch file be lost (the machine stopped before it reached the disk), only
// the batch's hash is left: it is in whole or not at all, and after a removal it is
// counted as in.
#pragma once

#include <string>
#include <vector>

#include "relay/relay_state.h"
#include "relay/wire.h"

namespace ravlen::relay {

inline constexpr const char* kProgramName = "Ravlen";

// The program's interface queue: the path the locator names under "Ravlen interface";
// without one, the default the program registers on its first housekeeping tick
// (Ravlen.interface.POF in its folder, which its status record's " path" names), or,
// before the program has ever run, that file in `fallback_folder`.
std::string InterfaceQueue(const std::string& fallback_folder);

enum class DeliveryResult {
  kAppended,
  kSkipped,      // next from its sender but not for the program: recorded, not written
  kRepeat,       // appended before: nothing written
  kOutOfOrder,   // not the next one from its sender: nothing written
  kBeyond,       // numbered beyond what its sender can have sent: refused, not confirmed
  kFailed,       // the queue or the record could not be written: try again later
};

// A text for the program: "SET SOURCE = <source>" and `text` become one entry.
struct Inbound {
  std::string sender;
  MessageId id;
  std::uint64_t confirmed = 0;  // see wire.h
  std::string source;
  std::string text;
  std::string refused;  // why it is not to be appended (logged by the caller), or empty
};

// Takes "Ravlen: " off the front of the text and marks it refused when what is left
// would not read back from the queue as one entry under its source (QueueTextProblem);
// a text that does not begin with "Ravlen: " is marked refused as well.
void CheckText(Inbound* text);

// Appends the texts that come next from their senders (in the order given; see the
// steps above). A text marked refused, or one that CheckText would refuse, or whose
// source is no node's name, is recorded as kSkipped and not written. The results are
// in the order of `texts`; when a write fails, the texts from the one it was writing
// on are kFailed. `batch_file`: a file of the relay's own. The texts are written
// from where they stand in `texts`, never copied into one batch. A record found beyond
// what its sender can have sent is said in *notes.
std::vector<DeliveryResult> DeliverAll(RelayState& state, const std::string& queue,
                                       const std::string& batch_file,
                                       const std::vector<Inbound>& texts,
                                       std::vector<std::string>* notes = nullptr);

enum class Recovery {
  kNothing,    // no batch was in the middle
  kSettled,    // the queue file showed which of its texts got there
  kCompleted,  // as kSettled, and the last of them, cut short, was completed now
  kAssumed,    // the program removed entries since: the last text may be lost (above)
};
struct Settlement {
  Recovery how = Recovery::kNothing;
  std::size_t texts = 0;       // the batch's texts counted as appended
  std::size_t begun = 0;       // the texts with a line: the relay had begun to write them
  bool batch_lost = false;     // decided for the batch as a whole, from its hash
};
// Settles a batch that a stop left in the middle (see above).
Settlement RecoverIntake(RelayState& state, const std::string& queue, const std::string& batch_file);

}  // namespace ravlen::relay
