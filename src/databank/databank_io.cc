#include "databank/databank_io.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "databank/data.h"
#include "databank/text_forms.h"
#include "databank/text_rules.h"
#include "platform/handles.h"

namespace ravlen::Data::internal {

namespace {

using platform::Current;

// How often a rewrite starts again when the databank changed under it, and how often
// a swap file that could not be deleted is tried again.
constexpr int kRewriteAttempts = 20;
constexpr int kDeleteAttempts = 3;
constexpr int kAppendOpenAttempts = 4;
// Beyond the names that the listing showed, how many more names AllocateSwap tries
// when something else (a folder, a file that came meanwhile) stands at them.
constexpr std::size_t kExtraSwapTries = 64;

enum class SwapResult { kWritten, kNotCreated, kWriteFailed, kForeignContent };

void RemoveSwap(const std::string& swap) {
  for (int i = 0; i < kDeleteAttempts; ++i) {
    if (i > 0 && !platform::PauseForOthers(2)) return;
    if (Current().DeleteFile(swap) || !Current().Stamp(swap)) return;
  }
}

// Writes the swap whole, closes it and reads it back: another program that chose the
// same name at the same moment must not get its content onto our databank.
SwapResult WriteSwap(const std::string& swap, const std::string& content) {
  auto file = Current().CreateFile(swap);
  if (!file) return SwapResult::kNotCreated;
  bool written = file->Write(content);
  written = file->Close() && written;
  file.reset();
  if (!written) return SwapResult::kWriteFailed;
  int handle = 0;
  std::string back;
  if (!ReadWhole(swap, &handle, &back) || back != content) return SwapResult::kForeignContent;
  return SwapResult::kWritten;
}

// After a replace the old databank stands at the swap's name. A program that appended
// to it without our locks after it was read (it had the file open from before) wrote
// lines that the new databank lacks: they are appended to it, once that program has
// let go of the old file (waited for within the wait limit).
void KeepLateLines(const std::string& path, const std::string& old_file, std::size_t read) {
  auto& env = Current();
  while (env.InUse(old_file).value_or(false) && platform::PauseForOthers(2)) {
  }
  std::optional<platform::FileStamp> stamp = env.Stamp(old_file);
  if (stamp && stamp->size > static_cast<std::int64_t>(read)) {
    int handle = 0;
    std::string text;
    if (ReadWhole(old_file, &handle, &text) && text.size() > read) {
      LineCursor lines(std::string_view(text).substr(read));
      std::string_view line;
      while (lines.Next(&line)) {
        if (!line.empty()) AppendToFile(path, line, nullptr);
      }
    }
  }
  RemoveSwap(old_file);
}

}  // namespace

bool Occupied(const std::string& path) {
  std::vector<std::string> ignored;
  return platform::Current().Stamp(path).has_value() ||
         platform::Current().ListFolder(path, "", &ignored);
}

bool ReadWhole(const std::string& path, int* handle, std::string* text) {
  text->clear();
  *handle = 0;
  auto file = Current().OpenRead(path);
  if (!file) return false;
  *handle = file->Handle();
  if (!file->ReadRest(text)) {
    text->clear();
    return false;
  }
  return true;
}

bool AppendToFile(const std::string& path, std::string_view line, const Snapshot* known) {
  auto& env = Current();
  bool line_end_first = false;
  std::optional<platform::FileStamp> stamp = env.Stamp(path);
  if (stamp && stamp->size > 0) {
    if (known != nullptr && *stamp == known->stamp) {
      line_end_first = NeedsLineEnd(known->text);
    } else {
      int handle = 0;
      std::string text;
      line_end_first = !ReadWhole(path, &handle, &text) || NeedsLineEnd(text);
    }
  }
  // Opening can lose, for a while, to another program that replaces the file again
  // and again; a few more tries keep the line from being lost.
  std::unique_ptr<platform::WritableFile> file;
  for (int i = 0; i < kAppendOpenAttempts && !file; ++i) file = env.AppendFile(path);
  if (!file) return false;
  std::string data;
  data.reserve(line.size() + 4);
  if (line_end_first) data += "\r\n";
  data += line;
  data += "\r\n";
  bool written = file->Write(data);
  return file->Close() && written;
}

std::string FindSwapName(const std::string& databank) {
  auto& env = Current();
  std::string listed = env.ListedName(databank).value_or("");
  std::vector<std::string> names;
  if (!env.ListFolder(TempFolder + "\\", "DSP.*", &names)) return {};
  std::set<std::string> taken;
  for (const std::string& name : names) taken.insert(UpperAscii(name));
  std::string stem = "DSP." + listed + ".";
  std::size_t tries = names.size() + kExtraSwapTries;
  for (std::uint64_t n = 1; n <= tries; ++n) {
    std::string name = stem + HexText(n) + ".TMP";
    if (taken.count(UpperAscii(name)) != 0) continue;
    std::string path = TempFolder + "\\" + name;
    if (!Occupied(path)) return path;
  }
  return {};
}

std::size_t CopyLinesExcept(std::string_view text,
                            const std::function<bool(std::string_view key)>& drop,
                            std::string* out) {
  out->reserve(out->size() + text.size() + 2);
  LineCursor lines(text);
  std::string_view line, key, value;
  std::size_t dropped = 0;
  while (lines.Next(&line)) {
    if (SplitProperty(line, &key, &value) && drop(key)) {
      ++dropped;
      continue;
    }
    out->append(line);
    out->append("\r\n");
  }
  return dropped;
}

RewriteOutcome Rewrite(const std::string& databank, const std::string& path, std::string swap,
                       const Editor& edit, RewriteHandles* handles, Snapshot* snapshot) {
  auto& env = Current();
  for (int attempt = 0; attempt < kRewriteAttempts; ++attempt) {
    if (attempt > 0) {
      // Another program holds the databank or changed it: give it a moment.
      if (!platform::PauseForOthers(std::min(1 << (attempt - 1), 8))) break;
      swap = FindSwapName(databank);
    }
    std::optional<platform::FileStamp> stamp = env.Stamp(path);
    if (!stamp) return attempt == 0 ? RewriteOutcome::kNoDatabank : RewriteOutcome::kFailed;
    // The first try reads as any reader does and holds the databank alone only to
    // replace it; when another program changed it meanwhile, the next tries hold it from
    // the reading on, so that appenders that take our locks wait for the new file instead
    // of making the rewrite start again and again.
    std::unique_ptr<platform::HeldFile> held;
    std::string text;
    bool read = false;
    {
      // The swap's number is taken before the databank is opened, so the trace shows
      // swap 1 and databank 2; the swap itself is created only once the databank has
      // been read.
      platform::HandleLease swap_number;
      handles->swap = swap_number.number();
      handles->databank = platform::NextHandle();
      if (attempt == 0) {
        int opened_on = 0;
        read = ReadWhole(path, &opened_on, &text);
      } else if ((held = env.HoldFile(path))) {
        stamp = env.Stamp(path);
        read = stamp && held->ReadAll(&text);
      } else {
        continue;
      }
    }
    if (!read) return RewriteOutcome::kUnreadable;
    if (static_cast<std::int64_t>(text.size()) != stamp->size) continue;  // changed meanwhile
    std::string content;
    if (!edit(text, &content)) {
      *snapshot = Snapshot{*stamp, std::move(text)};
      return RewriteOutcome::kDeclined;
    }
    if (swap.empty()) return RewriteOutcome::kFailed;
    switch (WriteSwap(swap, content)) {
      case SwapResult::kNotCreated:
        return RewriteOutcome::kFailed;
      case SwapResult::kWriteFailed:
        RemoveSwap(swap);
        return RewriteOutcome::kFailed;
      case SwapResult::kForeignContent:
        RemoveSwap(swap);
        continue;
      case SwapResult::kWritten:
        break;
    }
    if (!held) {
      held = env.HoldFile(path);
      if (!held || env.Stamp(path) != stamp) {
        held.reset();
        RemoveSwap(swap);
        continue;
      }
    }
    if (held->ReplaceWith(swap, /*keep_old=*/true)) {
      KeepLateLines(path, swap, text.size());
      return RewriteOutcome::kReplaced;
    }
    RemoveSwap(swap);
  }
  return RewriteOutcome::kFailed;
}

}  // namespace ravlen::Data::internal
