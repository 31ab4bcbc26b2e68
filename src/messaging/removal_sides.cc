// The side files of a queue removal (queue_removal.h): which files at the side names
// are taken (own files, and queue files the journal knows by their identity), how
// much of each may land now, and when they hold the queue back or may go.
#include <optional>
#include <string>
#include <vector>

#include "messaging/entry_scan.h"
#include "messaging/queue_removal.h"
#include "messaging/queue_text.h"
#include "messaging/removal_reports.h"
#include "messaging/side_writers.h"

namespace ravlen::File {

namespace {

using platform::Env;

// What stands at a side name: an own file (the removal's own), or the queue file whose
// identity the journal recorded for it (`identity`), whoever owns it and however many
// names it has; anything else counts as no side file.
enum class SideKind { kNone, kOwn, kRecorded, kForeign };
SideKind InspectSide(Env& env, const std::string& path, const std::vector<SideIdentity>& identities,
                     platform::FileStamp* stamp) {
  switch (env.InspectOwn(path, stamp)) {
    case platform::OwnFile::kMissing: return SideKind::kNone;
    case platform::OwnFile::kOwn: return SideKind::kOwn;
    case platform::OwnFile::kForeign: break;
  }
  if (identities.empty()) return SideKind::kForeign;
  std::optional<platform::FileStamp> named = env.Stamp(path);
  if (!named) return SideKind::kForeign;
  for (const SideIdentity& identity : identities) {
    if (named->device == identity.id.device && named->inode == identity.id.inode &&
        (identity.born == 0 || env.BirthNs(path) == identity.born)) {
      *stamp = *named;
      return SideKind::kRecorded;
    }
  }
  return SideKind::kForeign;
}

// The identities that the journal records for a side name: the queue file recorded for
// it, and for a staged name the file staged there (which takes the queue's owner).
std::vector<SideIdentity> RecordedIdentities(const RemovalJournal& record, const std::string& side) {
  std::vector<SideIdentity> identities;
  if (const auto found = record.identities.find(side); found != record.identities.end()) {
    identities.push_back(found->second);
  }
  for (const JournalLanding& landing : record.landings) {
    if (landing.staged_side == side) identities.push_back(SideIdentity{landing.staged, landing.staged_born});
  }
  return identities;
}


}  // namespace

// The own files that the last landing counts hold at least the bytes it counts. Anything
// else at a side name (a link, another user's file, planted where ours is gone) is
// said once and left alone: every step takes own side files only, so the removal goes
// on past it.
std::optional<std::string> QueueRemoval::CheckSideFiles(Env& env, const std::string& stem,
                                                       const RemovalJournal& record) {
  const JournalLanding* last = record.LastLanding();
  for (const std::string& side : record.SideNames()) {
    const std::string path = stem + "." + side;
    platform::FileStamp stamp;
    switch (InspectSide(env, path, RecordedIdentities(record, side), &stamp)) {
      case SideKind::kNone:
        break;
      case SideKind::kForeign:
        ReportOnce("side file left alone", env.HostPath(path), "removal side file " + path +
                                                      " left alone: a link, no regular file, "
                                                      "or another user's file");
        break;
      case SideKind::kOwn:
      case SideKind::kRecorded:
        if (last == nullptr) break;
        if (const auto mark = last->marks.find(side);
            mark != last->marks.end() && stamp.size < mark->second) {
          return "it counts more bytes of " + side + " than the file holds";
        }
        break;
    }
  }
  return std::nullopt;
}

std::string QueueRemoval::SidePath(const std::string& side) const { return stem_ + "." + side; }

std::optional<platform::FileStamp> QueueRemoval::SideStamp(const std::string& side) const {
  platform::FileStamp stamp;
  switch (InspectSide(env_, SidePath(side), RecordedIdentities(record_, side), &stamp)) {
    case SideKind::kOwn:
    case SideKind::kRecorded:
      return stamp;
    case SideKind::kNone:
    case SideKind::kForeign:
      break;
  }
  return std::nullopt;
}

std::unique_ptr<platform::ReadableFile> QueueRemoval::OpenSide(const std::string& side) const {
  const std::string path = SidePath(side);
  platform::FileStamp stamp;
  switch (InspectSide(env_, path, RecordedIdentities(record_, side), &stamp)) {
    case SideKind::kOwn:
      return env_.OpenOwnRead(path);
    case SideKind::kRecorded:
      return env_.OpenReadOf(path, stamp);
    case SideKind::kNone:
    case SideKind::kForeign:
      break;
  }
  return nullptr;
}


bool QueueRemoval::RecordIdentity(const std::string& side, const SideIdentity& identity) {
  if (!WriteJournal(SideLine(side, identity))) return false;
  record_.identities[side] = identity;
  return true;
}


// Entries wait in a side file (the moved-aside file before anything landed, or whole
// or unfinished entries past a side file's mark): whatever lands of them later goes in
// front of what appenders add meanwhile, so the queue's first entries are not known yet.
// A writer that keeps its side file open with an entry it is still writing holds the
// queue back for kMaxHoldBackMs from the entry's first sight (side_writers.h); its
// entry lands once whole.
bool QueueRemoval::HoldsEntriesBack() const {
  const JournalLanding* last = record_.LastLanding();
  if (last == nullptr) return SideStamp("TMP").has_value();
  for (const auto& [side, mark] : last->marks) {
    if (side == kLandedMark) continue;
    std::optional<platform::FileStamp> stamp = SideStamp(side);
    if (!stamp || stamp->size <= mark) continue;
    const std::string path = SidePath(side);
    if (!env_.WrittenTo(path).value_or(true)) {
      ForgetSideWriter(env_, path);
      return true;
    }
    if (!JournalPastHalf() && HoldsBehind(env_, path, stamp->size)) return true;
    ReportOnce("side file kept open", env_.HostPath(path),
               "removal side file " + path + " is kept open by a writer: the queue goes on, " +
                   "and what the writer adds there lands later");
  }
  return false;
}


std::size_t QueueRemoval::KeptLength(const std::string& path, std::int64_t offset, const EntryScan& text,
                                     LastEntry* judged) {
  const LastEntry last = JudgeLastEntry(env_, path, offset + text.whole_entries_length(),
                                        offset + text.size(), text.complete_lines_length() < text.size());
  if (judged != nullptr) *judged = last;
  return static_cast<std::size_t>(last == LastEntry::kWhole ? text.size() : text.whole_entries_length());
}

// Oldest first: the moved-aside file, then the files that landings displaced, in the
// order of those landings. A side file that a writer still has open gives its whole
// entries but the last (which counts as unfinished); one that nobody has open any more
// gives all it holds. A side file that is gone leaves the marks.
std::string QueueRemoval::CollectSideEntries(SideMarks* marks, bool closed_only, bool* blocked) {
  std::vector<std::string> order{"TMP"};
  for (const JournalLanding& landing : record_.landings) order.push_back(landing.staged_side);
  std::string late;
  for (const std::string& side : order) {
    const auto mark = marks->find(side);
    if (mark == marks->end()) continue;
    std::optional<platform::FileStamp> stamp = SideStamp(side);
    if (!stamp) {
      marks->erase(mark);
      continue;
    }
    if (stamp->size <= mark->second) continue;
    // Behind an entry that a writer is still writing, within the bound: later side
    // files wait (the oldest first).
    if (*blocked) break;
    const bool in_use = env_.WrittenTo(SidePath(side)).value_or(true);
    if (in_use && closed_only) continue;
    // Late appends are small: what lies past the mark is read whole.
    std::string tail;
    std::unique_ptr<platform::ReadableFile> file = OpenSide(side);
    if (!file || !SkipBytes(*file, mark->second) || !file->ReadRest(&tail) || tail.empty()) continue;
    LastEntry last = LastEntry::kWhole;
    std::size_t kept = tail.size();
    if (in_use) {
      EntryScan scan(0);
      scan.Add(tail);
      scan.Finish();
      kept = KeptLength(SidePath(side), mark->second, scan, &last);
    }
    if (kept == tail.size()) {
      late += CloseEveryLine(tail);
      mark->second += static_cast<std::int64_t>(tail.size());
      if (!in_use) ForgetSideWriter(env_, SidePath(side));
    } else {
      late.append(std::string_view(tail).substr(0, kept));
      mark->second += static_cast<std::int64_t>(kept);
      *blocked = last == LastEntry::kBeingWritten;
    }
  }
  return late;
}

// A side file that grew past its mark holds what a writer that had it open appended
// late; its whole entries land (see Land).
bool QueueRemoval::LandLateAppends(SideMarks* marks) {
  if (!Land(Front{}, *marks, /*must_land=*/false)) return false;
  if (record_.LastLanding() != nullptr) *marks = record_.LastLanding()->marks;
  return true;
}

bool QueueRemoval::DeleteSettledSides(const SideMarks& marks) {
  bool none_left = true;
  for (const auto& [side, mark] : marks) {
    if (side == kLandedMark) continue;
    const std::string path = SidePath(side);
    std::optional<platform::FileStamp> stamp = SideStamp(side);
    if (!stamp) continue;
    const bool settled = stamp->size == mark && !env_.WrittenTo(path).value_or(false);
    if (settled) ForgetSideWriter(env_, path);
    if (!settled || !DeleteWithPause(env_, path)) none_left = false;
  }
  return none_left;
}


}  // namespace ravlen::File
