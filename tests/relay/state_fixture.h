// The relay's records in a drive folder of their own: its state databank, its batch
// file and an interface queue, read again as a fresh start of the relay reads them.
#pragma once

#include <string>

#include "../messaging/queue_fixture.h"
#include "relay/delivery.h"
#include "relay/relay_state.h"

namespace ravlen::relay {

class StateTest : public testing::QueueTest {
 protected:
  static constexpr const char* kQueue = "C:\\TEMP\\in.POF";
  static constexpr const char* kStateBank = "C:\\TEMP\\relay.state";
  static constexpr const char* kBatch = "C:\\TEMP\\relay.batch";
  // The state as a fresh start of the relay reads it; the start gives a state without
  // one the outbox's epoch (here "1").
  RelayState Restarted() {
    RelayState state(kStateBank);
    state.Load();
    if (state.Epoch().empty()) state.SetEpoch("1");
    return state;
  }
  static Inbound Text(const char* sender, MessageId id, const std::string& text,
                      std::uint64_t confirmed = 0) {
    return Inbound{sender, std::move(id), confirmed, sender, text, ""};
  }
};

}  // namespace ravlen::relay
