// Forms of the databank operations that tell their caller what they achieved, for the
// operations built on them that must not go on after a failed step. Internal.
#pragma once

#include <string>

#include "databank/databank_io.h"

namespace ravlen::Data::internal {

// Set; true when the databank now holds what was asked (the property key=value as
// its last line, or no line of the key for an empty value).
bool SetProperty(const std::string& databank, const std::string& key, const std::string& value);

struct KeyRewrite {
  std::string path;  // the databank's resolved path
  RewriteOutcome outcome = RewriteOutcome::kFailed;
  RewriteHandles handles;
  Snapshot snapshot;  // what was read, when the rewrite was declined
};

// Allocates a swap and rewrites the databank, in one step, without the property
// lines of `key` and with `last_line` (CR LF included; may be empty) at its end.
// With `only_when_found`, a databank that does not hold the key is not rewritten
// (kDeclined). Writes no trace line of its own beyond AllocateSwap's.
KeyRewrite RewriteKey(const std::string& databank, const std::string& key, std::string last_line,
                      bool only_when_found);

// The two trace lines of RemoveEntry.
void TraceRemoveEntry(const std::string& databank, const std::string& key,
                      const RewriteHandles& handles);

}  // namespace ravlen::Data::internal
