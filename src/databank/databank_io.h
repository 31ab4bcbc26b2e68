// The file steps shared by the databank operations: reading a databank whole,
// appending one line, choosing a swap name, and rewriting a databank through a swap
// file so that it is never lost or left half written. Internal to the Data module.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace ravlen::Data::internal {

// A databank's bytes together with the stamp they were read under.
struct Snapshot {
  platform::FileStamp stamp;
  std::string text;
};

// Whether a file or a folder stands at the path.
bool Occupied(const std::string& path);

// Opens the file for reading and reads it whole. *handle receives the number the
// file was opened on (0 when it could not be opened). False when the file could not
// be opened or read to its end; *text is then empty.
bool ReadWhole(const std::string& path, int* handle, std::string* text);

// Appends `line` and CR LF to the file, creating it when missing. When the file's
// last line lacks its line end, CR LF is written first so that the new line stands
// on its own; when the file's end cannot be read, CR LF is written first too (an
// empty line is harmless, a line run into another is not). `known`, when given, is
// what the caller last read of the file; it saves reading the file again while the
// file's stamp is unchanged. False when nothing could be written.
bool AppendToFile(const std::string& path, std::string_view line, const Snapshot* known);

// The first free swap path for the databank in TempFolder: "DSP.", the databank's
// listed name, ".", a hexadecimal counter from 1, ".TMP". A name is free when neither
// a file nor a folder stands there. Empty when TempFolder cannot be listed.
std::string FindSwapName(const std::string& databank);

// Copies each line of `text`, followed by CR LF, to *out, except the property lines
// whose key satisfies `drop`. Returns how many lines were dropped.
std::size_t CopyLinesExcept(std::string_view text,
                            const std::function<bool(std::string_view key)>& drop,
                            std::string* out);

// The handle numbers a rewrite took for the swap and the databank, as the trace
// prints them (0: none taken, because no databank existed).
struct RewriteHandles {
  int swap = 0;
  int databank = 0;
};

enum class RewriteOutcome {
  kNoDatabank,  // no file stands at the path; nothing was opened or written
  kUnreadable,  // the databank could not be read; it is as it was
  kDeclined,    // the editor found nothing to change; *snapshot holds what was read
  kReplaced,    // the databank holds the editor's new content
  kFailed,      // the new content could not be put in place; the databank is as it was
};

// Builds the databank's new content from its bytes; false when nothing is to change.
using Editor = std::function<bool(std::string_view old_text, std::string* new_text)>;

// Rewrites the databank at `path`. The swap file (`swap`, from AllocateSwap) is
// written and closed completely and read back before it replaces the databank in
// one step, and only when the databank is still the file that was read; when another
// program changed the databank meanwhile, the rewrite starts again from reading it,
// now holding the databank alone from the reading on (a bounded number of times, and
// within the wait limit), so a line appended by another program is never lost. A
// line that a program without our locks appends to the old file after the replace is
// appended to the new one when that program lets go of the old file within the wait
// limit.
// On every outcome no swap file of this call is left behind.
RewriteOutcome Rewrite(const std::string& databank, const std::string& path, std::string swap,
                       const Editor& edit, RewriteHandles* handles, Snapshot* snapshot);

}  // namespace ravlen::Data::internal
