// Handing a text to this node's Ravlen: one entry of its interface queue, appended at
// most once per message id (see relay_state.h for how a stop in the middle is settled).
#pragma once

#include <string>

#include "relay/relay_state.h"
#include "relay/wire.h"

namespace ravlen::relay {

inline constexpr const char* kProgramName = "Ravlen";

// The program's interface queue: the path the locator names under "Ravlen interface";
// without one, the default the program registers on its first housekeeping tick
// (Ravlen.interface.POF in its folder, which its status record's " path" names), or,
// before the program has ever run, that file in `fallback_folder`.
std::string InterfaceQueue(const std::string& fallback_folder);

enum class DeliveryResult {
  kAppended,
  kDuplicate,  // appended before: nothing written
  kFailed,     // the queue file could not be written: nothing recorded, try again later
};

// Appends "SET SOURCE = <source>" and `text` to `queue` unless the message `id` from
// `sender` was appended before.
DeliveryResult Deliver(RelayState& state, const std::string& queue, const std::string& sender,
                       const MessageId& id, const std::string& source, const std::string& text);

}  // namespace ravlen::relay
