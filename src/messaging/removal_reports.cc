#include "messaging/removal_reports.h"

#include <mutex>
#include <set>

#include "messaging/file.h"
#include "messaging/queue_files.h"
#include "platform/env.h"

namespace ravlen::File {

namespace {

// Removals run on the window's thread, and in the relay on its own: the state is shared.
std::mutex reports_mutex;
// Never destroyed: reports may come during exit.
std::set<std::string>* said = nullptr;
constexpr std::size_t kMaxKeys = 4096;
// The temp folders (as host paths) whose removal writes fail now.
std::set<std::string>* failing_folders = nullptr;

void Say(const std::string& text) {
  TraceQueue(text);
  platform::ReportProblem(text);
}

}  // namespace

void ReportOnce(const std::string& key, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(reports_mutex);
    if (said == nullptr) said = new std::set<std::string>;
    // Files planted without end could grow the set without end: past the bound, what
    // was said may be said once more.
    if (said->size() >= kMaxKeys && !said->contains(key)) said->clear();
    if (!said->insert(key).second) return;
  }
  Say(text);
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
