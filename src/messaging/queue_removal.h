// One removal of a queue's top entry as a small write-ahead protocol, so that a crash of
// the program (or of the machine) at any step loses no entry but, at most, the one being
// taken, and doubles none. Internal to the File module.
//
// Files, all in QueueTempFolder under one stem S = DAV.<listed name>.<n>.<r>:
//   S.JNL  the journal (removal_journal.h): the queue's full path first, then a line
//          before each landing. It is open for as long as a program works on the
//          removal, which is how another program tells a live removal from one whose
//          program died.
//   S.TMP  the queue file, moved aside by a rename (the name other programs know).
//   S.R<k>.<tag> landing k's new queue content, staged (created new, the tag drawn from
//          the system's random source); once landed, the former queue file that it
//          displaced (kept, not deleted, for writers that still had it open).
// The folder is shared with other programs: a journal is taken only when it is an own
// small regular file whose every line is as a removal writes it (removal_journal.h); a
// journal that fails this is said once and moved aside (or, not being ours, left
// alone). Side files are read, moved and deleted only as own files (one name, this
// user's), never through a link; anything else at a side name is said once and left
// alone.
// The queue file itself is another matter: it may belong to another user (the shell or
// a cluster program under its own account) or have a second name (a backup's hard
// link), and its entries are data all the same. Where the two rules meet, in S.TMP
// and in the displaced files S.R<k>.<tag>, which are queue files lying at side names,
// the queue wins for the file whose identity (device, inode, birth time) the journal
// recorded before it got there: that file is read, landed, moved back and deleted
// whoever owns it and however many names it has. The own-file rule still holds for
// everything else at those names, so a file planted there (a link to a file of the
// user's, a hard link, another user's file) is never read into the queue nor touched;
// and the journal itself, which no other program writes, stays own-only.
// The new queue file that a landing puts in place takes the owner and group of the
// queue as it was moved aside where the program may give them, and its permission bits
// (never wider: see Env::TakeAccessOf), so that every program that could write to the
// queue still can.
//
// Steps of a removal:
//   1. Write the journal's queue line (synced), keep the journal open.
//   2. Write the queue file's identity ("side TMP") and rename the queue file to S.TMP.
//      Appenders from now on create a new queue file.
//   3. Read S.TMP and cut its top entry off.
//   4. Land the rest: hold the queue file (if one is there again) alone; stage in
//      S.R<k> (synced) the rest, then the side files' late whole entries, then the held
//      file's whole entries; write "land k" with S.R<k>'s identity and the side files'
//      marks (after a "side" line with the held file's identity); give S.R<k> the
//      queue's access; then put S.R<k> at the queue path in one step (an exchange with
//      the held file, which stays on as S.R<k>, or a rename where none is there).
//      COMMIT POINT: that exchange or rename. Before it, the top entry has not been
//      handed out and a recovery puts all of S.TMP back (top included); after it, the
//      rest stands in the queue, the top entry is handed out, and S.TMP's bytes up to
//      the length read count as delivered.
//   5. Finish: a side file (S.TMP, each displaced S.R<j>) that has grown past its mark
//      holds late appends of programs that had it open (with or without our locks):
//      its whole entries land (all but the last while a writer still has it open),
//      behind the bytes the last landing wrote and ahead of what appenders added to the
//      queue file since. A side file that nobody has open and that holds nothing new is
//      deleted; with no side file left, the journal is deleted. "Has open" means
//      open for writing: a reader (one that follows the file, a backup) holds nothing.
// Recovery (a later call from any program) reads the journal of a removal nobody works
// on: a "land k" whose staged file still has the staged identity did not happen ("abort k",
// staged file deleted); with no landing at all, S.TMP goes back whole, before the entries of
// the present queue file; then it finishes as in step 5.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "messaging/removal_journal.h"
#include "messaging/side_writers.h"
#include "platform/env.h"

namespace ravlen::File {

enum class AdoptResult {
  kAdopted,     // the removal is this caller's now
  kOtherQueue,  // the journal belongs to another queue (or to nothing)
  kLive,        // a program works on it (or it could not be had now)
  kUnknown,     // it could not be read
};

class EntryScan;

class QueueRemoval {
 public:
  // The moved-aside file as step 3 finds it, read in pieces.
  struct AsideScan {
    std::int64_t length = 0;      // bytes taken now: all, or its entries known whole
    std::int64_t rest_start = 0;  // where the rest begins (the second separator line)
    bool rest_closed = true;      // the rest's lines already end in CR LF
    std::string top_text;         // the top entry's text, unless it is too long
    bool top_too_long = false;    // longer than kMaxTopEntryBytes (queue_files.h)
    std::string content;          // the bytes taken, when no more than kKeptBytes
  };
  // A moved-aside file up to this long is kept in memory between its scan and its
  // landing instead of being read a second time.
  static constexpr std::int64_t kKeptBytes = 4 << 20;
  // What a landing puts in front of the queue file's entries: the bytes
  // [aside_from, aside_to) of the moved-aside file, copied as they are when `closed`
  // (every line ends in CR LF), else line by line (CloseEveryLine); taken from
  // `aside_text` (the file's bytes from its start) when that holds them.
  struct Front {
    std::int64_t aside_from = 0;
    std::int64_t aside_to = 0;
    bool closed = true;
    std::string_view aside_text;
  };

  // Step 1 for the queue file at `queue` (its listed name `listed`): chooses a free stem
  // and writes the journal. nullptr when the journal cannot be written.
  static std::unique_ptr<QueueRemoval> Start(platform::Env& env, const std::string& queue,
                                             const std::string& listed);
  // Takes over the removal of `journal_path` into *removal when it belongs to `queue`
  // and no program works on it.
  static AdoptResult Adopt(platform::Env& env, const std::string& journal_path,
                           const std::string& queue, std::unique_ptr<QueueRemoval>* removal);
  ~QueueRemoval();

  std::string TempPath() const { return stem_ + ".TMP"; }

  // Step 2. False (journal deleted, nothing changed) when the queue cannot be moved.
  bool MoveAside();
  // Step 3: scans the moved-aside file piece by piece (while a writer still has it open,
  // its last entry is taken only once it counts as whole: side_writers.h); false when
  // it cannot be read. The file stays open in *file (the trace prints its handle);
  // close it before LandInFront, PutBack or Complete.
  bool ScanAside(std::unique_ptr<platform::ReadableFile>* file, AsideScan* scan);
  // Step 4 with `front` in front of the present queue file's entries; S.TMP counts as
  // delivered up to `aside_length`. True once landed.
  bool LandInFront(const Front& front, std::int64_t aside_length);
  // Puts the moved-aside file back whole when the removal did not land: renamed back
  // when no queue file stands there, else landed in front of it.
  void PutBack();
  // Step 5 and recovery: completes what the journal shows (a pending landing, a
  // moved-aside file not yet back, late appends, leftover files) as far as it can now.
  // True when nothing of the removal is left.
  bool Complete();

  // Whether entries wait in the moved-aside file with nothing of it landed, or past a
  // side file's mark: until they are back, the queue file does not show the queue's
  // first entries. A side file that a writer keeps open holds the queue for a bounded
  // time only (side_writers.h).
  bool HoldsEntriesBack() const;

  int new_handle() const { return new_handle_; }

 private:
  QueueRemoval(platform::Env& env, std::string queue, std::string stem,
               std::unique_ptr<platform::WritableFile> journal, RemovalJournal record);

  static std::optional<std::string> CheckSideFiles(platform::Env& env, const std::string& stem,
                                                   const RemovalJournal& record);
  std::string SidePath(const std::string& side) const;
  // The side file's stamp when it is an own regular file (never a link) or the queue
  // file whose identity the journal recorded for it; else nothing.
  std::optional<platform::FileStamp> SideStamp(const std::string& side) const;
  // The side file opened for reading, on the same terms.
  std::unique_ptr<platform::ReadableFile> OpenSide(const std::string& side) const;
  // Writes a side line and keeps the identity.
  bool RecordIdentity(const std::string& side, const SideIdentity& identity);
  bool WriteJournal(const std::string& line);
  bool ResolvePendingLanding();
  void DeleteStrayStagedFiles();
  // Lands a new queue file (see the .cc); `marks` are the side files' marks before it.
  // Without `must_land`, lands only when some side file has new whole entries.
  bool Land(const Front& front, SideMarks marks, bool must_land);
  // The side files' new whole entries, the oldest side first, with their new marks;
  // with `closed_only`, of the side files that nobody has open only.
  // With a side file's last entry still being written (within the bound), *blocked:
  // the side files after it give nothing.
  std::string CollectSideEntries(SideMarks* marks, bool closed_only, bool* blocked);
  // How much of `text` (the file at `path` from byte `offset` on, which a writer has
  // open) may be taken now: all of it when its last entry counts as whole, else up to
  // where that entry begins (side_writers.h); the judgement goes to *judged.
  std::size_t KeptLength(const std::string& path, std::int64_t offset, const EntryScan& text,
                         LastEntry* judged = nullptr);
  // How far into the queue file now at the queue path the last landing's bytes reach
  // (0 when that file is no longer the one landed).
  std::int64_t LandedLength(std::int64_t present_length);
  // Stages for landing `number` a new file that `write` fills; its side name goes to
  // *side, its identity to *id and its length to *size.
  using StagedWriter = std::function<bool(platform::WritableFile&)>;
  bool StageFile(int number, const StagedWriter& write, std::string* side, platform::FileStamp* id,
                 std::int64_t* size);
  bool LandLateAppends(SideMarks* marks);
  // Deletes the own side files that nobody has open and that hold nothing past their
  // marks; true when no own side file is left.
  bool DeleteSettledSides(const SideMarks& marks);
  void DeleteJournal();
  // Whether the journal is past half the size that a journal may have (kMaxJournalBytes):
  // from then on, side files that writers keep open no longer land nor hold the queue.
  bool JournalPastHalf() const;

  platform::Env& env_;
  std::string queue_;
  std::string stem_;
  std::unique_ptr<platform::WritableFile> journal_;
  RemovalJournal record_;
  int new_handle_ = 0;
};

// Whether two queue paths name the same file.
bool SameQueuePath(platform::Env& env, const std::string& a, const std::string& b);

// Deletes a file, pausing a little between tries (another program may hold it for a
// moment); true when it is gone.
bool DeleteWithPause(platform::Env& env, const std::string& path);

}  // namespace ravlen::File
