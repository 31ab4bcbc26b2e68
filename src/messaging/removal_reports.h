// What the queue removal says about trouble it works around: one line to the queue
// trace (when QueueTrace is on) and one to the program's error output, said once, not
// on every tick that meets the same trouble. Internal to the File module.
#pragma once

#include <string>

namespace ravlen::File {

// Says `text` the first time `key` is given in this run; later calls with the same key
// say nothing (the keys kept are bounded: after thousands of others, one may be said
// once more).
void ReportOnce(const std::string& key, const std::string& text);

// Writes of queue removals (journal, staged files): the first failure after a success
// (or at start) is said, and so is the first success after failures; nothing in
// between. `what` names the file written. Only a staged copy of the queue counts as
// a success: a small journal line may go in on a disk too full for the copy.
void NoteRemovalWrite(bool written, const std::string& what);

}  // namespace ravlen::File
