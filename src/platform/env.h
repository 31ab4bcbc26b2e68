// The stand-in for Windows: every touch of the outside world goes through Env.
//
// All paths given to Env are Windows path texts ("C:\FileLoc", "Ravlen.interface.POF",
// "\STATUS"); Env maps them onto the drive folder (see drive_map.h). Names compare
// without regard to letter case, as on Windows.
//
// The program holds one current Env (Current()); tests install their own with
// ScopedEnv, usually an EnvWrapper that overrides only what the test needs
// (fault_env.h).
//
// Sharing, as Windows does it: every file opened through Env (read, create, append)
// holds a shared lock (flock LOCK_SH) while open. Rename, DeleteFile and Replace with
// a stamp refuse a file that any other open file holds, also one of this process:
// close files before renaming or deleting them. Opening by path makes sure, once
// the lock is held, that the path still names the opened file, and opens again
// otherwise; so a writer that opened a file just as another process renamed or
// replaced it writes to the file now at the path, never to the one taken away.
// Writers share a file by appending: every write goes to the file's end (O_APPEND).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/waiting.h"

namespace ravlen::platform {

// A file opened for reading. Holds a handle number while open (handles.h).
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The handle number the file was opened on.
  virtual int Handle() const = 0;
  // Reads the next line into *line, without its line end. A line ends at CR LF or a
  // lone CR; a lone LF belongs to the line. A line end at the very end of the file
  // opens no further line. Returns false at the end of the file (or on a read error).
  virtual bool ReadLine(std::string* line) = 0;
  // As ReadLine, taking at most `max_bytes` (at least 1) of the line: the rest of a
  // longer line is left for the next read, so a line of any length costs no more memory.
  virtual bool ReadLineUpTo(std::string* line, std::size_t max_bytes) = 0;
  // Reads the next field of a point-list file: a field ends at a comma or at a line
  // end (as ReadLine). Blanks and quotes are part of the field. An empty line or two
  // commas in a row give an empty field; a comma always opens a further field (so
  // "a," at the end of the file gives "a" and ""), while a line end at the very end
  // opens none. Returns false at the end of the file (or on a read error).
  virtual bool ReadField(std::string* field) = 0;
  // Reads everything from the current position to the end (empty at the end).
  // False only on a read error.
  virtual bool ReadRest(std::string* text) = 0;
  // Reads the next bytes, at most `max_bytes` (at least 1) of them, into *text: empty at
  // the end. For reading a long file piece by piece. False only on a read error.
  virtual bool ReadSome(std::string* text, std::size_t max_bytes) = 0;
};

// A file opened for writing (created, truncated or appended to).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual int Handle() const = 0;
  // Writes the bytes as they are (no line end is added). False when not all were
  // written; the file may hold the data in memory until Close (so pieces of one entry
  // reach the file together), in which case only Close can tell. After a failure,
  // and after Close, every Write gives false.
  virtual bool Write(std::string_view data) = 0;
  // Whether text written now would begin a line of its own: the file, as it stands
  // together with what was written through this object, is empty or ends with a line
  // end (a CR, or CR LF). Appenders ask it so that a new line never runs on into a
  // last line that another program left without its line end.
  virtual bool AtLineStart() = 0;
  // Waits (within the wait limit, see ScopedWaitLimit) until no other open file holds
  // this file, then keeps every other open of it waiting until Close. False when that
  // could not be had, or when the path no longer names this file. A writer of many
  // lines at once holds the file alone, so that other appenders never see its write
  // half done (AtLineStart).
  virtual bool HoldAlone() = 0;
  // Hands everything written so far to the file, so that it survives a crash of the
  // program (not of the machine). False when not all of it got there.
  virtual bool Flush() = 0;
  // Hands everything written so far to the file and forces it to the disk, so that it
  // survives a crash of the program or of the machine. False when not all of it got
  // there.
  virtual bool Sync() = 0;
  // Frees the file's handle number while it stays open: for files of the program's own
  // bookkeeping, which the trace lines never print.
  virtual void ReleaseHandle() = 0;
  // Flushes and closes; false when the data did not all reach the file (a failed
  // Write, a short write, a full disk, an error from close). Also done by the
  // destructor, whose result is then lost. Frees the handle number.
  virtual bool Close() = 0;
};

// A file held alone: opened with an exclusive lock, so that every other open of it
// through Env waits until the hold ends (the object's end, or ReplaceWith). Programs
// that take no locks are not held back.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  virtual int Handle() const = 0;
  // The whole file from its start. False on a read error.
  virtual bool ReadAll(std::string* text) { return ReadFrom(0, text); }
  // The file from byte `offset` on (empty when it is no longer), at most `limit` bytes
  // of it. False on a read error.
  virtual bool ReadFrom(std::int64_t offset, std::string* text,
                        std::size_t limit = std::numeric_limits<std::size_t>::max()) = 0;
  // Puts the file `from` at the held file's path in one step, while the hold lasts,
  // and ends the hold. With `keep_old`, the held file goes to `from`'s name instead of
  // being removed (the two change places), so that what a writer that still has it
  // open writes there can be read later; where the two files lie on different file
  // systems the held file is removed all the same (`from` then no longer exists).
  // False, with nothing changed, when it cannot be done (`from` is held open
  // elsewhere or missing, the path no longer names the held file).
  virtual bool ReplaceWith(const std::string& from, bool keep_old) = 0;
  // Whether any open file but this one refers to the held file (a program that takes no
  // locks may still write to it); nothing when the system cannot tell.
  virtual std::optional<bool> OpenElsewhere() = 0;
};

// Identity and state of a file, to tell whether another program changed it.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// What stands at a path in a folder that other programs write to, seen without
// following a symbolic link: nothing, a regular file of the user the program runs as
// with no other name (an own file), or anything else (a link, a folder, a pipe,
// another user's file, a file with a second name: a hard link).
enum class OwnFile { kMissing, kOwn, kForeign };

// What stood at a name that Env::FreeOwnName cleared for an own file.
enum class NameHolder {
  kNothing,
  kOwnFile,    // left as it is, for the caller to replace or keep
  kLink,       // a symbolic link, a pipe or a socket: holds no data, so the name is removed
  kFolder,     // moved aside, with all it holds
  kOtherFile,  // a file that is no own file (another user's, one with a second name, a
               // device): moved aside
};
struct FreedName {
  NameHolder found = NameHolder::kNothing;
  bool freed = true;  // the name bears nothing now, or an own file
  std::string aside;  // where a folder or a file went: the path with a suffix
};

// Who may open a file that CreateNewFile makes.
enum class NewFileAccess {
  kOwnerOnly,  // this user alone: the program's own bookkeeping
  kShared,     // whoever may open a file that CreateFile makes (0666 less the umask):
               // a file that becomes one which other programs use, such as a queue file
};

// Local date and time of day.
struct LocalTime {
  int year = 2000, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int millisecond = 0;
  double SecondsSinceMidnight() const {
    return hour * 3600.0 + minute * 60.0 + second + millisecond / 1000.0;
  }
};

class Env {
 public:
  virtual ~Env() = default;

  // --- Files. A missing folder, a refused open and the like give false / nullptr.

  // The file's name as its folder lists it (letter case as stored), when a file (not
  // a folder) exists at the path.
  virtual std::optional<std::string> ListedName(const std::string& path) = 0;
  bool FileExists(const std::string& path) { return ListedName(path).has_value(); }
  // Length in bytes; 0 for a missing file.
  virtual std::int64_t FileLength(const std::string& path) = 0;
  virtual std::optional<FileStamp> Stamp(const std::string& path) = 0;
  // When the file at the path was made, in nanoseconds, where the file system keeps
  // it; 0 when it does not or there is no file. With device and inode it tells a file
  // from a later one that got the inode of a deleted one. A link is not followed.
  virtual std::int64_t BirthNs(const std::string& path) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  // Creates the file, or empties it when it exists. The drive's folder and the
  // drive letter's folder are created as needed; other folders are not.
  virtual std::unique_ptr<WritableFile> CreateFile(const std::string& path) = 0;
  // Opens for appending, creating the file when it is missing.
  virtual std::unique_ptr<WritableFile> AppendFile(const std::string& path) = 0;
  virtual std::unique_ptr<ReadableFile> OpenRead(const std::string& path) = 0;
  // Renames or moves a file, also into another folder or onto another drive (rename,
  // else copy then delete; the source is never removed before the copy is complete
  // and closed, and a partial copy is removed). Fails when a file exists at `to`
  // (letter case aside: a change of case only is allowed), or when an open file holds
  // `from`, as on Windows. The target's name keeps the case it was given.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Moves `from` onto `to`, replacing `to` in one step (no moment without a file at
  // `to`), also across drives; `to` may be missing when `expected` is null. With
  // `expected` given, only when `to` still has that stamp and no open file holds it
  // (checked under an exclusive lock); otherwise nothing changes. Fails too when an
  // open file holds `from`. An existing `to` keeps the name its folder lists.
  virtual bool Replace(const std::string& from, const std::string& to,
                       const FileStamp* expected) = 0;
  // Reads a whole file into memory: opened once and without blocking (a pipe or a
  // device at the path is refused rather than waited on), checked to be a regular file
  // on what was opened, and read only when it holds at most `max_bytes`. False (and
  // *bytes empty) otherwise, or when a read would block or fails.
  virtual bool ReadSmallFile(const std::string& path, std::size_t max_bytes, std::string* bytes) = 0;
  // Opens the existing file and holds it alone (see HeldFile), waiting within the wait
  // limit for other open files to close. nullptr when it is missing, no regular file,
  // or could not be had in time.
  virtual std::unique_ptr<HeldFile> HoldFile(const std::string& path) = 0;
  // --- Own files, for folders that other programs write to (the temp folder). None
  // of these follows a symbolic link at the path's last part, and each takes only an
  // own file (see OwnFile): a planted link never leads them to a file elsewhere.

  // What stands at the path; *stamp is filled for an own file.
  virtual OwnFile InspectOwn(const std::string& path, FileStamp* stamp) = 0;
  // OpenRead of an own file.
  virtual std::unique_ptr<ReadableFile> OpenOwnRead(const std::string& path) = 0;
  // AppendFile of an own file that exists; never creates one.
  virtual std::unique_ptr<WritableFile> AppendOwnFile(const std::string& path) = 0;
  // Creates a new file (never through a link); nullptr when anything (a file, a link)
  // bears the name already. `access` says who may open it (NewFileAccess); without it,
  // this user alone.
  virtual std::unique_ptr<WritableFile> CreateNewFile(const std::string& path,
                                                      NewFileAccess access) = 0;
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) {
    return CreateNewFile(path, NewFileAccess::kOwnerOnly);
  }
  // A name and the text its new file holds (CreateNewFiles).
  struct NewFileText {
    std::string name;
    std::string text;
  };
  // Makes a new file (as CreateNewFile with `access`) in `folder` for each name that
  // nothing there bears yet, in any letter case, writes its text and closes it; a name
  // that is not one plain part of a path is left out. The folder is looked up and
  // listed once for them all (a CreateNewFile lists it for each name, since a new name
  // is never found as spelled). The names of the files made, in the order given.
  virtual std::vector<std::string> CreateNewFiles(const std::string& folder,
                                                  const std::vector<NewFileText>& files,
                                                  NewFileAccess access);
  // ReadSmallFile of an own file.
  virtual bool ReadOwnSmallFile(const std::string& path, std::size_t max_bytes,
                                std::string* bytes) = 0;
  // Clears the name for an own file without following or opening what stands there: an
  // own file stays; a link, a pipe or a socket is removed (what a link leads to is never
  // touched); a folder or a file that is no own file is moved to a new name beside it
  // (the path and ".aside-" with 16 random hexadecimal digits), so that nothing of it is
  // lost. Not freed when the system refuses the removal or the move (another user's
  // file in a folder with the sticky bit, say): it then stays as it was.
  virtual FreedName FreeOwnName(const std::string& path) = 0;
  // DeleteFile of an own file (refused while another open file holds it); false, with
  // nothing changed, for anything else at the path.
  virtual bool DeleteOwnFile(const std::string& path) = 0;
  // Replace (without a stamp) of the own file `from` onto `to`, in one step: `to` may
  // bear nothing, an own file, or a link, pipe or socket, which the move replaces without
  // following it. False, with nothing changed, when `from` is no own file or is held
  // open elsewhere, or when `to` bears anything else (a folder, a file that is no own
  // file: see FreeOwnName).
  virtual bool ReplaceOwnFile(const std::string& from, const std::string& to) = 0;
  // InUse of an own file; nothing when no own file is at the path.
  virtual std::optional<bool> OwnFileInUse(const std::string& path) = 0;

  // Whether any program has the file open now, also one that takes no locks (this
  // process's own open files count too). Nothing when the system cannot tell.
  virtual std::optional<bool> InUse(const std::string& path) = 0;
  // Whether any program has the file open for writing now (also one that takes no
  // locks; this process's own files count too). A program that only reads it, such as
  // one that follows the file as it grows, does not count. Nothing when the system
  // cannot tell. Without an answer of its own, an Env gives InUse's.
  virtual std::optional<bool> WrittenTo(const std::string& path) { return InUse(path); }
  // OpenRead of the file at the path only when it is the file whose device and inode
  // `identity` gives, whoever owns it and however many names it has; never through a
  // link at the path's last part. For a file of a shared folder that the program knows
  // by its identity (a queue file that it moved there). nullptr otherwise.
  virtual std::unique_ptr<ReadableFile> OpenReadOf(const std::string& path, const FileStamp& identity);
  // Gives the own file at `path` the owner and group of the file at `model` where the
  // program may, and model's permission bits; bits that would reach other users than
  // model's for a group that could not be kept are left out (never wider). False when
  // nothing could be set.
  virtual bool TakeAccessOf(const std::string& path, const std::string& model);
  // Whether only the file's owner has any access to it: no permission for its group
  // or for others (a file that holds a secret). Nothing when there is no file at the
  // path.
  virtual std::optional<bool> PrivateToOwner(const std::string& path) = 0;
  // The names of the files (not folders) in `folder` that match one of the
  // ";"-separated wildcard patterns ("*", "?", compared without regard to case, as
  // Windows does; see wildcard.h), in byte order of the names. False (and no names)
  // when the folder cannot be listed.
  virtual bool ListFolder(const std::string& folder, const std::string& patterns,
                          std::vector<std::string>* names) = 0;
  // The host path of a Windows path (for handing a file to a library such as Qt),
  // existing parts spelled as stored; empty for a text that names no path.
  virtual std::string HostPath(const std::string& path) = 0;

  // --- Process environment.

  // An environment variable; host paths (beginning with "/") come back as Windows
  // paths. Empty when unset.
  virtual std::string GetVariable(const std::string& name) = 0;
  // The folder and the file name of the running executable, as Windows paths.
  virtual std::string ExecutableFolder() = 0;
  virtual std::string ExecutableName() = 0;
  // The current folder, as a Windows path.
  virtual std::string CurrentFolder() = 0;
  // Starts a program from a command line whose first word is a Windows path (in
  // double quotes when it holds blanks); a final ".EXE" that names no file is dropped.
  // The other words are the program's arguments (double quotes keep blanks in one).
  // Runs the program directly, never through a shell. The window style has no
  // meaning here and is ignored. False when nothing started.
  virtual bool StartProcess(const std::string& command_line, int window_style) = 0;

  // --- Clock and the one pseudo-random generator.

  virtual LocalTime Now() = 0;
  // A value r with 0 <= r < 1. The generator is not seeded at start: every run
  // gives the same values until something reseeds it.
  virtual double Random() = 0;
  // Sets the generator's state from `seed` alone (equal seeds, equal sequences).
  virtual void Reseed(double seed) = 0;

  // --- Waiting (waiting.h) and the machine.

  // Milliseconds on a clock that only moves forward (not the time of day).
  virtual std::int64_t MonotonicMs() = 0;
  // A watch on no folder yet; its Watch picks one. Never nullptr: a watch that the
  // system refuses has no descriptor and watches nothing.
  virtual std::unique_ptr<FolderWatch> NewFolderWatch() = 0;
  // Takes SIGTERM and SIGINT from now on (for the whole process). Never nullptr.
  virtual std::unique_ptr<StopSignals> CatchStopSignals() = 0;
  virtual void WaitFor(const std::vector<Waiting*>& waiting, int timeout_ms) = 0;
  virtual bool ReadableNow(int fd) = 0;
  // Creates the folder and its missing parents (a drive's folder too); true when the
  // folder is there afterwards.
  virtual bool MakeFolders(const std::string& folder) = 0;
  // Puts the folder's list of names (files made, renamed or removed in it) on the disk,
  // as Sync does a file's bytes: a file renamed into place then survives a power loss.
  virtual bool SyncFolder(const std::string& folder) = 0;
  // This machine's host name; "localhost" when the system gives none.
  virtual std::string HostName() = 0;
};

// The real environment of this process.
Env& DefaultEnv();
// The environment the program uses now: DefaultEnv() unless a ScopedEnv is active.
Env& Current();

// Waits this long on the calling thread (a retry giving another program time to close
// a shared file).
void SleepMilliseconds(int milliseconds);

// How long the calling thread may wait, in all, for what other programs do (locks
// they hold, files they keep open) while the object lives. Every wait of the layer
// (opening a file another program holds alone, HoldAlone, HoldFile, PauseForOthers)
// draws on it; once it is spent such waits give up at once. Scopes nest: an inner one
// never allows more than what is left of the outer one, and what it spends is spent
// for the outer one too. Without any scope each single wait is limited to
// kDefaultWaitMs.
inline constexpr int kDefaultWaitMs = 100;
class ScopedWaitLimit {
 public:
  explicit ScopedWaitLimit(int milliseconds);
  ~ScopedWaitLimit();
  ScopedWaitLimit(const ScopedWaitLimit&) = delete;
  ScopedWaitLimit& operator=(const ScopedWaitLimit&) = delete;

 private:
  long outer_;
  long start_;
};
// What is left of the innermost limit on this thread; kDefaultWaitMs without one.
long WaitLeftMs();
// Sleeps for a pause (at most `milliseconds`, and no longer than the wait limit
// allows) to give another program time to let go of a file; false, without sleeping,
// when the limit is spent.
bool PauseForOthers(int milliseconds);
// The total time this thread has waited in the layer's waits (for measurements).
long WaitedMsTotal();

// Env::ReadSmallFile for a host path (from Env::HostPath), with no Env involved: for a
// thread beside the program's, which must not use the Env that tests swap.
bool ReadSmallFileAt(const std::string& host, std::size_t max_bytes, std::string* bytes);

// 64 random bits from the system's random source (getrandom), for names that other
// programs must not guess. Apart from the program's one pseudo-random generator, whose
// draws it never touches.
std::uint64_t SystemRandomBits();

// Writes one line to the program's error output (refused input, a write that could
// not be made): what the program swallows by design, made visible in one place.
void ReportProblem(const std::string& line);

// Installs an Env for the life of the object (tests).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Forwards every call to another Env; a test double overrides only what it needs.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::optional<std::string> ListedName(const std::string& p) override { return target_->ListedName(p); }
  std::int64_t FileLength(const std::string& p) override { return target_->FileLength(p); }
  std::optional<FileStamp> Stamp(const std::string& p) override { return target_->Stamp(p); }
  bool DeleteFile(const std::string& p) override { return target_->DeleteFile(p); }
  std::unique_ptr<WritableFile> CreateFile(const std::string& p) override { return target_->CreateFile(p); }
  std::unique_ptr<WritableFile> AppendFile(const std::string& p) override { return target_->AppendFile(p); }
  std::unique_ptr<ReadableFile> OpenRead(const std::string& p) override { return target_->OpenRead(p); }
  bool Rename(const std::string& f, const std::string& t) override { return target_->Rename(f, t); }
  bool Replace(const std::string& f, const std::string& t, const FileStamp* e) override {
    return target_->Replace(f, t, e);
  }
  bool ReadSmallFile(const std::string& p, std::size_t m, std::string* b) override {
    return target_->ReadSmallFile(p, m, b);
  }
  std::unique_ptr<HeldFile> HoldFile(const std::string& p) override { return target_->HoldFile(p); }
  std::int64_t BirthNs(const std::string& p) override { return target_->BirthNs(p); }
  OwnFile InspectOwn(const std::string& p, FileStamp* s) override { return target_->InspectOwn(p, s); }
  std::unique_ptr<ReadableFile> OpenOwnRead(const std::string& p) override { return target_->OpenOwnRead(p); }
  std::unique_ptr<WritableFile> AppendOwnFile(const std::string& p) override { return target_->AppendOwnFile(p); }
  using Env::CreateNewFile;
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& p, NewFileAccess a) override {
    return target_->CreateNewFile(p, a);
  }
  bool ReadOwnSmallFile(const std::string& p, std::size_t m, std::string* b) override {
    return target_->ReadOwnSmallFile(p, m, b);
  }
  FreedName FreeOwnName(const std::string& p) override { return target_->FreeOwnName(p); }
  bool DeleteOwnFile(const std::string& p) override { return target_->DeleteOwnFile(p); }
  bool ReplaceOwnFile(const std::string& f, const std::string& t) override {
    return target_->ReplaceOwnFile(f, t);
  }
  std::optional<bool> OwnFileInUse(const std::string& p) override { return target_->OwnFileInUse(p); }
  std::optional<bool> InUse(const std::string& p) override { return target_->InUse(p); }
  std::optional<bool> WrittenTo(const std::string& p) override { return target_->WrittenTo(p); }
  std::unique_ptr<ReadableFile> OpenReadOf(const std::string& p, const FileStamp& i) override {
    return target_->OpenReadOf(p, i);
  }
  bool TakeAccessOf(const std::string& p, const std::string& m) override { return target_->TakeAccessOf(p, m); }
  std::optional<bool> PrivateToOwner(const std::string& p) override { return target_->PrivateToOwner(p); }
  std::vector<std::string> CreateNewFiles(const std::string& f, const std::vector<NewFileText>& n,
                                          NewFileAccess a) override {
    return target_->CreateNewFiles(f, n, a);
  }
  bool ListFolder(const std::string& f, const std::string& pat, std::vector<std::string>* n) override {
    return target_->ListFolder(f, pat, n);
  }
  std::string HostPath(const std::string& p) override { return target_->HostPath(p); }
  std::string GetVariable(const std::string& n) override { return target_->GetVariable(n); }
  std::string ExecutableFolder() override { return target_->ExecutableFolder(); }
  std::string ExecutableName() override { return target_->ExecutableName(); }
  std::string CurrentFolder() override { return target_->CurrentFolder(); }
  bool StartProcess(const std::string& c, int s) override { return target_->StartProcess(c, s); }
  LocalTime Now() override { return target_->Now(); }
  double Random() override { return target_->Random(); }
  void Reseed(double s) override { target_->Reseed(s); }
  std::int64_t MonotonicMs() override { return target_->MonotonicMs(); }
  std::unique_ptr<FolderWatch> NewFolderWatch() override { return target_->NewFolderWatch(); }
  std::unique_ptr<StopSignals> CatchStopSignals() override { return target_->CatchStopSignals(); }
  void WaitFor(const std::vector<Waiting*>& w, int t) override { target_->WaitFor(w, t); }
  bool ReadableNow(int fd) override { return target_->ReadableNow(fd); }
  bool MakeFolders(const std::string& f) override { return target_->MakeFolders(f); }
  bool SyncFolder(const std::string& f) override { return target_->SyncFolder(f); }
  std::string HostName() override { return target_->HostName(); }

 private:
  Env* target_;
};

}  // namespace ravlen::platform
