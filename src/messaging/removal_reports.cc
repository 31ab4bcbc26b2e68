#include "messaging/removal_reports.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "messaging/file.h"
#include "messaging/queue_files.h"
#include "platform/env.h"

namespace ravlen::File {

namespace {

// Removals run on the window's thread, and in the relay on its own: the state is shared.
std::mutex reports_mutex;
// Never destroyed: reports may come during exit.
std::set<std::string>* said = nullptr;
constexpr std::int64_t kMinuteMs = 60'000;
struct KindCount {
  std::int64_t minute_start_ms = 0;
  int said = 0;                // lines said within this minute
  std::int64_t counted = 0;    // subjects counted and not said since the last count
};
std::map<std::string, KindCount, std::less<>>* kinds = nullptr;
// The temp folders (as host paths) whose removal writes fail now.
std::set<std::string>* failing_folders = nullptr;

void Say(const std::string& text) {
  TraceQueue(text);
  platform::ReportProblem(text);
}

std::string CountLine(const std::string& kind, std::int64_t counted) {
  return std::to_string(counted) + " more queue problems (" + kind +
         ") met within the last minute, not said one by one";
}

}  // namespace

void ReportOnce(std::string_view kind, const std::string& subject, const std::string& text) {
  const std::int64_t now = platform::Current().MonotonicMs();
  std::string count_line;
  bool say = false;
  {
    std::lock_guard<std::mutex> lock(reports_mutex);
    if (said == nullptr) said = new std::set<std::string>;
    if (kinds == nullptr) kinds = new std::map<std::string, KindCount, std::less<>>;
    std::string key(kind);
    key.append(1, '\0').append(subject);
    if (said->contains(key)) return;
    auto found = kinds->find(kind);
    if (found == kinds->end()) found = kinds->emplace(std::string(kind), KindCount{now, 0, 0}).first;
    KindCount& count = found->second;
    if (now - count.minute_start_ms >= kMinuteMs) {
      if (count.counted > 0) count_line = CountLine(found->first, count.counted);
      count = KindCount{now, 0, 0};
    }
    // Past the bound nothing more is remembered, and so nothing more is said one by
    // one either: a subject not remembered would be said again.
    const bool remembered = said->size() < kMaxRemembered && said->insert(std::move(key)).second;
    say = remembered && count.said < kMaxSaidPerMinute;
    if (say) {
      ++count.said;
    } else {
      ++count.counted;
    }
  }
  if (!count_line.empty()) Say(count_line);
  if (say) Say(text);
}

void SayReportCounts() {
  const std::int64_t now = platform::Current().MonotonicMs();
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(reports_mutex);
    if (kinds == nullptr) return;
    for (auto& [kind, count] : *kinds) {
      if (count.counted == 0 || now - count.minute_start_ms < kMinuteMs) continue;
      lines.push_back(CountLine(kind, count.counted));
      count = KindCount{now, 0, 0};
    }
  }
  for (const std::string& line : lines) Say(line);
}

void NoteRemovalWrite(bool written, const std::string& what) {
  // A full disk is a matter of the folder's file system: the state goes by folder.
  const std::string folder = platform::Current().HostPath(QueueTempFolder);
  {
    std::lock_guard<std::mutex> lock(reports_mutex);
    if (failing_folders == nullptr) failing_folders = new std::set<std::string>;
    const bool was_failing = failing_folders->contains(folder);
    if (written != was_failing) return;  // no change
    if (written) {
      failing_folders->erase(folder);
    } else {
      failing_folders->insert(folder);
    }
  }
  if (written) {
    Say("queue removals write again (" + what + "); the entries held back are taken now");
  } else {
    Say("queue removal cannot write " + what +
        " (disk full?); the queue keeps its entries and is taken again once space returns");
  }
}

}  // namespace ravlen::File
