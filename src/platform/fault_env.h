// Test doubles over Env: a fixed clock, a scripted random generator, and file
// operations that fail on demand (the way LevelDB's fault-injection tests work).
// Only tests and benchmarks link this.
#pragma once

#include <array>
#include <deque>
#include <string>

#include "platform/env.h"

namespace ravlen::platform {

// The file steps that FaultEnv can make fail.
enum class FileOp {
  kListedName,  // lookup of a file (exists / listed name)
  kCreate,      // CreateFile
  kAppendOpen,  // AppendFile
  kOpenRead,    // OpenRead
  kWrite,       // WritableFile::Write (writes nothing of that call)
  kClose,       // WritableFile::Close (nothing written on that handle reaches the file)
  kRead,        // ReadableFile::ReadLine / ReadField / ReadRest (ends the file early)
  kDelete,      // DeleteFile
  kRename,      // Rename
  kReplace,     // Replace
  kList,        // ListFolder
  kHold,        // HoldFile
  kSync,        // WritableFile::Sync (nothing written on that handle since the last
                // Sync reaches the file)
  kMakeFolders, // MakeFolders (makes nothing)
  kWatch,       // FolderWatch::Watch (the watch is given up; the host folder is the path)
  kCount
};
const char* FileOpName(FileOp op);

// Files opened through a FaultEnv are wrapped:
// - A WritableFile holds everything written on it and hands it to the real file at
//   Close. A failing Write adds nothing of its data and returns false, and so does
//   every later Write (as a real file after a full disk); Close then writes what was
//   taken before the failure and reports false. A failing Close writes nothing of
//   what the handle took and returns false, leaving the file as the open left it
//   (emptied by CreateFile, unchanged by AppendFile). So until Close, readers see
//   none of the handle's data.
// - A ReadableFile ends early at a failing read: that call and every later one
//   return false.
// Rename and Replace count as one call whose path is "from|to" for the path filter;
// HeldFile::ReplaceWith counts as a Replace, its ReadAll as a Read.
class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env* target);

  // Makes the n-th call (counted from 1, from now on) of `op` fail, once; 0 clears it.
  // Only calls that pass the path filter count.
  void FailNth(FileOp op, int n);
  // Makes every call of `op` fail until cleared.
  void FailAlways(FileOp op, bool on);
  // Only calls whose path contains `fragment` (case-insensitive) count and fail;
  // empty (the default) matches every path.
  void SetPathFilter(const std::string& fragment);
  // Calls of `op` seen since construction or ResetCounts().
  int Count(FileOp op) const;
  void ResetCounts();
  // Clears every fault.
  void ClearFaults();
  // A crash of the program: from the (steps + 1)-th file step on (any FileOp, any
  // path) every step fails, so the files stay as the first `steps` steps left them;
  // InUse cannot tell. Negative: no crash (the default). ClearFaults ends it.
  void CrashAfter(int steps);
  // File steps (any FileOp, any path) taken since construction or ResetCounts().
  int Steps() const { return steps_; }

  // Fixed clock: Now() gives `time` from now on.
  void SetTime(const LocalTime& time);
  // Moves the monotonic clock (MonotonicMs) forward by `ms` from now on, as if that
  // long had passed.
  void AdvanceMonotonic(std::int64_t ms) { monotonic_offset_ms_ += ms; }
  // Random numbers: Random() gives these values in order, then falls back to the
  // target's generator. Reseed() is recorded and forwarded.
  void QueueRandom(std::deque<double> values);
  int ReseedCount() const { return reseeds_; }
  double LastSeed() const { return last_seed_; }

  std::optional<std::string> ListedName(const std::string& p) override;
  std::unique_ptr<WritableFile> CreateFile(const std::string& p) override;
  std::unique_ptr<WritableFile> AppendFile(const std::string& p) override;
  std::unique_ptr<ReadableFile> OpenRead(const std::string& p) override;
  bool DeleteFile(const std::string& p) override;
  bool Rename(const std::string& f, const std::string& t) override;
  bool Replace(const std::string& f, const std::string& t, const FileStamp* e) override;
  bool ListFolder(const std::string& f, const std::string& pat,
                  std::vector<std::string>* n) override;
  std::unique_ptr<HeldFile> HoldFile(const std::string& p) override;
  // Counts as an OpenRead.
  bool ReadSmallFile(const std::string& p, std::size_t m, std::string* b) override;
  // The own-file opens count as CreateFile (CreateNewFile), AppendFile (AppendOwnFile)
  // and OpenRead (OpenOwnRead, ReadOwnSmallFile); InspectOwn, as Stamp, is not counted.
  std::unique_ptr<ReadableFile> OpenOwnRead(const std::string& p) override;
  std::unique_ptr<WritableFile> AppendOwnFile(const std::string& p) override;
  using Env::CreateNewFile;
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& p, NewFileAccess a) override;
  // Made through the calls above (a ListFolder, then a CreateNewFile for each).
  std::vector<std::string> CreateNewFiles(const std::string& f, const std::vector<NewFileText>& n,
                                          NewFileAccess a) override {
    return Env::CreateNewFiles(f, n, a);
  }
  bool ReadOwnSmallFile(const std::string& p, std::size_t m, std::string* b) override;
  // Count as DeleteFile and Replace.
  bool DeleteOwnFile(const std::string& p) override;
  bool ReplaceOwnFile(const std::string& f, const std::string& t) override;
  std::optional<bool> InUse(const std::string& p) override;
  // As InUse after a crash; OpenReadOf counts as an OpenRead.
  std::optional<bool> WrittenTo(const std::string& p) override;
  std::unique_ptr<ReadableFile> OpenReadOf(const std::string& p, const FileStamp& i) override;
  std::optional<bool> OwnFileInUse(const std::string& p) override;
  LocalTime Now() override;
  double Random() override;
  void Reseed(double s) override;
  std::int64_t MonotonicMs() override;
  std::unique_ptr<FolderWatch> NewFolderWatch() override;
  bool MakeFolders(const std::string& f) override;

  // Used by the wrapped files: counts one call of `op` on `path`, true when it fails.
  bool ShouldFail(FileOp op, const std::string& path);

 private:
  std::array<int, static_cast<int>(FileOp::kCount)> counts_{};
  std::array<int, static_cast<int>(FileOp::kCount)> fail_nth_{};
  std::array<bool, static_cast<int>(FileOp::kCount)> fail_always_{};
  std::string path_filter_;
  int crash_after_ = -1;
  int steps_ = 0;
  std::optional<LocalTime> time_;
  std::int64_t monotonic_offset_ms_ = 0;
  std::deque<double> randoms_;
  int reseeds_ = 0;
  double last_seed_ = 0;
};

// A fresh drive folder for one test: sets RAVLEN_DRIVES to a new temporary folder
// for the life of the object and removes the folder afterwards.
class TempDrives {
 public:
  TempDrives();
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;
  // The host folder that holds the drive folders (c, d, ...).
  const std::string& root() const { return root_; }
  // The host path of a Windows path on these drives, e.g. Host("C:\\a") == root()+"/c/a".
  std::string Host(const std::string& windows_path) const;

  // Test fixtures' direct access to the files on these drives, past the Env under
  // test. WriteFile creates the missing folders; ReadFile gives "" for a missing file.
  void WriteFile(const std::string& windows_path, const std::string& content) const;
  std::string ReadFile(const std::string& windows_path) const;
  bool Exists(const std::string& windows_path) const;
  void MakeFolder(const std::string& windows_path) const;

 private:
  std::string root_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace ravlen::platform
