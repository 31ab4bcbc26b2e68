// The File module: queue files. Any program appends entries; the queue's one reader
// takes the top entry and then removes it.
#pragma once

#include <optional>
#include <string>

namespace ravlen::File {

extern std::string QueueTempFolder;  // folder for temporary copies; set at start-up
extern bool QueueTrace;              // when on, operations append to DAV_use.log

std::string ResolveQueuePath(const std::string& name);
// Appends the header line "--- Entry by DAV Default on MM-DD-YYYY HH:MM:SS" and the
// text followed by CR LF.
void AppendEntry(const std::string& queue, const std::string& text);
// The text of the top entry, every line followed by CR LF; empty for an empty queue.
std::string ReadTopEntry(const std::string& queue);
void DropTopEntry(const std::string& queue);
// DropTopEntry that tells what it removed: the top entry's text (as ReadTopEntry gives
// it, read from the file actually moved aside), or nothing when no entry was removed
// (no queue file, or a file step failed): the queue then holds every entry it held.
// After a removal it holds every entry but the top one. Entries that other programs
// append meanwhile are kept either way. Should a file step fail for good in the middle
// (the queue cannot be written back at all), the moved-aside file in QueueTempFolder is
// kept and holds the entries; it is never deleted before they are back.
std::optional<std::string> TakeTopEntry(const std::string& queue);
std::string MakeTempName(const std::string& path);

// "SET SOURCE = " source CR LF text (a blank source becomes "0.0.0.0").
std::string WrapSource(const std::string& source, const std::string& text);
struct SourcedText {
  std::string Source;
  std::string Body;
};
SourcedText SplitSource(const std::string& text);
std::string StripLineBreaks(const std::string& text);
void InitQueueTempFolder();

}  // namespace ravlen::File
