// The File module: naming, appending to and reading queue files. Removal of the top
// entry is in drop_top_entry.cc.
#include "messaging/file.h"

#include <cmath>
#include <exception>
#include <string>

#include "databank/data.h"
#include "databank/text_forms.h"
#include "databank/trace.h"
#include "messaging/queue_files.h"
#include "messaging/queue_text.h"
#include "messaging/removal_reports.h"
#include "platform/env.h"

namespace ravlen::File {

std::string QueueTempFolder;
bool QueueTrace = false;

namespace {

constexpr const char* kUseLog = "DAV_use.log";

// Temporary names are drawn until one is free; the folder holds finitely many files, so
// this bound is only a guard against a file system that reports every name as taken.
constexpr unsigned kMaxTempTries = 1u << 20;

}  // namespace

std::string HandleText(int handle) { return handle > 0 ? std::to_string(handle) : ""; }

void TraceQueue(const std::string& text) {
  if (QueueTrace) Data::WriteUseLog(kUseLog, text);
}

void NoteInTrace(const std::string& line) { TraceQueue(line); }

std::string ResolveQueuePath(const std::string& name) {
  return Data::ResolveFilePath(name);
}

void InitQueueTempFolder() {
  platform::Env& env = platform::Current();
  for (const char* variable : {"ZOR", "TEMP", "TMP"}) {
    std::string value = env.GetVariable(variable);
    if (!value.empty()) {
      QueueTempFolder = value;
      return;
    }
  }
  QueueTempFolder = Data::AppFolder;
}

// The header, the text and its line end go out in one write, so that an entry that
// another program appends at the same moment never lands inside this one.
void AppendEntry(const std::string& queue, const std::string& text) {
  platform::Env& env = platform::Current();
  platform::ScopedWaitLimit limit(platform::kDefaultWaitMs);
  const std::string path = ResolveQueuePath(queue);
  std::string entry = HeaderLine(env.Now());
  entry.append(kLineEnd).append(text).append(kLineEnd);
  int handle = 0;
  if (auto file = env.AppendFile(path)) {
    handle = file->Handle();
    // A last line that another program left open would swallow our header line.
    if (!file->AtLineStart()) entry.insert(0, kLineEnd);
    file->Write(entry);
    file->Close();
  }
  TraceQueue("Wrote down (" + path + "," + HandleText(handle) + "): " + text);
}

namespace {

// The top entry's text as the queue file at `path` holds it; empty when it runs past
// kMaxTopEntryBytes (its lines are read in pieces, so no line takes more memory).
std::string ReadTopEntryText(platform::ReadableFile& file, const std::string& path) {
  std::string text;
  bool first_separator_seen = false;
  std::string line;
  while (file.ReadLineUpTo(&line, kMaxTopEntryBytes + 1)) {
    const bool line_too_long = line.size() > kMaxTopEntryBytes;
    if (!line_too_long && IsSeparatorLine(line)) {
      if (first_separator_seen) break;
      first_separator_seen = true;
      continue;
    }
    if (line_too_long || text.size() + line.size() + kLineEnd.size() > kMaxTopEntryBytes) {
      ReportOnce("long entry", path, "top entry of " + path + " not read: longer than " +
                                           std::to_string(kMaxTopEntryBytes) + " bytes");
      return "";
    }
    text.append(line).append(kLineEnd);
  }
  return text;
}

}  // namespace

std::string ReadTopEntry(const std::string& queue) {
  platform::Env& env = platform::Current();
  platform::ScopedWaitLimit limit(platform::kDefaultWaitMs);
  const std::string path = ResolveQueuePath(queue);
  if (!RecoverQueuePath(path)) return "";
  // A missing file cannot be opened and an empty one has no lines: both read as empty.
  auto file = env.OpenRead(path);
  if (!file) return "";
  std::string text;
  try {
    text = ReadTopEntryText(*file, path);
  } catch (const std::exception& error) {
    // Whatever the file holds, the caller's loop goes on.
    ReportOnce("top entry unread", path, "top entry of " + path + " not read: " + error.what());
  }
  const int handle = file->Handle();
  file.reset();
  if (!text.empty()) {
    TraceQueue("Read (" + path + "," + HandleText(handle) + "): [" + text + "]");
  }
  return text;
}

std::string FreeTempName(const std::string& listed_name, std::string_view also_free) {
  platform::Env& env = platform::Current();
  // A link or anything else at the name (even one leading nowhere) bears it too.
  const auto is_free = [&env](const std::string& name) {
    return env.InspectOwn(name, nullptr) == platform::OwnFile::kMissing;
  };
  const std::string stem = QueueTempFolder + "\\DAV." + listed_name + ".";
  std::string name;
  for (unsigned n = 1; n <= kMaxTempTries; ++n) {
    const double draw = std::nearbyint(env.Random() * 4095.0);
    const std::string base =
        stem + Data::HexText(n) + "." + Data::HexText(static_cast<unsigned>(draw));
    name = base + ".TMP";
    if (is_free(name) && (also_free.empty() || is_free(base + std::string(also_free)))) break;
  }
  return name;
}

std::string MakeTempName(const std::string& path) {
  platform::Env& env = platform::Current();
  if (!env.FileExists(path)) AppendEntry(path, "");
  return FreeTempName(env.ListedName(path).value_or(""));
}

}  // namespace ravlen::File
