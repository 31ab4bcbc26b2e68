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
// First completes what earlier removals of the queue left behind (RecoverQueue); empty
// too while entries that a removal moved aside cannot be put back yet, and for a top
// entry longer than 16 MiB (said once on the error output), which is not read.
std::string ReadTopEntry(const std::string& queue);
void DropTopEntry(const std::string& queue);
// DropTopEntry that tells what it removed: the top entry's text (as ReadTopEntry gives
// it, read from the file actually moved aside), or nothing when no entry was removed
// (no queue file, or a file step failed): the queue then holds every entry it held, or
// they wait in QueueTempFolder and a later call puts them back. After a removal the
// queue holds every entry but the top one, in their order, followed by the entries
// that other programs appended meanwhile.
// The removal is crash-safe (see queue_removal.h): after a crash at any step, the next
// call on the queue from any program puts every entry back that was not handed out.
// No call waits more than 100 ms in all for other programs; what cannot be done within
// that is completed by a later call.
std::optional<std::string> TakeTopEntry(const std::string& queue);
// Completes what removals of this queue left behind, by this program or by another
// whose program ended: entries of a moved-aside file that are not yet back go back in
// front of the queue's entries, late appends to the removals' side files land behind
// what the removal put in the queue and ahead of what was appended since, and temporary
// files that nobody has open any more are deleted. False while entries that come
// before the queue file's first entries wait elsewhere (a removal that another program
// is running, or side files that cannot land yet; a writer that keeps a side file open
// holds the queue for a bounded time only); true otherwise. ReadTopEntry and
// TakeTopEntry call it first; a program may call it at start.
bool RecoverQueue(const std::string& queue);
std::string MakeTempName(const std::string& path);
// Appends one line to the queue trace log (DAV_use.log) when QueueTrace is on.
void NoteInTrace(const std::string& line);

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
