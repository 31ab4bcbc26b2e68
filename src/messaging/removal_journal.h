// The journal of one queue removal, apart from any file: the lines that say which queue
// it belongs to and what has landed in that queue so far (see queue_removal.h for the
// protocol that writes them).
//
//   queue <full path of the queue file>
//   land <k> <device>:<inode> <side>=<bytes> ... ok
//   abort <k>
//
// "land k" is written just before the k-th landing: the staged file <stem>.R<k>, whose
// identity the line gives, is about to become the queue file. The side files (the
// moved-aside queue TMP, and R<j> for the former queue files that earlier landings
// displaced) are listed with how many of their bytes are in the queue once landing k
// has happened. "abort k" says that landing k did not happen. Every line ends with
// CR LF; a last line without its line end was cut short by a crash and is not read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace ravlen::File {

// Bytes of each side file ("TMP", "R1", ...) that are in the queue.
using SideMarks = std::map<std::string, std::int64_t>;

struct JournalLanding {
  int number = 0;
  platform::FileStamp staged;  // device and inode of <stem>.R<number> before it landed
  SideMarks marks;             // after the landing
  bool aborted = false;
};

struct RemovalJournal {
  std::string queue;
  std::vector<JournalLanding> landings;

  // The landing that counts: the last one not aborted; nullptr when none.
  const JournalLanding* LastLanding() const;
  // The largest landing number used so far (0 for none).
  int LastNumber() const;
};

// Nothing when the text is no journal (no complete "queue" line first).
std::optional<RemovalJournal> ParseJournal(std::string_view text);

std::string QueueLine(const std::string& queue);
std::string LandLine(const JournalLanding& landing);
std::string AbortLine(int number);

// The side-file name of landing k's staged (and later displaced) file: "R<k>".
std::string StagedSide(int number);

}  // namespace ravlen::File
