// What the queue removal says about trouble it works around: one line to the queue
// trace (when QueueTrace is on) and one to the program's error output, said once, not
// on every tick that meets the same trouble. Internal to the File module.
#pragma once

#include <string>
#include <string_view>

namespace ravlen::File {

// Says `text` the first time `subject` (a file, a queue) is given for `kind` (a short
// name of the trouble) in this run; later calls with the same kind and subject say
// nothing. The memory is bounded, and never forgets: past kMaxRemembered subjects in
// all, or past kMaxSaidPerMinute lines of one kind within a minute, further subjects
// are counted per kind instead of said, and the count is said once a minute
// (SayReportCounts), so that thousands of planted files cost a few lines.
inline constexpr std::size_t kMaxRemembered = 4096;
inline constexpr int kMaxSaidPerMinute = 16;
void ReportOnce(std::string_view kind, const std::string& subject, const std::string& text);
// Says, for each kind whose minute has passed, how many subjects were counted and not
// said; cheap when there is nothing to say. Called once per tick (RecoverQueue).
void SayReportCounts();

// Writes of queue removals (journal, staged files): the first failure after a success
// (or at start) is said, and so is the first success after failures; nothing in
// between. `what` names the file written. Only a staged copy of the queue counts as
// a success: a small journal line may go in on a disk too full for the copy.
void NoteRemovalWrite(bool written, const std::string& what);

}  // namespace ravlen::File
