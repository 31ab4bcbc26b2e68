/*
 * FaultEnv wraps a target Env, and each file or watch it opens is wrapped too. Every wrapper holds
 * a raw FaultEnv pointer and asks ShouldFail before a counted step; if the step is refused, the
 * target is not called. ShouldFail is the one place that decides: it advances the shared step
 * count, applies any crash point, then the path filter, then the per-operation count with its
 * FailNth target and FailAlways flag. Because each wrapped file calls back into the env on every
 * step, the FaultEnv must outlive every file it hands out. The clock, random and monotonic
 * overrides are separate and only shadow the target's values.
 */
#include "platform/fault_env.h"

#include <cctype>

#include "platform/line_ends.h"

namespace ravlen::platform {
namespace {

// Turns an operation into its slot in the per-operation arrays; FileOp::kCount is their size.
constexpr int Index(FileOp op) { return static_cast<int>(op); }

// Finds the fragment by trying each start position in turn, comparing lowercased bytes. For
// example, "Log" is found in "C:\\Data\\LOG.txt" at position 8.
bool ContainsIgnoreCase(const std::string& text, const std::string& fragment) {
  // The char goes through unsigned char before std::tolower, because passing it a negative char is
  // undefined.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  if (fragment.size() > text.size()) return false;
  for (size_t i = 0; i + fragment.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < fragment.size() && lower(text[i + j]) == lower(fragment[j])) ++j;
    if (j == fragment.size()) return true;
  }
  return false;
}

// Holds what the caller writes and hands it to the real file only at Close, so a
// failing Close leaves the file as the open left it: data "never reached the disk".
class FaultWritableFile final : public WritableFile {
 public:
  FaultWritableFile(FaultEnv* env, std::string path, std::unique_ptr<WritableFile> target)
      : env_(env), path_(std::move(path)), target_(std::move(target)) {}
  // Close runs here if the caller never closed, so buffered data still reaches the file. That
  // Close counts as a kClose step, so it can use up a FailNth target or meet a crash point.
  ~FaultWritableFile() override { Close(); }

  int Handle() const override { return target_->Handle(); }

  bool Write(std::string_view data) override {
    // ok_ stays false after the first failure, so every later Write, Flush and Sync returns false.
    // Data taken before the failure stays in pending_ for Close.
    if (closed_ || !ok_) return false;
    if (env_->ShouldFail(FileOp::kWrite, path_)) {
      ok_ = false;
      return false;
    }
    pending_.append(data);
    return ok_;
  }

  // The handle's own state is checked first, so a failed or closed handle never reports the hold
  // as alone.
  bool HoldAlone() override { return !closed_ && ok_ && target_->HoldAlone(); }

  void ReleaseHandle() override { target_->ReleaseHandle(); }

  // Not a step of its own: what the Writes took reaches the file, as a kill would
  // find it.
  bool Flush() override {
    if (closed_ || !ok_) return false;
    // Flush asks ShouldFail nothing, so it is never a counted step. Only a failing target write
    // marks the handle as failed.
    if (!pending_.empty() && !target_->Write(pending_)) ok_ = false;
    pending_.clear();
    return target_->Flush() && ok_;
  }

  bool Sync() override {
    if (closed_ || !ok_) return false;
    // A refused Sync drops everything buffered since the last Flush or Sync, so that data never
    // reaches the file.
    if (env_->ShouldFail(FileOp::kSync, path_)) {
      pending_.clear();
      ok_ = false;
      return false;
    }
    if (!pending_.empty() && !target_->Write(pending_)) ok_ = false;
    pending_.clear();
    return target_->Sync() && ok_;
  }

  bool AtLineStart() override {
    // Data still in pending_ has not reached the target, so the answer comes from its last bytes
    // instead.
    return pending_.empty() ? target_->AtLineStart() : EndsAtLineStart(pending_);
  }

  bool Close() override {
    // A second Close returns the first result without counting another step.
    if (closed_) return ok_;
    closed_ = true;
    // Even a refused Close goes on to close the target, so the real handle is released. Only the
    // buffered data is lost.
    if (env_->ShouldFail(FileOp::kClose, path_)) {
      pending_.clear();
      ok_ = false;
    }
    if (!pending_.empty() && !target_->Write(pending_)) ok_ = false;
    if (!target_->Close()) ok_ = false;
    return ok_;
  }

 private:
  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<WritableFile> target_;
  std::string pending_;
  // Sticky failure flag, shared by Write, Flush, Sync and Close.
  bool ok_ = true;
  bool closed_ = false;
};

// A failing read ends the file: that call and every later one give false.
class FaultReadableFile final : public ReadableFile {
 public:
  FaultReadableFile(FaultEnv* env, std::string path, std::unique_ptr<ReadableFile> target)
      : env_(env), path_(std::move(path)), target_(std::move(target)) {}

  int Handle() const override { return target_->Handle(); }
  // Each read method counts one kRead step before it forwards the call.
  bool ReadLine(std::string* line) override { return Allowed() && target_->ReadLine(line); }
  bool ReadLineUpTo(std::string* line, std::size_t max_bytes) override {
    return Allowed() && target_->ReadLineUpTo(line, max_bytes);
  }
  bool ReadField(std::string* field) override { return Allowed() && target_->ReadField(field); }
  bool ReadRest(std::string* text) override { return Allowed() && target_->ReadRest(text); }
  bool ReadSome(std::string* text, std::size_t max_bytes) override {
    return Allowed() && target_->ReadSome(text, max_bytes);
  }

 private:
  bool Allowed() {
    // Once ended_ is set, the check short-circuits, so later reads are no longer counted as steps.
    if (ended_ || env_->ShouldFail(FileOp::kRead, path_)) ended_ = true;
    return !ended_;
  }

  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<ReadableFile> target_;
  bool ended_ = false;
};

// A failing read reads nothing; a failing ReplaceWith changes nothing and ends the
// hold.
class FaultHeldFile final : public HeldFile {
 public:
  FaultHeldFile(FaultEnv* env, std::string path, std::unique_ptr<HeldFile> target)
      : env_(env), path_(std::move(path)), target_(std::move(target)) {}

  int Handle() const override { return target_->Handle(); }
  bool ReadFrom(std::int64_t offset, std::string* text, std::size_t limit) override {
    // Unlike FaultReadableFile, a refused read here does not stop later reads.
    if (env_->ShouldFail(FileOp::kRead, path_)) {
      text->clear();
      return false;
    }
    return target_->ReadFrom(offset, text, limit);
  }
  bool ReplaceWith(const std::string& from, bool keep_old) override {
    // The step is keyed as "from|path", as Rename and Replace are, so a path filter can match
    // either name.
    if (env_->ShouldFail(FileOp::kReplace, from + "|" + path_)) {
      target_.reset();
      return false;
    }
    return target_->ReplaceWith(from, keep_old);
  }
  std::optional<bool> OpenElsewhere() override { return target_->OpenElsewhere(); }

 private:
  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<HeldFile> target_;
};

// A failing Watch gives up the watch it held, as when the folder cannot be watched.
class FaultFolderWatch final : public FolderWatch {
 public:
  FaultFolderWatch(FaultEnv* env, std::unique_ptr<FolderWatch> target)
      : env_(env), target_(std::move(target)) {}

  bool Watch(const std::string& host_folder) override {
    if (env_->ShouldFail(FileOp::kWatch, host_folder)) {
      target_->Watch("");
      return false;
    }
    return target_->Watch(host_folder);
  }
  const std::string& folder() const override { return target_->folder(); }
  int fd() const override { return target_->fd(); }
  bool Drain() override { return target_->Drain(); }

 private:
  FaultEnv* env_;
  std::unique_ptr<FolderWatch> target_;
};

// An open that the switch for `op` may refuse; a file that opens is wrapped so that its
// own steps can fail too.
template <typename Wrapper, typename Open>
auto OpenUnlessFailing(FaultEnv* env, FileOp op, const std::string& path, Open open)
    -> decltype(open()) {
  // The step is counted before the open. A refused open never reaches the target, so no file is
  // created, emptied or held.
  if (env->ShouldFail(op, path)) return nullptr;
  auto file = open();
  if (!file) return nullptr;
  // The wrapper gets the env and path so that each later step on the file is checked against the
  // same filter and counts.
  return std::make_unique<Wrapper>(env, path, std::move(file));
}

}  // namespace

// kCount, and any value outside the enumerators, gives "?".
const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::kListedName: return "ListedName";
    case FileOp::kCreate: return "Create";
    case FileOp::kAppendOpen: return "AppendOpen";
    case FileOp::kOpenRead: return "OpenRead";
    case FileOp::kWrite: return "Write";
    case FileOp::kClose: return "Close";
    case FileOp::kRead: return "Read";
    case FileOp::kDelete: return "Delete";
    case FileOp::kRename: return "Rename";
    case FileOp::kReplace: return "Replace";
    case FileOp::kList: return "List";
    case FileOp::kHold: return "Hold";
    case FileOp::kSync: return "Sync";
    case FileOp::kMakeFolders: return "MakeFolders";
    case FileOp::kWatch: return "Watch";
    case FileOp::kCount: break;
  }
  return "?";
}

FaultEnv::FaultEnv(Env* target) : EnvWrapper(target) {}

// The target is stored as an absolute count. For example, if three writes were counted,
// FailNth(kWrite, 2) sets it to 5: the next write passes and the one after fails. Any n of 0 or
// below clears the target.
void FaultEnv::FailNth(FileOp op, int n) {
  fail_nth_[Index(op)] = n > 0 ? counts_[Index(op)] + n : 0;
}

void FaultEnv::FailAlways(FileOp op, bool on) { fail_always_[Index(op)] = on; }

void FaultEnv::SetPathFilter(const std::string& fragment) { path_filter_ = fragment; }

int FaultEnv::Count(FileOp op) const { return counts_[Index(op)]; }

void FaultEnv::ResetCounts() {
  // Pending faults are rebased rather than dropped. With crash_after_ 10 and steps_ 4, the crash
  // point becomes 6 and steps_ becomes 0, so the crash still comes 6 steps later.
  if (crash_after_ >= 0) crash_after_ -= steps_;
  steps_ = 0;
  // Pending FailNth targets keep their distance from the present count.
  for (int i = 0; i < Index(FileOp::kCount); ++i) {
    if (fail_nth_[i] != 0) fail_nth_[i] -= counts_[i];
    counts_[i] = 0;
  }
}

// The point is relative to the present step count. With steps_ at 7, CrashAfter(2) stores 9: steps
// 8 and 9 pass, and every step from the 10th on fails.
void FaultEnv::CrashAfter(int steps) { crash_after_ = steps < 0 ? -1 : steps_ + steps; }

void FaultEnv::ClearFaults() {
  crash_after_ = -1;
  fail_nth_.fill(0);
  fail_always_.fill(false);
  path_filter_.clear();
}

bool FaultEnv::ShouldFail(FileOp op, const std::string& path) {
  // steps_ grows on every call, even one the path filter leaves out, so a crash point counts all
  // steps on all paths.
  ++steps_;
  // The crash check comes before the filter, so after the crash point every path fails.
  if (crash_after_ >= 0 && steps_ > crash_after_) return true;
  if (!path_filter_.empty() && !ContainsIgnoreCase(path, path_filter_)) return false;
  int& count = counts_[Index(op)];
  ++count;
  // A target of 0 means no target. The count is at least 1 here, so 0 never matches. A matching
  // target fires once and is then cleared.
  if (fail_nth_[Index(op)] == count) {
    fail_nth_[Index(op)] = 0;
    return true;
  }
  return fail_always_[Index(op)];
}

std::optional<std::string> FaultEnv::ListedName(const std::string& p) {
  if (ShouldFail(FileOp::kListedName, p)) return std::nullopt;
  return EnvWrapper::ListedName(p);
}

std::unique_ptr<WritableFile> FaultEnv::CreateFile(const std::string& p) {
  return OpenUnlessFailing<FaultWritableFile>(this, FileOp::kCreate, p,
                                                    [&] { return EnvWrapper::CreateFile(p); });
}

std::unique_ptr<WritableFile> FaultEnv::AppendFile(const std::string& p) {
  return OpenUnlessFailing<FaultWritableFile>(this, FileOp::kAppendOpen, p,
                                                    [&] { return EnvWrapper::AppendFile(p); });
}

std::unique_ptr<ReadableFile> FaultEnv::OpenRead(const std::string& p) {
  return OpenUnlessFailing<FaultReadableFile>(this, FileOp::kOpenRead, p,
                                                    [&] { return EnvWrapper::OpenRead(p); });
}

bool FaultEnv::DeleteFile(const std::string& p) {
  return !ShouldFail(FileOp::kDelete, p) && EnvWrapper::DeleteFile(p);
}

bool FaultEnv::Rename(const std::string& f, const std::string& t) {
  // Both names are joined with "|" into one path for the filter, and the call counts as a single
  // step.
  return !ShouldFail(FileOp::kRename, f + "|" + t) && EnvWrapper::Rename(f, t);
}

bool FaultEnv::Replace(const std::string& f, const std::string& t, const FileStamp* e) {
  return !ShouldFail(FileOp::kReplace, f + "|" + t) && EnvWrapper::Replace(f, t, e);
}

bool FaultEnv::ListFolder(const std::string& f, const std::string& pat, std::vector<std::string>* n) {
  if (ShouldFail(FileOp::kList, f)) {
    // The output list is emptied on a refused call, so the caller never sees names left from an
    // earlier listing.
    n->clear();
    return false;
  }
  return EnvWrapper::ListFolder(f, pat, n);
}

std::unique_ptr<HeldFile> FaultEnv::HoldFile(const std::string& p) {
  return OpenUnlessFailing<FaultHeldFile>(this, FileOp::kHold, p,
                                                    [&] { return EnvWrapper::HoldFile(p); });
}

bool FaultEnv::ReadSmallFile(const std::string& p, std::size_t m, std::string* b) {
  if (ShouldFail(FileOp::kOpenRead, p)) {
    // A refused read leaves the buffer empty, as a file that could not be opened would.
    b->clear();
    return false;
  }
  return EnvWrapper::ReadSmallFile(p, m, b);
}

std::unique_ptr<ReadableFile> FaultEnv::OpenOwnRead(const std::string& p) {
  return OpenUnlessFailing<FaultReadableFile>(this, FileOp::kOpenRead, p,
                                                    [&] { return EnvWrapper::OpenOwnRead(p); });
}

std::unique_ptr<WritableFile> FaultEnv::AppendOwnFile(const std::string& p) {
  return OpenUnlessFailing<FaultWritableFile>(this, FileOp::kAppendOpen, p,
                                                    [&] { return EnvWrapper::AppendOwnFile(p); });
}

std::unique_ptr<WritableFile> FaultEnv::CreateNewFile(const std::string& p, NewFileAccess a) {
  return OpenUnlessFailing<FaultWritableFile>(this, FileOp::kCreate, p,
                                                    [&] { return EnvWrapper::CreateNewFile(p, a); });
}

bool FaultEnv::ReadOwnSmallFile(const std::string& p, std::size_t m, std::string* b) {
  if (ShouldFail(FileOp::kOpenRead, p)) {
    b->clear();
    return false;
  }
  return EnvWrapper::ReadOwnSmallFile(p, m, b);
}

std::optional<bool> FaultEnv::InUse(const std::string& p) {
  // This is not a counted step. The check uses >=, so once the last allowed step is taken the
  // answer is unknown. For example, with crash_after_ 3 and steps_ 3, this gives nullopt.
  if (crash_after_ >= 0 && steps_ >= crash_after_) return std::nullopt;
  return EnvWrapper::InUse(p);
}

std::optional<bool> FaultEnv::WrittenTo(const std::string& p) {
  if (crash_after_ >= 0 && steps_ >= crash_after_) return std::nullopt;
  return EnvWrapper::WrittenTo(p);
}

std::unique_ptr<ReadableFile> FaultEnv::OpenReadOf(const std::string& p, const FileStamp& i) {
  return OpenUnlessFailing<FaultReadableFile>(this, FileOp::kOpenRead, p,
                                                    [&] { return EnvWrapper::OpenReadOf(p, i); });
}

bool FaultEnv::DeleteOwnFile(const std::string& p) {
  return !ShouldFail(FileOp::kDelete, p) && EnvWrapper::DeleteOwnFile(p);
}

bool FaultEnv::ReplaceOwnFile(const std::string& f, const std::string& t) {
  return !ShouldFail(FileOp::kReplace, f + "|" + t) && EnvWrapper::ReplaceOwnFile(f, t);
}

std::optional<bool> FaultEnv::OwnFileInUse(const std::string& p) {
  if (crash_after_ >= 0 && steps_ >= crash_after_) return std::nullopt;
  return EnvWrapper::OwnFileInUse(p);
}

void FaultEnv::SetTime(const LocalTime& time) { time_ = time; }

// With no fixed time set, the target's clock is used.
LocalTime FaultEnv::Now() { return time_ ? *time_ : EnvWrapper::Now(); }

void FaultEnv::QueueRandom(std::deque<double> values) {
  // Values are appended, so repeated calls extend the queue in order instead of replacing it.
  for (double v : values) randoms_.push_back(v);
}

double FaultEnv::Random() {
  // Once the queue is used up, numbers come from the target's generator again.
  if (randoms_.empty()) return EnvWrapper::Random();
  double value = randoms_.front();
  randoms_.pop_front();
  return value;
}

// The offset grows with each AdvanceMonotonic call and is added to every reading, so time never
// runs backwards.
std::int64_t FaultEnv::MonotonicMs() { return EnvWrapper::MonotonicMs() + monotonic_offset_ms_; }

std::unique_ptr<FolderWatch> FaultEnv::NewFolderWatch() {
  // Every watch is wrapped, so Watch can be refused by a kWatch fault on the folder path.
  return std::make_unique<FaultFolderWatch>(this, EnvWrapper::NewFolderWatch());
}

bool FaultEnv::MakeFolders(const std::string& f) {
  return !ShouldFail(FileOp::kMakeFolders, f) && EnvWrapper::MakeFolders(f);
}

void FaultEnv::Reseed(double s) {
  // The count and last seed are recorded before forwarding, so tests can check reseeding even when
  // the target ignores it.
  ++reseeds_;
  last_seed_ = s;
  EnvWrapper::Reseed(s);
}

}  // namespace ravlen::platform
