// Handing texts to this node's Ravlen: entries of its interface queue, each text
// appended exactly once and in its sender's order, also when the relay is killed at
// any instant.
//
// Order and repeats. A sender numbers its texts for this node 1, 2, 3, ... within its
// epoch (outbox.h). A text is appended only when it is the one expected next from its
// sender: the one after max(done, confirmed), where `done` is this node's record and
// `confirmed` what the sender knows this node confirmed (a record lost with a
// reinstalled relay thus picks up where the sender is). An earlier one is a repeat; a
// later one overtook one that the broker lost, and the sender will send both again.
//
// The append. The texts of one read from the broker that come next go to the queue in
// one write, while the relay holds the queue file alone (a program that opens files
// through the platform layer waits, so nothing is removed meanwhile):
//   1. hold the queue file alone; note which file it is and its length L;
//   2. write the batch's bytes to the batch file (Ravlenrelay.<node>.batch);
//   3. record the intent: the file, L, the batch's length and hash, the senders'
//      records before and after it (RelayState::BeginIntake, synced to the disk);
//   4. append the batch in one write and flush it;
//   5. record the outcome (RelayState::EndIntake), then end the hold.
// A stop before 3 leaves the old records: the texts are taken again when they come
// again. A stop after 5 leaves the new ones. A stop in between leaves the intent, which
// the next start settles from the queue file (RecoverIntake), before anything else:
//   - The path names the file of step 1: its bytes from L on decide, exactly. The
//     batch there: appended. A beginning of the batch and then the end of the file:
//     the write was cut short (a kill can end a write between two pages); the rest of
//     the batch is appended, so the entries are whole. Nothing at L, or other bytes
//     (another program appended after the stop): not appended, the old records return.
//   - The path names another file (or none, or a file shorter than L: another file
//     that the file system gave the same number): after the stop, and only then, the
//     program removed entries. If the batch's bytes are found there, it was appended.
//     If not, two histories give the same file: the batch was written and the program
//     has taken every entry of it, or it was never written. This one case cannot be
//     decided; it keeps the new records (no text is shown twice), is logged, and
//     concerns the texts of the one batch that was being written at the stop. (Should
//     a new file get the old one's number and have grown past L, its bytes at L are
//     not the batch's, and the batch counts as not appended.)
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
  kOldEpoch,     // from an epoch the sender has left behind: nothing written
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

// Takes "Ravlen: " off the front of the text; a text that does not begin with it, or
// that holds a line beginning with "---" (which would end its entry in the queue),
// is marked refused instead.
void CheckText(Inbound* text);

// Appends, in one write, the texts that come next from their senders (in the order
// given). The results are in the order of `texts`; when the write fails, every text
// that would have been appended is kFailed. `batch_file`: a file of the relay's own.
std::vector<DeliveryResult> DeliverAll(RelayState& state, const std::string& queue,
                                       const std::string& batch_file,
                                       const std::vector<Inbound>& texts);

enum class Recovery {
  kNothing,          // no batch was in the middle
  kAppended,         // the batch is in the queue file
  kCompleted,        // its write had been cut short; the rest was appended now
  kNotAppended,      // the queue file shows that it never got there
  kAssumedAppended,  // undecidable (see above): counted as appended
};
// Settles a batch that a stop left in the middle (see above).
Recovery RecoverIntake(RelayState& state, const std::string& queue, const std::string& batch_file);

}  // namespace ravlen::relay
