// Pieces the queue-file operations share (not part of the module's interface).
#pragma once

#include <string>
#include <string_view>

namespace ravlen::File {

// A longer top entry is not read, so that reading takes bounded memory whatever the
// queue file holds.
inline constexpr std::size_t kMaxTopEntryBytes = 16u << 20;

// The first free temporary name QueueTempFolder\DAV.<listed name>.<n>.<r>.TMP, with n
// counting from 1 and r drawn from the program's generator for each try. Nothing (no
// file, no link) bears a free name, nor the name with `also_free` in place of ".TMP"
// when that is given.
std::string FreeTempName(const std::string& listed_name, std::string_view also_free = {});

// RecoverQueue for a resolved queue path, within the caller's wait limit.
bool RecoverQueuePath(const std::string& path);

// A handle number as the trace lines print it; empty for 0 (no file was opened).
std::string HandleText(int handle);

// Appends one line to DAV_use.log when QueueTrace is on.
void TraceQueue(const std::string& text);

}  // namespace ravlen::File
