#include "messaging/removal_journal.h"

#include <charconv>

#include "messaging/queue_text.h"

namespace ravlen::File {

namespace {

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
    if (blank > pos) words.push_back(line.substr(pos, blank - pos));
    pos = blank + 1;
  }
  return words;
}

std::optional<JournalLanding> ParseLanding(std::string_view line) {
  std::vector<std::string_view> words = Words(line);
  // The closing word shows that the line was written whole.
  if (words.size() < 4 || words.back() != "ok") return std::nullopt;
  words.pop_back();
  JournalLanding landing;
  const std::size_t colon = words[2].find(':');
  if (!ParseNumber(words[1], &landing.number) || colon == std::string_view::npos ||
      !ParseNumber(words[2].substr(0, colon), &landing.staged.device) ||
      !ParseNumber(words[2].substr(colon + 1), &landing.staged.inode)) {
    return std::nullopt;
  }
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    std::int64_t bytes = 0;
    if (equals == std::string_view::npos || !ParseNumber(words[i].substr(equals + 1), &bytes)) {
      return std::nullopt;
    }
    landing.marks[std::string(words[i].substr(0, equals))] = bytes;
  }
  return landing;
}

}  // namespace

const JournalLanding* RemovalJournal::LastLanding() const {
  for (auto it = landings.rbegin(); it != landings.rend(); ++it) {
    if (!it->aborted) return &*it;
  }
  return nullptr;
}

int RemovalJournal::LastNumber() const { return landings.empty() ? 0 : landings.back().number; }

std::optional<RemovalJournal> ParseJournal(std::string_view text) {
  RemovalJournal journal;
  bool have_queue = false;
  // Only complete lines: a line without its CR LF is what a crash cut short.
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find(kLineEnd, pos)) != std::string_view::npos; pos = end + 2) {
    const std::string_view line = text.substr(pos, end - pos);
    if (!have_queue) {
      if (!line.starts_with("queue ")) return std::nullopt;
      journal.queue = std::string(line.substr(6));
      have_queue = true;
    } else if (line.starts_with("land ")) {
      if (std::optional<JournalLanding> landing = ParseLanding(line)) {
        journal.landings.push_back(std::move(*landing));
      }
    } else if (line.starts_with("abort ")) {
      int number = 0;
      if (ParseNumber(line.substr(6), &number)) {
        for (JournalLanding& landing : journal.landings) {
          if (landing.number == number) landing.aborted = true;
        }
      }
    }
  }
  if (!have_queue) return std::nullopt;
  return journal;
}

std::string QueueLine(const std::string& queue) { return "queue " + queue + std::string(kLineEnd); }

std::string LandLine(const JournalLanding& landing) {
  std::string line = "land " + std::to_string(landing.number) + " " +
                     std::to_string(landing.staged.device) + ":" +
                     std::to_string(landing.staged.inode);
  for (const auto& [side, bytes] : landing.marks) line += " " + side + "=" + std::to_string(bytes);
  return line + " ok" + std::string(kLineEnd);
}

std::string AbortLine(int number) { return "abort " + std::to_string(number) + std::string(kLineEnd); }

std::string StagedSide(int number) { return "R" + std::to_string(number); }

}  // namespace ravlen::File
