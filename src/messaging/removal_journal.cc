/*
 * Reads and writes the lines of a removal journal. ParseJournal walks the complete CR LF lines:
 * the first must be a queue line, and every land, side and abort line is parsed and then written
 * again with LandLine, SideLine or AbortLine. The line is taken only if the result equals it byte
 * for byte, which is what rejects leading zeros, signs, extra blanks and marks out of order. A
 * line that differs makes the whole journal foreign, with a problem text, while the beginnings of
 * lines that a crash cut short are passed over.
 */
#include "messaging/removal_journal.h"

#include <charconv>

#include "messaging/queue_text.h"

namespace ravlen::File {

namespace {

// More landings than any removal makes (each lands late appends at most a few times).
constexpr int kMaxLandings = 100000;
// Sixteen hexadecimal digits of four bits each: all 64 bits that StagedSide writes.
constexpr std::size_t kTagDigits = 16;

// The whole text must be consumed, so "12x" and an empty text fail; leading zeros pass here and
// are rejected later by the comparison with the line written again.
template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end;
}

// Splits at every single blank: "a  b" gives "a", "", "b", while a trailing blank opens no empty
// word ("a b " gives "a", "b").
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t blank = line.find(' ', pos);
    if (blank == std::string_view::npos) blank = line.size();
    words.push_back(line.substr(pos, blank - pos));
    pos = blank + 1;
  }
  return words;
}

// Lowercase digits fail; an empty text passes, but the only caller checks the length first.
bool IsUpperHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// "<k>" or "<k>.<tag>": the landing number and its staged side name.
bool ParseLandingToken(std::string_view token, int* number, std::string* side) {
  // Without a dot, digits is the whole token, so "3" is accepted and gives side "R3"; "3.<16 hex
  // digits>" gives "R3.<tag>".
  const std::size_t dot = token.find('.');
  const std::string_view digits = token.substr(0, dot);
  if (!ParseNumber(digits, number) || *number < 1 || *number > kMaxLandings) return false;
  if (dot != std::string_view::npos) {
    const std::string_view tag = token.substr(dot + 1);
    if (tag.size() != kTagDigits || !IsUpperHex(tag)) return false;
  }
  *side = "R" + std::string(token);
  return true;
}

// "<device>:<inode>", and ":<birth time>" where the file system keeps it.
bool ParseIdentity(std::string_view word, platform::FileStamp* id, std::int64_t* born) {
  // When there is no second colon, the inode's length comes out huge and substr clamps it to the
  // rest, so "8:1234" reads inode 1234 and leaves born untouched.
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos) return false;
  const std::size_t second = word.find(':', colon + 1);
  return ParseNumber(word.substr(0, colon), &id->device) &&
         ParseNumber(word.substr(colon + 1, second - colon - 1), &id->inode) &&
         (second == std::string_view::npos || (ParseNumber(word.substr(second + 1), born) && *born > 0));
}

std::string IdentityText(const platform::FileStamp& id, std::int64_t born) {
  std::string text = std::to_string(id.device) + ":" + std::to_string(id.inode);
  if (born != 0) text += ":" + std::to_string(born);
  return text;
}

// The land line parsed; the caller compares it, written again, with the line itself.
std::optional<JournalLanding> ParseLanding(std::string_view line) {
  // Needs "land", the token, the identity and "ok" at the least, so a landing with no marks is
  // valid; the caller has already checked the first word.
  std::vector<std::string_view> words = Words(line);
  if (words.size() < 4 || words.back() != "ok") return std::nullopt;
  words.pop_back();
  JournalLanding landing;
  if (!ParseLandingToken(words[1], &landing.number, &landing.staged_side) ||
      !ParseIdentity(words[2], &landing.staged, &landing.staged_born)) {
    return std::nullopt;
  }
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    std::int64_t bytes = 0;
    if (equals == std::string_view::npos || !ParseNumber(words[i].substr(equals + 1), &bytes) ||
        bytes < 0) {
      return std::nullopt;
    }
    // A side named twice is refused, since the map could hold it only once and the rewrite would
    // differ.
    if (!landing.marks.emplace(std::string(words[i].substr(0, equals)), bytes).second) {
      return std::nullopt;
    }
  }
  return landing;
}

// A line that a failed write cut short: the beginning of a land or abort line, in the
// characters those lines use. Nothing of it is used.
// A crash may cut the last line anywhere, also just before its LF (`whole_allowed`).
bool IsCutShortLine(std::string_view line, bool whole_allowed = false) {
  // A complete line cut just before its LF still carries its CR, and may end in " ok".
  if (whole_allowed && line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > 4096) return false;
  bool begins = false;
  for (std::string_view word : {"land ", "abort ", "side "}) {
    // Either the line has begun with a keyword, or it is still a prefix of one, such as "la" or
    // "abo".
    begins = begins || line.starts_with(word) || word.starts_with(line);
  }
  if (!begins || (!whole_allowed && line.ends_with(" ok"))) return false;
  for (char c : line) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z') || c == ' ' || c == ':' || c == '=' || c == '.';
    if (!allowed) return false;
  }
  // Refuses "..", so that no side name made of these characters can step out of the folder.
  return line.find("..") == std::string_view::npos;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // Bytes from 0x80 up pass, since char may be signed and the cast keeps them out of this test.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

ParsedJournal Foreign(std::string problem) {
  ParsedJournal parsed;
  parsed.shape = JournalShape::kForeign;
  parsed.problem = std::move(problem);
  return parsed;
}

// Checks a whole land line against the landings before it.
std::optional<std::string> CheckLanding(std::string_view line, const RemovalJournal& journal,
                                        std::optional<JournalLanding>* landing) {
  *landing = ParseLanding(line);
  // LandLine writes the marks in map order, so a line that is well formed but lists its marks in
  // another order fails here.
  if (!*landing || LandLine(**landing) != std::string(line) + std::string(kLineEnd)) {
    return "a land line not as written by a removal";
  }
  // Numbers go 1, 2, 3 with no gap, aborted landings included, since LastNumber counts those too.
  if ((*landing)->number != journal.LastNumber() + 1) return "landings out of order";
  for (const auto& [side, bytes] : (*landing)->marks) {
    bool known = side == "TMP" || side == kLandedMark || side == (*landing)->staged_side;
    for (const JournalLanding& earlier : journal.landings) known = known || side == earlier.staged_side;
    if (!known) return "a side file name that no removal makes";
  }
  return std::nullopt;
}

// Checks a side line: a side name that the removal has (TMP, or the staged name of
// a landing so far or of the next one) and an identity.
std::optional<std::string> CheckSide(std::string_view line, RemovalJournal* journal) {
  const std::vector<std::string_view> words = Words(line);
  SideIdentity identity;
  int number = 0;
  // With any count of words other than three the side is empty, so named is false and words[2] is
  // never read.
  std::string side(words.size() == 3 ? words[1] : std::string_view());
  std::string staged;
  const bool named = side == "TMP" || (side.starts_with("R") && side.find('.') != std::string::npos &&
                                       ParseLandingToken(std::string_view(side).substr(1), &number, &staged) &&
                                       number <= journal->LastNumber() + 1);
  if (!named || !ParseIdentity(words[2], &identity.id, &identity.born) ||
      SideLine(side, identity) != std::string(line) + std::string(kLineEnd)) {
    return "a side line not as written by a removal";
  }
  // A later side line for the same name replaces the earlier one.
  journal->identities[side] = identity;
  return std::nullopt;
}

}  // namespace

const JournalLanding* RemovalJournal::LastLanding() const {
  // Searches from the end, so when the newest landing is aborted, the one before it counts.
  for (auto it = landings.rbegin(); it != landings.rend(); ++it) {
    if (!it->aborted) return &*it;
  }
  return nullptr;
}

int RemovalJournal::LastNumber() const { return landings.empty() ? 0 : landings.back().number; }

std::vector<std::string> RemovalJournal::SideNames() const {
  std::vector<std::string> names{"TMP"};
  for (const JournalLanding& landing : landings) names.push_back(landing.staged_side);
  return names;
}

ParsedJournal ParseJournal(std::string_view text) {
  ParsedJournal parsed;
  RemovalJournal& journal = parsed.journal;
  bool have_queue = false;
  // Only complete lines: a line without its CR LF is what a crash cut short.
  std::size_t pos = 0;
  // Only text that ends in CR LF is taken as a line; pos moves past both characters.
  for (std::size_t end; (end = text.find(kLineEnd, pos)) != std::string_view::npos; pos = end + 2) {
    const std::string_view line = text.substr(pos, end - pos);
    if (!have_queue) {
      // A line of exactly six characters is "queue " with an empty path.
      if (!line.starts_with("queue ") || line.size() == 6 || HasControlCharacter(line)) {
        return Foreign("no queue line first");
      }
      journal.queue = std::string(line.substr(6));
      have_queue = true;
    } else if (line.starts_with("land ") && line.ends_with(" ok")) {
      std::optional<JournalLanding> landing;
      if (std::optional<std::string> problem = CheckLanding(line, journal, &landing)) {
        return Foreign(*problem);
      }
      journal.landings.push_back(std::move(*landing));
    } else if (line.starts_with("side ")) {
      if (std::optional<std::string> problem = CheckSide(line, &journal)) return Foreign(*problem);
    } else if (line.starts_with("abort ")) {
      int number = 0;
      // Abort may only name the newest landing, and only once.
      if (!ParseNumber(line.substr(6), &number) || AbortLine(number) != std::string(line) + std::string(kLineEnd) ||
          journal.landings.empty() || journal.landings.back().number != number ||
          journal.landings.back().aborted) {
        return Foreign("an abort line not as written by a removal");
      }
      journal.landings.back().aborted = true;
    } else if (!IsCutShortLine(line)) {
      return Foreign("a line that no removal writes");
    }
  }
  // Whatever follows the last CR LF: either empty, or a line cut short.
  const std::string_view tail = text.substr(pos);
  if (!have_queue) {
    // Cut short while its first line was written: only the beginning of a queue line.
    const bool queue_begun = tail.starts_with("queue ") || std::string_view("queue ").starts_with(tail);
    if (!queue_begun || HasControlCharacter(tail)) return Foreign("no queue line first");
    return parsed;
  }
  // Only a text that has a whole queue line becomes kJournal.
  if (!tail.empty() && !IsCutShortLine(tail, /*whole_allowed=*/true)) {
    return Foreign("a last line that no removal writes");
  }
  parsed.shape = JournalShape::kJournal;
  return parsed;
}

std::string QueueLine(const std::string& queue) { return "queue " + queue + std::string(kLineEnd); }

std::string LandLine(const JournalLanding& landing) {
  // substr(1) drops the leading "R", which ParseLandingToken puts back.
  std::string line = "land " + landing.staged_side.substr(1) + " " +
                     IdentityText(landing.staged, landing.staged_born);
  for (const auto& [side, bytes] : landing.marks) line += " " + side + "=" + std::to_string(bytes);
  return line + " ok" + std::string(kLineEnd);
}

std::string AbortLine(int number) { return "abort " + std::to_string(number) + std::string(kLineEnd); }

std::string SideLine(const std::string& side, const SideIdentity& identity) {
  return "side " + side + " " + IdentityText(identity.id, identity.born) + std::string(kLineEnd);
}

std::optional<SideIdentity> IdentityOf(platform::Env& env, const std::string& path) {
  std::optional<platform::FileStamp> stamp = env.Stamp(path);
  if (!stamp) return std::nullopt;
  SideIdentity identity;
  identity.id.device = stamp->device;
  identity.id.inode = stamp->inode;
  // born is whatever BirthNs gives; IdentityText writes it only when it is not 0.
  identity.born = env.BirthNs(path);
  return identity;
}

std::string StagedSide(int number, std::uint64_t bits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string tag(kTagDigits, '0');
  // Fills the tag from its last digit forward, four bits at a time: bits 0x1F gives
  // "000000000000001F".
  for (std::size_t i = kTagDigits; i-- > 0; bits >>= 4) tag[i] = kDigits[bits & 0xF];
  return "R" + std::to_string(number) + "." + tag;
}

}  // namespace ravlen::File
