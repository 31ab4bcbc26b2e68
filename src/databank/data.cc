/*
 * Implements the databank operations over the module folders TempFolder and AppFolder, which
 * InitPaths fills and every path resolution and swap allocation reads. Query reads the whole
 * databank and scans its lines for the first property of the key, and removes that property when
 * its value is empty. Set and RemoveEntry both go through RewriteKey, which takes a swap name and
 * hands Rewrite an editor built by DropKey. SetProperty then picks between that rewrite's outcome
 * and an append of the new line. DatabankTrace only decides whether trace lines are written.
 */
#include "databank/data.h"

#include "databank/data_internal.h"
#include "databank/databank_io.h"
#include "databank/text_forms.h"
#include "databank/text_rules.h"
#include "databank/trace.h"
#include "platform/env.h"
#include "platform/handles.h"
#include "platform/path_names.h"

namespace ravlen::Data {

std::string TempFolder;
std::string AppFolder;
bool DatabankTrace = false;

using internal::KeyForm;
using internal::RewriteHandles;
using internal::RewriteOutcome;
using platform::Current;

namespace {

// The editor of a rewrite that drops every property line of one key and puts
// `last_line` (may be empty) at the end. With `only_when_found`, a databank without
// the key is left alone (the editor declines).
internal::Editor DropKey(const std::string& key, std::string last_line, bool only_when_found) {
  // The wanted key is put into KeyForm once, so each line's key is compared with it in the same
  // form; the closure owns its copy of last_line.
  return [wanted = KeyForm(key), last_line = std::move(last_line), only_when_found](
             std::string_view old_text, std::string* out) {
    // CopyLinesExcept re-ends every kept line with CR LF and counts the dropped property lines;
    // declining on zero gives SetProperty kDeclined, which it answers with an append instead of a
    // rewrite.
    std::size_t dropped = internal::CopyLinesExcept(
        old_text, [&](std::string_view k) { return internal::SameKey(k, wanted); }, out);
    if (only_when_found && dropped == 0) return false;
    out->append(last_line);
    return true;
  };
}

}  // namespace

void InitPaths() {
  auto& env = Current();
  // ZOR is read before TEMP and TMP, so it wins whenever it is set.
  TempFolder = env.GetVariable("ZOR");
  if (TempFolder.empty()) TempFolder = env.GetVariable("TEMP");
  if (TempFolder.empty()) TempFolder = env.GetVariable("TMP");
  if (TempFolder.empty()) TempFolder = env.ExecutableFolder();
  AppFolder = env.ExecutableFolder();
}

std::string ResolveFilePath(const std::string& name) {
  return platform::ResolveUnderWorkFolders(name, AppFolder, TempFolder);
}

std::string ResolvePath(const std::string& name) {
  // With AppFolder "C:\App", "X.DB" becomes "C:\App\X.DB" and "D:\X.DB" stays as it is.
  std::string path =
      !AppFolder.empty() && name.find(':') == std::string::npos ? AppFolder + "\\" + name : name;
  // A leading "\" can only remain when AppFolder is empty or the name holds ":": with AppFolder
  // empty and TempFolder "C:\TEMP", "\X.DB" becomes "C:\TEMP\X.DB".
  if (!path.empty() && path.front() == '\\') path = TempFolder + path;
  return path;
}

void EnsureDatabank(const std::string& databank) {
  std::string path = ResolvePath(databank);
  auto& env = Current();
  // Something standing at the path (a file, even one whose lookup failed, or a
  // folder) is never overwritten; the file is created by appending, so a file that
  // another program created a moment ago keeps its content.
  if (env.ListedName(path) || env.Stamp(path)) return;
  // The TDS line carries the creation time and date in TimeText and DateText form.
  platform::LocalTime now = env.Now();
  std::string markers = "INTERNAL FLAG = EXISTS!\r\nTDS = " + TimeText(now) + " " +
                        DateText(now) + "\r\n";
  auto file = env.AppendFile(path);
  if (!file) return;
  file->Write(markers);
  file->Close();
}

void DeleteDatabank(const std::string& databank) {
  std::string path = ResolvePath(databank);
  if (Current().FileExists(path)) Current().DeleteFile(path);
}

std::string Query(const std::string& databank, const std::string& key) {
  platform::ScopedWaitLimit limit(platform::kDefaultWaitMs);
  std::string path = ResolvePath(databank);
  int handle = 0;
  std::string text;
  // A missing, unreadable or empty databank answers with the empty text and
  // leaves no trace line.
  if (!internal::ReadWhole(path, &handle, &text) || text.empty()) return {};
  std::string wanted = KeyForm(key);
  internal::LineCursor lines(text);
  std::string_view line, v;
  bool matched = false;
  std::string value;
  // A wanted key that holds "=" skips the scan, so the answer is the empty text and nothing is
  // removed.
  bool can_match = wanted.find('=') == std::string::npos;  // keys never hold "="
  while (can_match && !matched && lines.Next(&line)) {
    if (internal::PropertyOfKey(line, wanted, &v)) {
      matched = true;
      value = internal::TrimBlanks(v);
    }
  }
  // The empty-valued property is removed through a rewrite of its own, after this read has
  // finished.
  if (matched && value.empty()) RemoveEntry(databank, key);
  if (DatabankTrace)
    WriteTrace(internal::TraceHead(databank, handle) + " Query [" + key + "] ==>> [" + value + "]");
  return value;
}

internal::KeyRewrite internal::RewriteKey(const std::string& databank, const std::string& key,
                                          std::string last_line, bool only_when_found) {
  KeyRewrite result;
  result.path = ResolvePath(databank);
  // This name serves only the first attempt; Rewrite looks for a fresh swap name on each retry.
  std::string swap = AllocateSwap(databank);
  result.outcome =
      Rewrite(databank, result.path, swap, DropKey(key, std::move(last_line), only_when_found),
              &result.handles, &result.snapshot);
  return result;
}

void internal::TraceRemoveEntry(const std::string& databank, const std::string& key,
                                const RewriteHandles& handles) {
  if (!DatabankTrace) return;
  WriteTrace(internal::TraceHead(databank, handles.databank) + " RemoveEntry [" + key + "]");
  WriteTrace("Swap serial " + HandleText(handles.swap) + " RemoveEntry");
}

bool internal::SetProperty(const std::string& databank, const std::string& key,
                           const std::string& value) {
  if (!WritableProperty(key, value)) return false;
  std::string line = key + "=" + value;
  // For an empty value last_line is empty, so the rewrite only drops the key's lines; a databank
  // without the key is declined and left untouched.
  KeyRewrite rewrite = RewriteKey(databank, key, value.empty() ? "" : line + "\r\n", true);
  // A present key makes the rewrite; otherwise the line is appended. Nothing is
  // appended to a databank that could not be read: the key may stand in it.
  RewriteOutcome outcome = rewrite.outcome;
  bool done = outcome == RewriteOutcome::kReplaced;
  std::string last_trace;
  // kFailed shares the Replace trace line with kReplaced, but done stays false.
  if (outcome == RewriteOutcome::kReplaced || outcome == RewriteOutcome::kFailed) {
    last_trace = " Replace serial " + HandleText(platform::NextHandle()) + " Set";
  } else if (value.empty()) {
    // With the key absent (declined) or no databank at all, nothing is left to remove, so the call
    // counts as done.
    done = outcome != RewriteOutcome::kUnreadable;
    last_trace = " Blank entry ==>> Property removed from databank";
  } else {
    // The handle number is taken whether or not the append then runs.
    int handle = platform::NextHandle();
    if (outcome != RewriteOutcome::kUnreadable) {
      // Passing the declined rewrite's snapshot lets AppendToFile skip a second read when the
      // file's stamp is unchanged; for kNoDatabank the append creates the file.
      done = AppendToFile(rewrite.path, line,
                          outcome == RewriteOutcome::kDeclined ? &rewrite.snapshot : nullptr);
    }
    last_trace = " Append serial " + HandleText(handle) + " Set";
  }
  if (DatabankTrace) {
    WriteTrace(internal::TraceHead(databank, rewrite.handles.databank) + " Set [" + key + "], [" +
               value + "]");
    WriteTrace("Swap serial " + HandleText(rewrite.handles.swap) + " Set");
    WriteTrace(last_trace);
  }
  // A failed append to a databank that did not exist is not reported.
  if (!done && outcome != RewriteOutcome::kNoDatabank) {
    const std::string note = "Set [" + key + "] in " + databank +
                             " could not be written: the databank could not be read or replaced";
    if (DatabankTrace) WriteTrace(note);
    platform::ReportProblem(note);
  }
  return done;
}

void Set(const std::string& databank, const std::string& key, const std::string& value) {
  platform::ScopedWaitLimit limit(platform::kDefaultWaitMs);
  internal::SetProperty(databank, key, value);
}

void RemoveEntry(const std::string& databank, const std::string& key) {
  platform::ScopedWaitLimit limit(platform::kDefaultWaitMs);
  // With only_when_found false, the databank is rewritten even when it holds no line of the key.
  internal::KeyRewrite rewrite = internal::RewriteKey(databank, key, "", false);
  internal::TraceRemoveEntry(databank, key, rewrite.handles);
}

std::string AllocateSwap(const std::string& databank) {
  // An empty name, when the listing fails or no name is free, makes Rewrite return kFailed once
  // its editor has accepted.
  std::string swap = internal::FindSwapName(databank);
  if (!swap.empty() && DatabankTrace)
    WriteTrace("Database " + databank + " ==>> allocated swap " + swap);
  return swap;
}

}  // namespace ravlen::Data
