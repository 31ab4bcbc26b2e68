// The journal of one queue removal, apart from any file: the lines that say which queue
// it belongs to and what has landed in that queue so far (see queue_removal.h for the
// protocol that writes them).
//
//   queue <full path of the queue file>
//   land <k>.<tag> <device>:<inode> <side>=<bytes> ... ok
//   abort <k>
//   side <side> <device>:<inode>[:<birth time>]
//
// "land k" is written just before the k-th landing: the staged file <stem>.R<k>.<tag>
// (tag: 16 hexadecimal digits from the system's random source), whose identity the line
// gives, is about to become the queue file. The side files (the moved-aside queue TMP,
// and the staged names of earlier landings, which hold the former queue files that
// those landings displaced) are listed with how many of their bytes are in the queue
// once landing k has happened. "abort k" says that landing k did not happen. "side"
// gives the identity of a side file that is a queue file, not one the removal made:
// the queue file itself, written before it is moved aside (side TMP), and the queue
// file that landing k is about to displace (side R<k>.<tag>, written with the land
// line). A side file with a recorded identity is taken whoever owns it and however
// many names it has (queue_removal.h). Every
// line ends with CR LF; a last line without its line end was cut short by a crash and
// is not read.
//
// The journal lies in a folder that other programs write to, so a journal is taken
// only when every line is exactly what WriteJournal writes: landings numbered 1, 2, ...
// in order, side names only TMP and the staged names of this or earlier landings (no
// separators, no ".."), numbers without sign or leading zeros. A line that a failed
// write cut short (the next line then follows after a line end) is passed over; it
// is recognised by its beginning and carries nothing that is used.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace ravlen::File {

// Bytes of each side file ("TMP", "R1.<tag>", ...) that are in the queue; and under
// kLandedMark, how many bytes the landing wrote to the new queue file (appenders add
// theirs behind them; a later landing puts side files' late entries there).
using SideMarks = std::map<std::string, std::int64_t>;
inline constexpr char kLandedMark[] = "Q";

// The largest journal that is read: a removal writes a few lines per landing.
inline constexpr std::size_t kMaxJournalBytes = 64 * 1024;

struct JournalLanding {
  int number = 0;
  std::string staged_side;     // "R<number>.<tag>" (journals of older versions: "R<number>")
  platform::FileStamp staged;  // device and inode of the staged file before it landed
  std::int64_t staged_born = 0;  // and its birth time, where known (0: journals without it)
  SideMarks marks;             // after the landing
  bool aborted = false;
};

// The identity of a side file that is a queue file (a "side" line).
struct SideIdentity {
  platform::FileStamp id;  // device and inode
  std::int64_t born = 0;   // birth time, where the file system keeps it
};

struct RemovalJournal {
  std::string queue;
  std::vector<JournalLanding> landings;
  std::map<std::string, SideIdentity> identities;  // by side name; the last line counts

  // The landing that counts: the last one not aborted; nullptr when none.
  const JournalLanding* LastLanding() const;
  // The largest landing number used so far (0 for none).
  int LastNumber() const;
  // Every side name that the journal names (TMP first).
  std::vector<std::string> SideNames() const;
};

enum class JournalShape {
  kJournal,   // a journal as the program writes it
  kCutShort,  // no whole queue line: a removal cut short before it moved anything
  kForeign,   // anything else; `problem` says what
};

struct ParsedJournal {
  JournalShape shape = JournalShape::kCutShort;
  RemovalJournal journal;
  std::string problem;
};

ParsedJournal ParseJournal(std::string_view text);

std::string QueueLine(const std::string& queue);
std::string LandLine(const JournalLanding& landing);
std::string AbortLine(int number);
std::string SideLine(const std::string& side, const SideIdentity& identity);
// The identity of the file at `path` as a side line records it; nothing without a file.
std::optional<SideIdentity> IdentityOf(platform::Env& env, const std::string& path);

// The staged side name of landing k with the random tag `bits`: "R<k>.<16 hex digits>".
std::string StagedSide(int number, std::uint64_t bits);

}  // namespace ravlen::File
