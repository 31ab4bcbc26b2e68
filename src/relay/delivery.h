// Handing a text to this node's Ravlen: one entry of its interface queue, appended at
// most once per message id (see relay_state.h for how a stop in the middle is settled).
#pragma once

#include <string>
#include <vector>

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

// A text for the program: "SET SOURCE = <source>" and `text` become one entry.
struct Inbound {
  std::string sender;
  MessageId id;
  std::string source;
  std::string text;
};

// Appends each text to `queue` in order, unless its message was appended before
// (also earlier in the same list). One record covers them all. Once one cannot be
// appended, it and all after it fail. The results are in the order of `texts`.
std::vector<DeliveryResult> DeliverAll(RelayState& state, const std::string& queue,
                                       const std::vector<Inbound>& texts);

}  // namespace ravlen::relay
