// Starting programs from Windows command lines (internal to the platform layer).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ravlen::platform {

// The words of a command line: split at blanks and tabs; a double-quoted stretch
// belongs to its word (with the quotes removed), so "C:\My Apps\x.exe" is one word.
// An empty pair of quotes gives an empty word.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// Starts the program at host path `program` with `args` (argv[1..]) directly, never
// through a shell, in the current folder and environment. The child is reaped by a
// detached thread that waits for that child only. False when it could not start.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace ravlen::platform
