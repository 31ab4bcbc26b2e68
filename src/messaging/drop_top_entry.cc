// Removal of a queue's top entry, and the recovery of removals that did not complete.
//
// The removal moves the queue file aside, cuts its top entry off and lands the rest in
// front of whatever other programs appended meanwhile; queue_removal.h gives the
// write-ahead protocol that makes each step safe against a crash and names its commit
// point. Every call on a queue first completes what earlier removals of it left behind
// (by this program or another, whose program may have died), so that entries held in a
// moved-aside file are back before the top entry is read or taken.
//
// Waiting: no call waits more than kDefaultWaitMs in all for what other programs do
// (files they hold open or alone). A step that cannot be done within that keeps its
// state in the journal and is completed by a later call; nothing is given up.
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "messaging/queue_files.h"
#include "messaging/queue_removal.h"
#include "messaging/queue_text.h"
#include "messaging/removal_reports.h"
#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/handles.h"

namespace ravlen::File {

namespace {

using platform::Env;

constexpr int kLandAttempts = 3;

class Removal {
 public:
  Removal(Env& env, std::string path) : env_(env), path_(std::move(path)) {}

  // The text of the removed top entry; nothing when no entry was removed.
  std::optional<std::string> Run();

  std::string TraceText() const {
    return "Deleted top entry from " + path_ + "," + HandleText(old_handle_) + ", swap " +
           temp_ + "," + HandleText(new_handle_);
  }

 private:
  Env& env_;
  const std::string path_;
  std::string temp_;
  int old_handle_ = 0;
  int new_handle_ = 0;
};

std::optional<std::string> Removal::Run() {
  if (!RecoverQueuePath(path_)) return std::nullopt;
  std::optional<std::string> listed = env_.ListedName(path_);
  if (!listed) return std::nullopt;  // no queue file: an empty queue
  std::unique_ptr<QueueRemoval> removal = QueueRemoval::Start(env_, path_, *listed);
  if (!removal) return std::nullopt;
  temp_ = removal->TempPath();
  if (!removal->MoveAside()) return std::nullopt;
  std::unique_ptr<platform::ReadableFile> aside;
  QueueRemoval::AsideScan scan;
  bool scanned = removal->ScanAside(&aside, &scan);
  // The moved-aside file closes before anything lands (the landing asks whether writers
  // still have it open); its handle number stays taken meanwhile, as the trace shows.
  std::optional<platform::HandleLease> aside_number;
  if (aside) {
    old_handle_ = aside->Handle();
    aside.reset();
    aside_number.emplace();
  }
  std::optional<std::string> top;
  // No entry known to be whole yet (a writer still has the file open, and its one entry
  // counts as unfinished): nothing is taken now.
  if (scanned && scan.length == 0 && env_.FileLength(temp_) > 0) scanned = false;
  if (scanned) {
    const QueueRemoval::Front rest{.aside_from = scan.rest_start, .aside_to = scan.length,
                                   .closed = scan.rest_closed, .aside_text = scan.content};
    for (int attempt = 0; attempt < kLandAttempts && !top; ++attempt) {
      if (removal->LandInFront(rest, scan.length)) top = std::move(scan.top_text);
    }
    if (top && scan.top_too_long) {
      // Taken, as every top entry is, but never held in memory: the caller gets an
      // empty text, as for an empty entry.
      ReportOnce("long entry removed", path_, "top entry of " + path_ + " removed unread: longer than " +
                                            std::to_string(kMaxTopEntryBytes) + " bytes");
    }
  }
  aside_number.reset();
  if (!top) removal->PutBack();
  // Once landed, the top entry is handed out whatever completing meets: what it leaves
  // stays in the journal for a later call.
  try {
    removal->Complete();
  } catch (const std::exception& error) {
    if (!top) throw;
    ReportOnce("removal left to a later call", path_, "removal from " + path_ + " left to a later call: " + error.what());
  }
  new_handle_ = removal->new_handle();
  return top;
}

}  // namespace

namespace {

// The temp folder as the last pass over its journals left it, for one queue: once a
// pass found nothing to do for the queue (no journal of it to complete, no removal at
// work; only other queues' journals and files it passes over), later calls pass the
// folder by for as long as a watch on it sees nothing happen there. So files planted
// in the folder by the thousand cost a tick nothing once they have been looked at.
// A pass also remembers the journal-named files it passed over (another queue's, or
// files that are no journal of ours), by name and stamp: an unchanged one is passed
// over again at the cost of one look at its stamp.
struct QuietFolder {
  Env* env = nullptr;
  std::string folder;  // host path
  std::unique_ptr<platform::FolderWatch> watch;
  bool quiet = false;
  std::map<std::string, platform::FileStamp> passed_over;
};
constexpr std::size_t kMaxPassedOver = 1u << 15;

// Removals run on the window's thread and in the relay on its own: each its own record.
// By the queue's host path; a few queues per program.
thread_local std::map<std::string, QuietFolder>* quiet_folders = nullptr;
constexpr std::size_t kMaxQuietFolders = 8;

QuietFolder& QuietFolderOf(Env& env, const std::string& queue) {
  if (quiet_folders == nullptr) quiet_folders = new std::map<std::string, QuietFolder>;
  if (quiet_folders->size() >= kMaxQuietFolders) quiet_folders->clear();
  QuietFolder& record = (*quiet_folders)[env.HostPath(queue)];
  const std::string folder = env.HostPath(QueueTempFolder);
  if (record.env != &env || record.folder != folder || !record.watch) {
    record = QuietFolder{};
    record.env = &env;
    record.folder = folder;
    record.watch = env.NewFolderWatch();
    if (!record.watch->Watch(folder)) record.watch.reset();
  }
  return record;
}

}  // namespace

bool RecoverQueuePath(const std::string& path) {
  Env& env = platform::Current();
  SayReportCounts();
  QuietFolder& record = QuietFolderOf(env, path);
  if (record.watch) {
    const bool happened = record.watch->Drain();
    // A folder made anew (its watch ended with the old one, which Drain saw) is
    // watched again; it is looked at once before it may be passed by.
    const bool watching = record.watch->Watch(record.folder);
    if (record.quiet && watching && !happened) return true;
  }
  record.quiet = false;
  std::vector<std::string> journals;
  if (!env.ListFolder(QueueTempFolder + "\\", "DAV.*.JNL", &journals)) return true;
  // Names looked up without regard to case come from one listing of the folder.
  platform::ScopedFolderListings listings;
  bool whole = true;
  bool quiet = true;
  std::map<std::string, platform::FileStamp> passed_over;
  for (const std::string& name : journals) {
    const std::string journal = QueueTempFolder + "\\" + name;
    const std::optional<platform::FileStamp> stamp = env.Stamp(journal);
    if (const auto seen = record.passed_over.find(name);
        stamp && seen != record.passed_over.end() && seen->second == *stamp) {
      passed_over.insert(*seen);
      continue;
    }
    // Whatever a file in the shared folder holds, the queue goes on past it.
    try {
      std::unique_ptr<QueueRemoval> removal;
      switch (QueueRemoval::Adopt(env, journal, path, &removal)) {
        case AdoptResult::kAdopted:
          quiet = false;
          if (!removal->Complete() && removal->HoldsEntriesBack()) whole = false;
          break;
        case AdoptResult::kLive:
          quiet = false;
          whole = false;
          break;
        case AdoptResult::kUnknown:
          quiet = false;
          break;
        case AdoptResult::kOtherQueue:
          if (stamp && passed_over.size() < kMaxPassedOver) passed_over.emplace(name, *stamp);
          break;
      }
    } catch (const std::exception& error) {
      quiet = false;
      ReportOnce("journal passed over", journal, "removal journal " + journal + " passed over: " + error.what());
    }
  }
  record.quiet = quiet;
  record.passed_over = std::move(passed_over);
  return whole;
}

bool RecoverQueue(const std::string& queue) {
  platform::ScopedWaitLimit limit(platform::kDefaultWaitMs);
  return RecoverQueuePath(ResolveQueuePath(queue));
}

std::optional<std::string> TakeTopEntry(const std::string& queue) {
  Env& env = platform::Current();
  platform::ScopedWaitLimit limit(platform::kDefaultWaitMs);
  env.Reseed(env.Now().SecondsSinceMidnight());
  Removal removal(env, ResolveQueuePath(queue));
  std::optional<std::string> top;
  try {
    top = removal.Run();
  } catch (const std::exception& error) {
    // Nothing handed out: what the removal left is in its journal for a later call.
    ReportOnce("removal stopped", ResolveQueuePath(queue), "removal from " + ResolveQueuePath(queue) +
                                                         " stopped: " + error.what());
  }
  TraceQueue(removal.TraceText());
  return top;
}

void DropTopEntry(const std::string& queue) { TakeTopEntry(queue); }

}  // namespace ravlen::File
