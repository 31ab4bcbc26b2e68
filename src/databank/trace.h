// The trace logs and the plain line appender they write through. Names are resolved
// by ResolveFilePath (data.h).
#pragma once

#include <string>

namespace ravlen::Data {

// Appends "MM-DD-YYYY HH:MM:SS| " text CR LF to Database_IO.log in the executable's
// folder. Lines that cannot be written are lost silently.
void WriteTrace(const std::string& text);

// Appends one log line to the named log (resolved by ResolveFilePath; ".log" added
// when the resolved name holds no ".").
void WriteUseLog(const std::string& log_name, const std::string& text);

// Appends line CR LF to the file (resolved by ResolveFilePath), creating it.
void AppendLine(const std::string& file_name, const std::string& line);

}  // namespace ravlen::Data
