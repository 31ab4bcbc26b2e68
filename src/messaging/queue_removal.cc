#include "messaging/queue_removal.h"

#include <utility>

#include "text/upper_case.h"
#include "messaging/queue_files.h"
#include "messaging/queue_text.h"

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

bool SameFileId(const platform::FileStamp& a, const platform::FileStamp& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The journal stays open while the removal runs; it takes no handle number, so that
// the trace shows the numbers of the queue files alone.
std::unique_ptr<platform::WritableFile> OpenJournal(Env& env, const std::string& path) {
  std::unique_ptr<platform::WritableFile> journal = env.AppendFile(path);
  if (journal) journal->ReleaseHandle();
  return journal;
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
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string temp = FreeTempName(listed);
    const std::string stem = temp.substr(0, temp.size() - 4);  // without ".TMP"
    const std::string journal_path = stem + std::string(kJournalSuffix);
    if (env.Stamp(journal_path)) continue;
    std::unique_ptr<platform::WritableFile> journal = OpenJournal(env, journal_path);
    if (!journal) continue;
    RemovalJournal record;
    record.queue = queue;
    std::unique_ptr<QueueRemoval> removal(
        new QueueRemoval(env, queue, stem, std::move(journal), std::move(record)));
    if (removal->WriteJournal(QueueLine(queue))) return removal;
    removal->DeleteJournal();
  }
  return nullptr;
}

AdoptResult QueueRemoval::Adopt(Env& env, const std::string& journal_path,
                                const std::string& queue, std::unique_ptr<QueueRemoval>* removal) {
  const bool in_use = env.InUse(journal_path).value_or(false);
  std::string text;
  {
    std::unique_ptr<platform::ReadableFile> file = env.OpenRead(journal_path);
    if (!file || !file->ReadRest(&text)) return AdoptResult::kUnknown;
  }
  std::optional<RemovalJournal> record = ParseJournal(text);
  if (!record) {
    // Cut short before its queue line was whole: that removal never moved a queue.
    if (!in_use) DeleteWithPause(env, journal_path);
    return AdoptResult::kOtherQueue;
  }
  if (!SameQueuePath(env, record->queue, queue)) return AdoptResult::kOtherQueue;
  if (in_use) return AdoptResult::kLive;
  std::unique_ptr<platform::WritableFile> journal = OpenJournal(env, journal_path);
  if (!journal) return AdoptResult::kLive;
  {
    platform::ScopedWaitLimit limit(kAdoptWaitMs);
    if (!journal->HoldAlone()) return AdoptResult::kLive;
  }
  // Written to between the reading and the hold: its program was alive then.
  if (env.FileLength(journal_path) != static_cast<std::int64_t>(text.size())) {
    return AdoptResult::kLive;
  }
  const std::string stem = journal_path.substr(0, journal_path.size() - kJournalSuffix.size());
  removal->reset(new QueueRemoval(env, queue, stem, std::move(journal), std::move(*record)));
  return AdoptResult::kAdopted;
}

std::string QueueRemoval::SidePath(const std::string& side) const { return stem_ + "." + side; }

bool QueueRemoval::WriteJournal(const std::string& line) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!journal_) journal_ = OpenJournal(env_, stem_ + std::string(kJournalSuffix));
    if (!journal_) continue;
    // A line that a failed write left unfinished must not swallow this one.
    const std::string data = journal_->AtLineStart() ? line : std::string(kLineEnd) + line;
    if (journal_->Write(data) && journal_->Sync()) return true;
    journal_.reset();  // a failed handle takes no more writes: open the journal again
  }
  return false;
}

bool QueueRemoval::MoveAside() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0 && !platform::PauseForOthers(kRetryPauseMs)) break;
    if (env_.Rename(queue_, TempPath())) return true;
  }
  DeleteJournal();
  return false;
}

std::optional<std::string> QueueRemoval::ReadAside(std::unique_ptr<platform::ReadableFile>* file) {
  // A program that had the queue open when it was moved may still be writing to it
  // (without our locks): only its finished lines are taken now, the rest later.
  const bool written_to = env_.InUse(TempPath()).value_or(true);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *file = env_.OpenRead(TempPath());
    if (!*file) continue;
    std::string content;
    if ((*file)->ReadRest(&content)) {
      if (written_to) content.resize(CompleteLinesLength(content));
      return content;
    }
  }
  file->reset();
  return std::nullopt;
}

bool QueueRemoval::LandInFront(std::string_view content, std::int64_t aside_length) {
  return Land(content, "", SideMarks{{"TMP", aside_length}});
}

void QueueRemoval::PutBack() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!env_.Stamp(queue_) && env_.Rename(TempPath(), queue_)) return;
    std::unique_ptr<platform::ReadableFile> file;
    std::optional<std::string> content = ReadAside(&file);
    file.reset();
    if (content && LandInFront(CloseEveryLine(*content), content->size())) return;
  }
}

bool QueueRemoval::HoldsEntriesBack() const {
  return record_.LastLanding() == nullptr && env_.Stamp(TempPath()).has_value();
}

bool QueueRemoval::Complete() {
  if (!ResolvePendingLanding()) return false;
  DeleteStrayStagedFiles();
  if (record_.LastLanding() == nullptr) {
    if (env_.Stamp(TempPath())) PutBack();
    if (record_.LastLanding() == nullptr) {
      if (env_.Stamp(TempPath())) return false;
      DeleteJournal();  // the queue was never moved, or went back under its own name
      return true;
    }
  }
  SideMarks marks = record_.LastLanding()->marks;
  if (!LandLateAppends(&marks)) return false;
  DeleteSettledSides(marks);
  for (const auto& [side, mark] : marks) {
    if (env_.Stamp(SidePath(side))) return false;
  }
  DeleteJournal();
  return true;
}

bool QueueRemoval::ResolvePendingLanding() {
  if (record_.landings.empty() || record_.landings.back().aborted) return true;
  JournalLanding& last = record_.landings.back();
  const std::string staged = SidePath(StagedSide(last.number));
  std::optional<platform::FileStamp> stamp = env_.Stamp(staged);
  if (!stamp || !SameFileId(*stamp, last.staged)) return true;  // it landed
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
    const std::string staged = SidePath(StagedSide(landing.number));
    std::optional<platform::FileStamp> stamp = env_.Stamp(staged);
    if (stamp && SameFileId(*stamp, landing.staged)) DeleteWithPause(env_, staged);
  }
  const std::string unwritten = SidePath(StagedSide(record_.LastNumber() + 1));
  if (env_.Stamp(unwritten)) DeleteWithPause(env_, unwritten);
}

bool QueueRemoval::Land(std::string_view front, std::string_view back, SideMarks marks) {
  const int number = record_.LastNumber() + 1;
  const std::string staged = SidePath(StagedSide(number));
  std::unique_ptr<platform::HeldFile> held;
  std::string present;
  if (env_.Stamp(queue_)) {
    // Held alone, appenders that take our locks wait until the new file stands.
    held = env_.HoldFile(queue_);
    if (!held || !held->ReadAll(&present)) return false;
    // An unfinished last line (a writer without our locks at work) stays in the
    // displaced file, where the late-append check finds it whole.
    present.resize(CompleteLinesLength(present));
  }
  std::string content;
  content.reserve(front.size() + present.size() + back.size());
  content.append(front).append(present).append(back);
  JournalLanding landing;
  landing.number = number;
  landing.marks = std::move(marks);
  if (held) landing.marks[StagedSide(number)] = static_cast<std::int64_t>(present.size());
  if (!StageFile(staged, content, &landing.staged)) return false;
  if (!WriteJournal(LandLine(landing))) {
    DeleteWithPause(env_, staged);
    return false;
  }
  record_.landings.push_back(std::move(landing));
  // The commit point (see queue_removal.h).
  const bool landed = held ? held->ReplaceWith(staged, /*keep_old=*/true) : env_.Rename(staged, queue_);
  if (landed) return true;
  held.reset();
  if (WriteJournal(AbortLine(number))) {
    record_.landings.back().aborted = true;
    DeleteWithPause(env_, staged);
  }
  return false;
}

bool QueueRemoval::StageFile(const std::string& path, std::string_view content,
                             platform::FileStamp* id) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::unique_ptr<platform::WritableFile> file = env_.CreateFile(path);
    if (!file) continue;
    new_handle_ = file->Handle();
    bool written = (content.empty() || file->Write(content)) && file->Sync();
    written = file->Close() && written;
    file.reset();
    std::optional<platform::FileStamp> stamp = env_.Stamp(path);
    if (written && stamp && stamp->size == static_cast<std::int64_t>(content.size())) {
      *id = *stamp;
      return true;
    }
  }
  DeleteWithPause(env_, path);
  return false;
}

// A side file that grew past its mark holds what a writer that had it open appended
// late. Only once nobody has it open are those bytes whole entries; they then land
// behind the queue's entries.
bool QueueRemoval::LandLateAppends(SideMarks* marks) {
  std::string late;
  SideMarks next = *marks;
  for (const auto& [side, mark] : *marks) {
    const std::string path = SidePath(side);
    std::optional<platform::FileStamp> stamp = env_.Stamp(path);
    if (!stamp || stamp->size <= mark || env_.InUse(path).value_or(false)) continue;
    std::string text;
    std::unique_ptr<platform::ReadableFile> file = env_.OpenRead(path);
    if (!file || !file->ReadRest(&text) || static_cast<std::int64_t>(text.size()) <= mark) continue;
    late += CloseEveryLine(std::string_view(text).substr(static_cast<std::size_t>(mark)));
    next[side] = static_cast<std::int64_t>(text.size());
  }
  if (late.empty()) return true;
  if (!Land("", late, std::move(next))) return false;
  *marks = record_.LastLanding()->marks;
  return true;
}

void QueueRemoval::DeleteSettledSides(const SideMarks& marks) {
  for (const auto& [side, mark] : marks) {
    const std::string path = SidePath(side);
    std::optional<platform::FileStamp> stamp = env_.Stamp(path);
    if (!stamp || stamp->size != mark || env_.InUse(path).value_or(false)) continue;
    DeleteWithPause(env_, path);
  }
}

void QueueRemoval::DeleteJournal() {
  journal_.reset();
  DeleteWithPause(env_, stem_ + std::string(kJournalSuffix));
}

}  // namespace ravlen::File
