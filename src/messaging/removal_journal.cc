#include "messaging/removal_journal.h"

#include <charconv>

#include "messaging/queue_text.h"

namespace ravlen::File {

namespace {

// More landings than any removal makes (each lands late appends at most a few times).
constexpr int kMaxLandings = 100000;
constexpr std::size_t kTagDigits = 16;

template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end;
}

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

bool IsUpperHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// "<k>" or "<k>.<tag>": the landing number and its staged side name.
bool ParseLandingToken(std::string_view token, int* number, std::string* side) {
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

// The land line parsed; the caller compares it, written again, with the line itself.
std::optional<JournalLanding> ParseLanding(std::string_view line) {
  std::vector<std::string_view> words = Words(line);
  if (words.size() < 4 || words.back() != "ok") return std::nullopt;
  words.pop_back();
  JournalLanding landing;
  // "<device>:<inode>", and ":<birth time>" where the file system keeps it.
  const std::size_t colon = words[2].find(':');
  const std::size_t second = colon == std::string_view::npos ? colon : words[2].find(':', colon + 1);
  if (!ParseLandingToken(words[1], &landing.number, &landing.staged_side) ||
      colon == std::string_view::npos ||
      !ParseNumber(words[2].substr(0, colon), &landing.staged.device) ||
      !ParseNumber(words[2].substr(colon + 1, second - colon - 1), &landing.staged.inode) ||
      (second != std::string_view::npos &&
       (!ParseNumber(words[2].substr(second + 1), &landing.staged_born) || landing.staged_born <= 0))) {
    return std::nullopt;
  }
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    std::int64_t bytes = 0;
    if (equals == std::string_view::npos || !ParseNumber(words[i].substr(equals + 1), &bytes) ||
        bytes < 0) {
      return std::nullopt;
    }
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
  if (whole_allowed && line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > 4096) return false;
  const bool begins = line.starts_with("land ") || line.starts_with("abort ") ||
                      std::string_view("land ").starts_with(line) ||
                      std::string_view("abort ").starts_with(line);
  if (!begins || (!whole_allowed && line.ends_with(" ok"))) return false;
  for (char c : line) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z') || c == ' ' || c == ':' || c == '=' || c == '.';
    if (!allowed) return false;
  }
  return line.find("..") == std::string_view::npos;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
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
  if (!*landing || LandLine(**landing) != std::string(line) + std::string(kLineEnd)) {
    return "a land line not as written by a removal";
  }
  if ((*landing)->number != journal.LastNumber() + 1) return "landings out of order";
  for (const auto& [side, bytes] : (*landing)->marks) {
    bool known = side == "TMP" || side == kLandedMark || side == (*landing)->staged_side;
    for (const JournalLanding& earlier : journal.landings) known = known || side == earlier.staged_side;
    if (!known) return "a side file name that no removal makes";
  }
  return std::nullopt;
}

}  // namespace

const JournalLanding* RemovalJournal::LastLanding() const {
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
  for (std::size_t end; (end = text.find(kLineEnd, pos)) != std::string_view::npos; pos = end + 2) {
    const std::string_view line = text.substr(pos, end - pos);
    if (!have_queue) {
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
    } else if (line.starts_with("abort ")) {
      int number = 0;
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
  const std::string_view tail = text.substr(pos);
  if (!have_queue) {
    // Cut short while its first line was written: only the beginning of a queue line.
    const bool queue_begun = tail.starts_with("queue ") || std::string_view("queue ").starts_with(tail);
    if (!queue_begun || HasControlCharacter(tail)) return Foreign("no queue line first");
    return parsed;
  }
  if (!tail.empty() && !IsCutShortLine(tail, /*whole_allowed=*/true)) {
    return Foreign("a last line that no removal writes");
  }
  parsed.shape = JournalShape::kJournal;
  return parsed;
}

std::string QueueLine(const std::string& queue) { return "queue " + queue + std::string(kLineEnd); }

std::string LandLine(const JournalLanding& landing) {
  std::string line = "land " + landing.staged_side.substr(1) + " " +
                     std::to_string(landing.staged.device) + ":" +
                     std::to_string(landing.staged.inode);
  if (landing.staged_born != 0) line += ":" + std::to_string(landing.staged_born);
  for (const auto& [side, bytes] : landing.marks) line += " " + side + "=" + std::to_string(bytes);
  return line + " ok" + std::string(kLineEnd);
}

std::string AbortLine(int number) { return "abort " + std::to_string(number) + std::string(kLineEnd); }

std::string StagedSide(int number, std::uint64_t bits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string tag(kTagDigits, '0');
  for (std::size_t i = kTagDigits; i-- > 0; bits >>= 4) tag[i] = kDigits[bits & 0xF];
  return "R" + std::to_string(number) + "." + tag;
}

}  // namespace ravlen::File
