/*
 * Implements the relay's handling of its own file names: each name is cleared, or replaced by a
 * numbered alternative, through FreeName and OwnName before a file is written, appended or set
 * aside. Whatever was removed, moved aside or used instead becomes a note. Notes live in one
 * process-wide store that Note fills, deduplicated by key and host path and capped, and that
 * TakeOwnNameNotes empties for the log. OwnName first looks for an existing own file among the
 * candidate names and only then clears the first candidate it can.
 */
#include "relay/own_files.h"

#include <set>

namespace ravlen::relay {

namespace {

// Notes wait for the log up to this many; a flood of planted names costs no more.
constexpr std::size_t kMaxWaitingNotes = 64;

// `said` keeps every key ever noted, even after `waiting` is taken, so a note is given at most
// once per process; `waiting` is what TakeOwnNameNotes hands out.
struct Notes {
  std::set<std::string> said;  // each note's key, once noted
  std::vector<std::string> waiting;
};

Notes& TheNotes() {
  static Notes notes;
  return notes;
}

// `key`: what the note is about, with the name of the file it names; noted once.
void Note(const std::string& key, const std::string& name, const std::string& text) {
  Notes& notes = TheNotes();
  // The file on the host: a drive folder of another test names other files.
  const std::string said = key + " " + platform::Current().HostPath(name);
  // With `waiting` full, the note is dropped before its key enters `said`, so the same note can
  // still be noted once the log has taken the waiting ones.
  if (notes.waiting.size() >= kMaxWaitingNotes || !notes.said.insert(said).second) return;
  notes.waiting.push_back(text);
}

std::string Candidate(const std::string& path, int i) {
  // For example, i 0 gives `path` itself, i 1 gives `path~2`, and i 7 gives `path~8`, the last of
  // kOwnNameTries.
  return i == 0 ? path : path + "~" + std::to_string(i + 1);
}

const char* HolderText(platform::NameHolder holder) {
  switch (holder) {
    case platform::NameHolder::kNothing: return "nothing";
    case platform::NameHolder::kOwnFile: return "a file of the relay's own";
    case platform::NameHolder::kLink: return "a link (or a pipe)";
    case platform::NameHolder::kFolder: return "a folder";
    case platform::NameHolder::kOtherFile: return "a file that is not the relay's own";
  }
  // Reached only for a value outside the listed enumerators.
  return "something";
}

}  // namespace

platform::FreedName FreeName(const std::string& name) {
  const platform::FreedName freed = platform::Current().FreeOwnName(name);
  // A link is noted only when it was actually removed; a link left standing is not noted.
  if (freed.found == platform::NameHolder::kLink && freed.freed) {
    Note("removed", name, "removed a link (or a pipe) at " + name +
                                ", a name of the relay's own; what it leads to is left untouched");
  }
  if (!freed.aside.empty()) {
    Note("aside", freed.aside, std::string(HolderText(freed.found)) + " stood at " + name +
                                     ", a name of the relay's own: moved aside to " +
                                     freed.aside);
  }
  return freed;
}

std::string FoundOwnName(const std::string& path) {
  platform::Env& env = platform::Current();
  // This loop only looks and moves nothing, so an own file that an earlier start put under a later
  // name is found before any name is cleared.
  for (int i = 0; i < kOwnNameTries; ++i) {
    const std::string name = Candidate(path, i);
    if (env.InspectOwn(name, nullptr) == platform::OwnFile::kOwn) return name;
  }
  return "";
}

std::string OwnName(const std::string& path) {
  if (const std::string name = FoundOwnName(path); !name.empty()) {
    if (name != path) {
      Note("instead", name, path + ", a name of the relay's own, is not the relay's file: " +
                                  "it uses " + name + ", where it put the file before");
    }
    return name;
  }
  std::string refused;
  for (int i = 0; i < kOwnNameTries; ++i) {
    const std::string name = Candidate(path, i);
    const platform::FreedName freed = FreeName(name);
    if (freed.freed) {
      if (i > 0) {
        Note("instead", name, path + ", a name of the relay's own, cannot be had (" + refused +
                                  "): the relay uses " + name + " instead");
      }
      return name;
    }
    // Only the first refusal is kept, which is why `path` itself could not be had, and it is
    // quoted in both later notes.
    if (refused.empty()) {
      refused = std::string(HolderText(freed.found)) + " there cannot be moved out of the way";
    }
  }
  Note("none", path, path + ", a name of the relay's own, cannot be had, nor any of " +
                         Candidate(path, 1) + " ... " + Candidate(path, kOwnNameTries - 1) +
                         " (" + refused + ")");
  // `path` is returned although it cannot be had, so whatever the caller then does with it fails
  // and reports that.
  return path;
}

bool WriteOwnFile(const std::string& name, std::string_view bytes, bool sync,
                  platform::NewFileAccess access) {
  platform::Env& env = platform::Current();
  const platform::FreedName freed = FreeName(name);
  if (!freed.freed) return false;
  // An own file is deleted rather than written over, so the new file is created fresh with
  // `access`; a failed delete returns false and leaves the old file in place.
  if (freed.found == platform::NameHolder::kOwnFile && !env.DeleteOwnFile(name)) return false;
  std::unique_ptr<platform::WritableFile> file = env.CreateNewFile(name, access);
  if (!file) return false;
  file->ReleaseHandle();
  bool written = bytes.empty() || file->Write(bytes);
  // Sync and Close still run after a failed write, so the file is always closed, and any failure
  // makes the result false.
  if (sync) written = file->Sync() && written;
  return file->Close() && written;
}

bool ReadOwnFile(const std::string& path, std::size_t max_bytes, std::string* bytes) {
  return platform::Current().ReadOwnSmallFile(path, max_bytes, bytes);
}

bool ReadRecordFile(const std::string& what, const std::string& path, std::size_t max_bytes,
                    std::string* bytes, std::string* problem) {
  bytes->clear();
  switch (platform::Current().InspectOwn(path, nullptr)) {
    case platform::OwnFile::kMissing:
      // When nothing is at the path, the result is true with empty bytes.
      return true;
    case platform::OwnFile::kForeign:
      // OwnName found no name that it could have.
      *problem = what + " " + path + " is no file of the relay's own and cannot be moved";
      return false;
    case platform::OwnFile::kOwn:
      break;
  }
  if (ReadOwnFile(path, max_bytes, bytes)) return true;
  *problem = SetAside(what, path, ".damaged", "cannot be read whole");
  return false;
}

std::string SetAside(const std::string& what, const std::string& path, const std::string& suffix,
                     const std::string& why) {
  const std::string aside = OwnName(path + suffix);
  const bool moved = platform::Current().ReplaceOwnFile(path, aside);
  // When the move fails, the message tells the log that the file at `path` will be replaced.
  return what + " " + path + " " + why + ": " +
         (moved ? "set aside as " + aside : "it is replaced");
}

std::unique_ptr<platform::WritableFile> AppendOwn(const std::string& name) {
  platform::Env& env = platform::Current();
  std::unique_ptr<platform::WritableFile> file = env.AppendOwnFile(name);
  if (!file) {
    const platform::FreedName freed = FreeName(name);
    // A file is created only when FreeName cleared something other than an own file, so an own
    // file that could not be opened for appending is never recreated empty.
    if (freed.freed && freed.found != platform::NameHolder::kOwnFile) {
      file = env.CreateNewFile(name);
    }
  }
  if (file) file->ReleaseHandle();
  return file;
}

std::vector<std::string> TakeOwnNameNotes() {
  std::vector<std::string> notes;
  // The swap empties `waiting` but leaves `said`, so notes already given are not given again.
  notes.swap(TheNotes().waiting);
  return notes;
}

std::string FolderOf(const std::string& path) {
  // For example, "/tmp/a/b" gives "/tmp/a", "C:\\x\\y" gives "C:\\x", and "name" gives "".
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace ravlen::relay
