#include "messaging/queue_removal.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "text/upper_case.h"
#include "messaging/entry_scan.h"
#include "messaging/file.h"
#include "messaging/queue_files.h"
#include "messaging/queue_text.h"
#include "messaging/removal_reports.h"
#include "messaging/side_writers.h"

namespace ravlen::File {

namespace {

using platform::Env;

// How often a file step is tried before the call leaves it to a later call.
constexpr int kAttempts = 3;
// The pause between two tries of a step that another program may hold up.
constexpr int kRetryPauseMs = 2;
// How long adopting a journal waits for it: a live removal holds it for its whole run.
constexpr int kAdoptWaitMs = 5;
constexpr std::string_view kJournalSuffix = ".JNL";
// The name a journal that cannot be trusted is moved aside to (in place of ".JNL"), so
// that no later call takes it for a removal's.
constexpr std::string_view kUntrustedSuffix = ".untrusted-journal";

// Whether the file at `path`, stamped `stamp`, is the one that `landing` staged: the
// same device and inode, and, where the journal has it, the same birth time (a file
// made after the staged one was deleted may have got its inode).
bool IsStagedFile(Env& env, const std::string& path, const platform::FileStamp& stamp,
                  const JournalLanding& landing) {
  return stamp.device == landing.staged.device && stamp.inode == landing.staged.inode &&
         (landing.staged_born == 0 || env.BirthNs(path) == landing.staged_born);
}

// The journal stays open while the removal runs; it takes no handle number, so that
// the trace shows the numbers of the queue files alone. Only an own file is opened, and
// a new journal is created new: a link planted at its name leads nowhere.
std::unique_ptr<platform::WritableFile> OpenJournal(Env& env, const std::string& path, bool create) {
  std::unique_ptr<platform::WritableFile> journal = create ? env.CreateNewFile(path) : env.AppendOwnFile(path);
  if (journal) journal->ReleaseHandle();
  return journal;
}

// Says once that the journal at `path` is not taken, and moves an own one aside under a
// name that says so; anything else there (a link, another user's file) is left alone.
void SetAside(Env& env, const std::string& path, const std::string& problem) {
  // Said once for this file, however often it is rewritten: a later file at the same
  // name is said again.
  platform::FileStamp own_stamp;
  const bool own = env.InspectOwn(path, &own_stamp) == platform::OwnFile::kOwn;
  const std::optional<platform::FileStamp> stamp = own ? own_stamp : env.Stamp(path);
  const std::string key =
      env.HostPath(path) + (stamp ? " " + std::to_string(stamp->inode) : std::string());
  const std::string aside =
      path.substr(0, path.size() - kJournalSuffix.size()) + std::string(kUntrustedSuffix);
  // A rename never replaces a file that bears the name already.
  const bool moved = own && env.Rename(path, aside);
  ReportOnce("journal not taken", key, "removal journal " + path + " not taken (" + problem + "): " +
                      (moved ? "moved aside to " + aside : "left alone"));
}

// A file that counts the bytes handed to it on their way to another.
class CountingFile final : public platform::WritableFile {
 public:
  explicit CountingFile(platform::WritableFile& target) : target_(target) {}
  std::int64_t bytes() const { return bytes_; }
  int Handle() const override { return target_.Handle(); }
  bool Write(std::string_view data) override {
    bytes_ += static_cast<std::int64_t>(data.size());
    return target_.Write(data);
  }
  bool AtLineStart() override { return target_.AtLineStart(); }
  bool HoldAlone() override { return target_.HoldAlone(); }
  bool Flush() override { return target_.Flush(); }
  bool Sync() override { return target_.Sync(); }
  void ReleaseHandle() override { target_.ReleaseHandle(); }
  bool Close() override { return target_.Close(); }

 private:
  platform::WritableFile& target_;
  std::int64_t bytes_ = 0;
};

// Hands the held file's bytes [from, to) to `take`, piece by piece.
template <typename Take>
bool CopyHeld(platform::HeldFile& held, std::int64_t from, std::int64_t to, Take take) {
  std::string piece;
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kPieceBytes, to - from));
    if (!held.ReadFrom(from, &piece, want) || piece.empty()) return false;
    from += static_cast<std::int64_t>(piece.size());
    if (!take(std::string_view(piece))) return false;
  }
  return true;
}

}  // namespace

bool DeleteWithPause(Env& env, const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0 && !platform::PauseForOthers(kRetryPauseMs)) break;
    if (env.DeleteFile(path) || !env.Stamp(path)) return true;
  }
  return false;
}

bool SameQueuePath(Env& env, const std::string& a, const std::string& b) {
  const std::string host_a = env.HostPath(a);
  if (!host_a.empty()) return host_a == env.HostPath(b);
  return text::UpperAscii(a) == text::UpperAscii(b);
}

QueueRemoval::QueueRemoval(Env& env, std::string queue, std::string stem,
                           std::unique_ptr<platform::WritableFile> journal, RemovalJournal record)
    : env_(env),
      queue_(std::move(queue)),
      stem_(std::move(stem)),
      journal_(std::move(journal)),
      record_(std::move(record)) {}

QueueRemoval::~QueueRemoval() = default;

std::unique_ptr<QueueRemoval> QueueRemoval::Start(Env& env, const std::string& queue,
                                                  const std::string& listed) {
  bool create_failed = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string temp = FreeTempName(listed, kJournalSuffix);
    const std::string stem = temp.substr(0, temp.size() - 4);  // without ".TMP"
    const std::string journal_path = stem + std::string(kJournalSuffix);
    std::unique_ptr<platform::WritableFile> journal = OpenJournal(env, journal_path, /*create=*/true);
    if (!journal) {
      // A name that another program took meanwhile is no failure to write.
      create_failed = create_failed ||
                      env.InspectOwn(journal_path, nullptr) == platform::OwnFile::kMissing;
      continue;
    }
    RemovalJournal record;
    record.queue = queue;
    std::unique_ptr<QueueRemoval> removal(
        new QueueRemoval(env, queue, stem, std::move(journal), std::move(record)));
    // The queue file's identity goes with the queue line (one write to the disk), for
    // the move that follows (MoveAside).
    const std::optional<SideIdentity> identity = IdentityOf(env, queue);
    const std::string lines = QueueLine(queue) + (identity ? SideLine("TMP", *identity) : "");
    if (removal->WriteJournal(lines)) {
      if (identity) removal->record_.identities["TMP"] = *identity;
      return removal;
    }
    removal->DeleteJournal();  // WriteJournal has said its failure
  }
  if (create_failed) NoteRemovalWrite(false, "a removal journal in " + QueueTempFolder);
  return nullptr;
}

AdoptResult QueueRemoval::Adopt(Env& env, const std::string& journal_path,
                                const std::string& queue, std::unique_ptr<QueueRemoval>* removal) {
  // The temp folder is shared: only an own regular file of a journal's size is read.
  platform::FileStamp stamp;
  switch (env.InspectOwn(journal_path, &stamp)) {
    case platform::OwnFile::kMissing:
      return AdoptResult::kUnknown;
    case platform::OwnFile::kForeign:
      SetAside(env, journal_path, "a link, no regular file, or another user's file");
      return AdoptResult::kOtherQueue;
    case platform::OwnFile::kOwn:
      break;
  }
  if (stamp.size > static_cast<std::int64_t>(kMaxJournalBytes)) {
    SetAside(env, journal_path, "larger than any removal writes");
    return AdoptResult::kOtherQueue;
  }
  const bool in_use = env.InUse(journal_path).value_or(false);
  std::string text;
  if (!env.ReadOwnSmallFile(journal_path, kMaxJournalBytes, &text)) return AdoptResult::kUnknown;
  ParsedJournal parsed = ParseJournal(text);
  switch (parsed.shape) {
    case JournalShape::kForeign:
      SetAside(env, journal_path, parsed.problem);
      return AdoptResult::kOtherQueue;
    case JournalShape::kCutShort:
      // Cut short before its queue line was whole: that removal never moved a queue.
      if (!in_use) DeleteWithPause(env, journal_path);
      return AdoptResult::kOtherQueue;
    case JournalShape::kJournal:
      break;
  }
  if (!SameQueuePath(env, parsed.journal.queue, queue)) return AdoptResult::kOtherQueue;
  if (in_use) return AdoptResult::kLive;
  const std::string stem = journal_path.substr(0, journal_path.size() - kJournalSuffix.size());
  if (std::optional<std::string> problem = CheckSideFiles(env, stem, parsed.journal)) {
    SetAside(env, journal_path, *problem);
    return AdoptResult::kOtherQueue;
  }
  std::unique_ptr<platform::WritableFile> journal = OpenJournal(env, journal_path, /*create=*/false);
  if (!journal) return AdoptResult::kLive;
  {
    platform::ScopedWaitLimit limit(kAdoptWaitMs);
    if (!journal->HoldAlone()) return AdoptResult::kLive;
  }
  // Written to between the reading and the hold: its program was alive then.
  if (env.FileLength(journal_path) != static_cast<std::int64_t>(text.size())) {
    return AdoptResult::kLive;
  }
  removal->reset(new QueueRemoval(env, queue, stem, std::move(journal), std::move(parsed.journal)));
  return AdoptResult::kAdopted;
}

bool QueueRemoval::WriteJournal(const std::string& line) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!journal_) journal_ = OpenJournal(env_, stem_ + std::string(kJournalSuffix), /*create=*/false);
    if (!journal_) continue;
    // A line that a failed write left unfinished must not swallow this one.
    const std::string data = journal_->AtLineStart() ? line : std::string(kLineEnd) + line;
    // Its success says nothing of a full disk: a journal line may still go in where
    // no staged copy of the queue does (StageFile says when writes work again).
    if (journal_->Write(data) && journal_->Sync()) return true;
    journal_.reset();  // a failed handle takes no more writes: open the journal again
  }
  NoteRemovalWrite(false, stem_ + std::string(kJournalSuffix));
  return false;
}

// The queue file's identity goes in the journal before it moves, so that a recovery
// knows the moved-aside file for the queue file whoever owns it; should another program
// have put a new file at the queue path in between, the line is written again.
bool QueueRemoval::MoveAside() {
  const auto same = [](const SideIdentity& a, const SideIdentity& b) {
    return a.id.device == b.id.device && a.id.inode == b.id.inode && a.born == b.born;
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0 && !platform::PauseForOthers(kRetryPauseMs)) break;
    std::optional<SideIdentity> identity = IdentityOf(env_, queue_);
    if (!identity) break;
    const auto recorded = record_.identities.find("TMP");
    if ((recorded == record_.identities.end() || !same(recorded->second, *identity)) &&
        !RecordIdentity("TMP", *identity)) {
      break;
    }
    if (!env_.Rename(queue_, TempPath())) continue;
    std::optional<SideIdentity> moved = IdentityOf(env_, TempPath());
    if (moved && !same(*moved, *identity)) RecordIdentity("TMP", *moved);
    return true;
  }
  DeleteJournal();
  return false;
}

bool QueueRemoval::ScanAside(std::unique_ptr<platform::ReadableFile>* file, AsideScan* out) {
  // A program that had the queue open when it was moved may still be writing to it
  // (without our locks): its last entry is taken only once whole (side_writers.h), the
  // rest later. The file is read in pieces, twice when the last entry waits.
  const bool written_to = env_.WrittenTo(TempPath()).value_or(true);
  const auto scan_into = [out](EntryScan& scan) {
    out->content.clear();
    return [&scan, out](std::string_view piece) {
      scan.Add(piece);
      if (scan.size() <= kKeptBytes) {
        out->content.append(piece);
      } else if (!out->content.empty()) {
        std::string().swap(out->content);
      }
      return true;
    };
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *file = OpenSide("TMP");
    if (!*file) continue;
    EntryScan scan(kMaxTopEntryBytes);
    if (!ReadInPieces(**file, INT64_MAX, scan_into(scan))) continue;
    scan.Finish();
    std::int64_t length = scan.size();
    if (written_to) length = static_cast<std::int64_t>(KeptLength(TempPath(), 0, scan));
    if (length < scan.size()) {
      // The top entry as it is cut from the part taken now.
      std::unique_ptr<platform::ReadableFile> again = OpenSide("TMP");
      EntryScan part(kMaxTopEntryBytes);
      if (!again || !ReadInPieces(*again, length, scan_into(part))) continue;
      part.Finish();
      scan = std::move(part);
    }
    out->length = length;
    if (static_cast<std::int64_t>(out->content.size()) != length) std::string().swap(out->content);
    out->rest_start = std::min(scan.rest_start(), length);
    out->rest_closed = scan.rest_closed();
    out->top_too_long = scan.top_too_long();
    out->top_text = scan.TakeTopText();
    return true;
  }
  file->reset();
  return false;
}

bool QueueRemoval::LandInFront(const Front& front, std::int64_t aside_length) {
  return Land(front, SideMarks{{"TMP", aside_length}}, /*must_land=*/true);
}

void QueueRemoval::PutBack() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!SideStamp("TMP")) return;  // gone, or something planted in its place
    if (!env_.Stamp(queue_) && env_.Rename(TempPath(), queue_)) return;
    std::unique_ptr<platform::ReadableFile> file;
    AsideScan scan;
    const bool scanned = ScanAside(&file, &scan);
    file.reset();
    if (scanned && LandInFront(Front{.aside_from = 0, .aside_to = scan.length, .closed = false,
                                     .aside_text = scan.content},
                               scan.length)) {
      return;
    }
  }
}

bool QueueRemoval::Complete() {
  if (!ResolvePendingLanding()) return false;
  DeleteStrayStagedFiles();
  if (record_.LastLanding() == nullptr) {
    if (SideStamp("TMP")) PutBack();
    if (record_.LastLanding() == nullptr) {
      if (SideStamp("TMP")) return false;
      DeleteJournal();  // the queue was never moved, or went back under its own name
      return true;
    }
  }
  SideMarks marks = record_.LastLanding()->marks;
  if (!LandLateAppends(&marks) || !DeleteSettledSides(marks)) return false;
  DeleteJournal();
  return true;
}

bool QueueRemoval::ResolvePendingLanding() {
  if (record_.landings.empty() || record_.landings.back().aborted) return true;
  JournalLanding& last = record_.landings.back();
  const std::string staged = SidePath(last.staged_side);
  std::optional<platform::FileStamp> stamp = SideStamp(last.staged_side);
  if (!stamp || !IsStagedFile(env_, staged, *stamp, last)) return true;  // it landed
  // Said before the staged file goes, so that its absence never reads as a landing.
  if (!WriteJournal(AbortLine(last.number))) return false;
  last.aborted = true;
  DeleteWithPause(env_, staged);
  return true;
}

// Staged files that never landed: those of aborted landings (a crash may come between
// the abort line and the deletion), and one staged for a landing whose line was never
// written. A displaced file never bears a staged identity.
void QueueRemoval::DeleteStrayStagedFiles() {
  for (const JournalLanding& landing : record_.landings) {
    if (!landing.aborted) continue;
    std::optional<platform::FileStamp> stamp = SideStamp(landing.staged_side);
    const std::string staged = SidePath(landing.staged_side);  // own, or given the queue's owner
    if (stamp && IsStagedFile(env_, staged, *stamp, landing)) DeleteWithPause(env_, staged);
  }
  const std::size_t slash = stem_.rfind('\\');
  const std::string folder = stem_.substr(0, slash + 1);
  const std::string next = stem_.substr(slash + 1) + ".R" + std::to_string(record_.LastNumber() + 1);
  std::vector<std::string> names;
  if (!env_.ListFolder(folder, next + ";" + next + ".*", &names)) return;
  for (const std::string& name : names) {
    // The queue's name may hold '*' or '?', which the pattern reads as wildcards.
    if (name != next && !name.starts_with(next + ".")) continue;
    if (env_.InspectOwn(folder + name, nullptr) == platform::OwnFile::kOwn) {
      DeleteWithPause(env_, folder + name);
    }
  }
}

// The new queue file: the bytes that the last landing of this removal wrote to the queue
// file (when that file still stands there), then `front`, then the side files' new whole
// entries, then the rest of the queue file's whole entries. So an entry that a writer
// finishes late in a side file lands ahead of whatever the same writer appended to the
// queue file afterwards, and behind what came before it in its own file. While a side
// file's entries wait, the queue is held (HoldsEntriesBack, for a bounded time when a
// writer keeps the file open), so nothing is taken from the front in between.
bool QueueRemoval::Land(const Front& front, SideMarks marks, bool must_land) {
  if (!must_land) {
    bool grown = false;
    for (const auto& [side, mark] : marks) {
      std::optional<platform::FileStamp> stamp;
      if (side != kLandedMark) stamp = SideStamp(side);
      grown = grown || (stamp && stamp->size > mark);
    }
    if (!grown) return true;
  }
  const int number = record_.LastNumber() + 1;
  std::unique_ptr<platform::HeldFile> held;
  std::int64_t present_size = 0;
  std::int64_t present_length = 0;
  if (env_.Stamp(queue_)) {
    // Held alone, appenders that take our locks wait until the new file stands.
    held = env_.HoldFile(queue_);
    std::optional<platform::FileStamp> stamp = held ? env_.Stamp(queue_) : std::nullopt;
    if (!stamp) return false;
    present_size = stamp->size;
  }
  // What the last landing wrote is whole; behind it, what a writer without our locks
  // still writes stays in the displaced file (its unfinished last entry, or line),
  // where a later landing finds it whole.
  const std::int64_t landed = LandedLength(present_size);
  EntryScan added(0);
  if (held && !CopyHeld(*held, landed, present_size, [&added](std::string_view piece) {
        added.Add(piece);
        return true;
      })) {
    return false;
  }
  added.Finish();
  // Read after the queue file: a writer that has let go of a side file by now wrote its
  // late entries there before anything it appended to the queue file.
  // A writer that keeps a side file open could have every call land one more entry of
  // it, and the journal grow by a line each time: past half the journal's bound, only
  // side files that nobody has open any more land.
  bool blocked = false;
  const std::string late = CollectSideEntries(&marks, !must_land && JournalPastHalf(), &blocked);
  if (!must_land && late.empty()) return true;
  // The queue file's entries came after every side file's: behind an entry still being
  // written in a side file they wait in the displaced file, and land after it.
  if (held) {
    present_length = landed;
    if (!blocked) {
      present_length += env_.WrittenTo(queue_).value_or(true)
                            ? static_cast<std::int64_t>(KeptLength(queue_, landed, added))
                            : added.complete_lines_length();
    }
  }
  JournalLanding landing;
  landing.number = number;
  landing.marks = std::move(marks);
  // The new queue file: the landed bytes, the front, the late entries, the queue file's
  // newer entries; copied piece by piece.
  const auto write = [&](platform::WritableFile& out) {
    const auto put = [&out](std::string_view piece) { return out.Write(piece); };
    if (held && !CopyHeld(*held, 0, landed, put)) return false;
    if (front.aside_to > front.aside_from &&
        static_cast<std::int64_t>(front.aside_text.size()) >= front.aside_to) {
      const std::string_view part = front.aside_text.substr(
          static_cast<std::size_t>(front.aside_from), static_cast<std::size_t>(front.aside_to - front.aside_from));
      LineCloser closer(&out);
      if (!(front.closed ? out.Write(part) : closer.Write(part) && closer.Finish())) return false;
    } else if (front.aside_to > front.aside_from) {
      std::unique_ptr<platform::ReadableFile> aside = OpenSide("TMP");
      if (!aside || !SkipBytes(*aside, front.aside_from)) return false;
      LineCloser closer(&out);
      const bool copied =
          front.closed ? ReadInPieces(*aside, front.aside_to - front.aside_from, put)
                       : ReadInPieces(*aside, front.aside_to - front.aside_from,
                                      [&closer](std::string_view piece) { return closer.Write(piece); }) &&
                             closer.Finish();
      if (!copied) return false;
    }
    if (!late.empty() && !out.Write(late)) return false;
    return !held || CopyHeld(*held, landed, present_length, put);
  };
  std::int64_t staged_size = 0;
  if (!StageFile(number, write, &landing.staged_side, &landing.staged, &staged_size)) return false;
  landing.marks[kLandedMark] = staged_size;  // The new queue file takes the access of the queue as it was moved aside (else of the
  // queue file it replaces), so that the programs that wrote to the queue still may.
  const std::string model = SideStamp("TMP") ? TempPath() : queue_;
  const std::string staged = SidePath(landing.staged_side);
  landing.staged_born = env_.BirthNs(staged);
  // The displaced queue file becomes a side file: its identity goes with the land line.
  std::string lines;
  std::optional<SideIdentity> displaced;
  if (held) {
    landing.marks[landing.staged_side] = static_cast<std::int64_t>(present_length);
    displaced = IdentityOf(env_, queue_);
    if (displaced) lines = SideLine(landing.staged_side, *displaced);
  }
  if (!WriteJournal(lines + LandLine(landing))) {
    DeleteWithPause(env_, staged);
    return false;
  }
  if (displaced) record_.identities[landing.staged_side] = *displaced;
  record_.landings.push_back(std::move(landing));
  // Given away only once the journal knows the staged file by its identity.
  env_.TakeAccessOf(staged, model);
  // The commit point (see queue_removal.h).
  const bool committed = held ? held->ReplaceWith(staged, /*keep_old=*/true) : env_.Rename(staged, queue_);
  if (committed) return true;
  held.reset();
  if (WriteJournal(AbortLine(number))) {
    record_.landings.back().aborted = true;
    DeleteWithPause(env_, staged);
  }
  return false;
}

std::int64_t QueueRemoval::LandedLength(std::int64_t present_length) {
  const JournalLanding* last = record_.LastLanding();
  if (last == nullptr) return 0;
  const auto landed = last->marks.find(kLandedMark);
  std::optional<platform::FileStamp> stamp = env_.Stamp(queue_);
  if (landed == last->marks.end() || !stamp || !IsStagedFile(env_, queue_, *stamp, *last)) return 0;
  return std::min(landed->second, present_length);
}

// Created new under a name with a random tag from the system's source, which no other
// program can have planted a file or a link at beforehand. It becomes the queue file:
// Land gives it the queue's access once the journal knows it by its identity.
bool QueueRemoval::StageFile(int number, const StagedWriter& write, std::string* side,
                             platform::FileStamp* id, std::int64_t* size) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *side = StagedSide(number, platform::SystemRandomBits());
    const std::string path = SidePath(*side);
    std::unique_ptr<platform::WritableFile> file =
        env_.CreateNewFile(path, platform::NewFileAccess::kShared);
    if (!file) continue;
    new_handle_ = file->Handle();
    // What was handed to the file, counted on its way there.
    CountingFile counted(*file);
    bool written = write(counted) && file->Sync();
    written = file->Close() && written;
    file.reset();
    std::optional<platform::FileStamp> stamp = SideStamp(*side);
    if (written && stamp && stamp->size == counted.bytes()) {
      NoteRemovalWrite(true, path);
      *id = *stamp;
      *size = stamp->size;
      return true;
    }
    NoteRemovalWrite(false, path);
    DeleteWithPause(env_, path);  // ours: it was created new above
  }
  return false;
}

bool QueueRemoval::JournalPastHalf() const {
  return env_.FileLength(stem_ + std::string(kJournalSuffix)) >
         static_cast<std::int64_t>(kMaxJournalBytes / 2);
}

void QueueRemoval::DeleteJournal() {
  journal_.reset();
  DeleteWithPause(env_, stem_ + std::string(kJournalSuffix));
}

}  // namespace ravlen::File
