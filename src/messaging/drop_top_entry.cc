// Removal of a queue's top entry.
//
// The queue file is renamed to a temporary name, so that other programs' appends from
// then on go to a new file at the queue path; the temporary file is read whole and the
// entries after the top one are put back at the queue path. The temporary file is the
// only copy of those entries until they are back, so it is deleted only after that
// fully succeeded; when they cannot be put back, the whole temporary file goes back
// instead (the removal is then undone and a later call can repeat it).
//
// Putting entries back never writes into a queue file in pieces that a failure could
// leave half done: when no file is at the queue path (the usual case), the entries are
// written to a staged temporary file and that is renamed onto the path, which fails
// rather than overwrite a file that an appender created meanwhile; when one is there,
// the entries are appended to it in a single write. Only when that write fails part
// way is the outcome unknown; the temporary file is then kept, as it may hold the only
// copy of some entries.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "messaging/file.h"
#include "messaging/queue_files.h"
#include "messaging/queue_text.h"
#include "platform/env.h"

namespace ravlen::File {

namespace {

using platform::Env;

// How often each file step is tried before the removal gives up on it: a step that
// fails once (a file that another program holds open for a moment, a passing error)
// should not undo a removal.
constexpr int kAttempts = 3;

enum class PutResult {
  kDone,       // the text is in the queue file
  kUntouched,  // nothing was written to the queue file
  kUncertain,  // an append to the queue file failed part way: some of it may be there
};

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
  bool MoveQueueAside();
  std::optional<std::string> ReadAside(std::unique_ptr<platform::ReadableFile>* file);
  PutResult PutAtQueuePath(std::string_view text);
  PutResult AppendToQueue(std::string_view text);
  bool StageCopy(std::string_view text, std::string* staged);
  void PutBack(std::optional<std::string> content);
  void DeleteWithRetry(const std::string& path);

  Env& env_;
  const std::string path_;
  std::string temp_;
  int old_handle_ = 0;
  int new_handle_ = 0;
};

std::optional<std::string> Removal::Run() {
  std::optional<std::string> listed = env_.ListedName(path_);
  if (!listed) return std::nullopt;  // no queue file: an empty queue
  temp_ = FreeTempName(*listed);
  if (!MoveQueueAside()) return std::nullopt;

  std::unique_ptr<platform::ReadableFile> aside;
  std::optional<std::string> content = ReadAside(&aside);
  if (!content) {
    aside.reset();
    PutBack(std::nullopt);
    return std::nullopt;
  }
  TopCut cut = CutTopEntry(*content);
  std::string closed_rest;
  std::string_view rest = std::string_view(*content).substr(cut.rest_start);
  if (!cut.rest_closed) rest = closed_rest = CloseEveryLine(rest);
  const PutResult put = PutAtQueuePath(rest);
  aside.reset();
  switch (put) {
    case PutResult::kDone:
      DeleteWithRetry(temp_);
      break;
    case PutResult::kUntouched:
      PutBack(std::move(content));
      return std::nullopt;
    case PutResult::kUncertain:
      break;  // the temporary file stays: it may hold the only copy of some entries
  }
  return std::move(cut.top_text);
}

bool Removal::MoveQueueAside() {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (env_.Rename(path_, temp_)) return true;
  }
  return false;
}

// Reads the moved-aside file whole (a read that fails part way counts as no read). The
// file stays open in *file (the trace prints its handle).
std::optional<std::string> Removal::ReadAside(std::unique_ptr<platform::ReadableFile>* file) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *file = env_.OpenRead(temp_);
    if (!*file) continue;
    old_handle_ = (*file)->Handle();
    std::string content;
    if ((*file)->ReadRest(&content)) return content;
    file->reset();
  }
  return std::nullopt;
}

PutResult Removal::PutAtQueuePath(std::string_view text) {
  std::string staged;
  PutResult result = PutResult::kUntouched;
  for (int attempt = 0; attempt < kAttempts && result == PutResult::kUntouched; ++attempt) {
    if (staged.empty() && !StageCopy(text, &staged)) continue;
    if (env_.Rename(staged, path_)) {
      staged.clear();
      result = PutResult::kDone;
    } else if (env_.FileExists(path_)) {
      result = AppendToQueue(text);
    }
  }
  if (!staged.empty()) DeleteWithRetry(staged);
  return result;
}

// Another program has appended since the queue was moved aside: the remaining entries
// follow its entries (as they would had it appended during the copy), in one write so
// that its next entry cannot land among them.
PutResult Removal::AppendToQueue(std::string_view text) {
  if (text.empty()) return PutResult::kDone;
  std::unique_ptr<platform::WritableFile> queue = env_.AppendFile(path_);
  if (!queue) return PutResult::kUntouched;
  new_handle_ = queue->Handle();
  // Alone, so that an appender checking where the file's last line ends never sees
  // this write half done.
  if (!queue->HoldAlone()) return PutResult::kUntouched;
  std::string rest(text);
  if (!queue->AtLineStart()) rest.insert(0, kLineEnd);
  bool written = queue->Write(rest);
  written = queue->Close() && written;
  return written ? PutResult::kDone : PutResult::kUncertain;
}

// Writes `text` to a temporary file of its own; false (and nothing left behind) when it
// could not be written completely. Its name is the moved-aside file's with ".NEW" for
// ".TMP": no other removal can choose it, since the moved-aside name was free when the
// queue was renamed onto it and temporary names end in ".TMP". The file is opened for
// appending rather than created, as emptying a file on creation makes some file systems
// (ext4) force its data to disk on close; its length shows that nothing was there.
bool Removal::StageCopy(std::string_view text, std::string* staged) {
  const std::string name = temp_.substr(0, temp_.size() - 4) + ".NEW";
  std::unique_ptr<platform::WritableFile> file = env_.AppendFile(name);
  if (!file) return false;
  new_handle_ = file->Handle();
  bool written = text.empty() || file->Write(text);
  written = file->Close() && written;
  file.reset();
  if (written && env_.FileLength(name) == static_cast<std::int64_t>(text.size())) {
    *staged = name;
    return true;
  }
  DeleteWithRetry(name);
  return false;
}

// Undoes the removal: the moved-aside file is renamed back when no file has appeared at
// the queue path meanwhile; otherwise its whole content is appended after what other
// programs appended there. When even that fails, the temporary file is kept: it then
// holds the entries (as it does when the program ends in the middle of a removal).
void Removal::PutBack(std::optional<std::string> content) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!env_.FileExists(path_) && env_.Rename(temp_, path_)) return;
    if (!content) {
      std::unique_ptr<platform::ReadableFile> aside;
      content = ReadAside(&aside);
      if (!content) continue;
    }
    switch (PutAtQueuePath(WithClosedLastLine(*content))) {
      case PutResult::kDone:
        DeleteWithRetry(temp_);
        return;
      case PutResult::kUncertain:
        return;
      case PutResult::kUntouched:
        break;
    }
  }
}

void Removal::DeleteWithRetry(const std::string& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (env_.DeleteFile(path)) return;
  }
}

}  // namespace

std::optional<std::string> TakeTopEntry(const std::string& queue) {
  Env& env = platform::Current();
  env.Reseed(env.Now().SecondsSinceMidnight());
  Removal removal(env, ResolveQueuePath(queue));
  std::optional<std::string> top = removal.Run();
  TraceQueue(removal.TraceText());
  return top;
}

void DropTopEntry(const std::string& queue) { TakeTopEntry(queue); }

}  // namespace ravlen::File
