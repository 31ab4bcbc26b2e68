// The relay: one loop that carries this node's PO input queue to the broker, the
// broker's messages to this node's Ravlen, and the peers' presence to node files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/waiting.h"
#include "relay/delivery.h"
#include "relay/mqtt_link.h"
#include "relay/node_files.h"
#include "relay/order.h"
#include "relay/relay_log.h"
#include "relay/relay_state.h"
#include "relay/settings.h"
#include "relay/wire.h"

namespace ravlen::relay {

// The loop waits through the platform layer (waiting.h).
using platform::FolderWatch;
using platform::MonotonicMs;
using platform::ReadableNow;
using platform::StopSignals;
using platform::WaitFor;
using platform::Waiting;

// Entries longer than this are refused (written to the log and dropped).
inline constexpr std::size_t kMaxEntryBytes = 1 << 20;

class Relay : public MqttListener {
 public:
  explicit Relay(const Settings& settings);

  // Runs until SIGTERM or SIGINT; returns the exit status.
  int Run(StopSignals& stop);

  // MqttListener.
  void OnConnected() override;
  void OnConnectFailed(const std::string& reason) override;
  void OnDisconnected(const std::string& reason) override;
  void OnPublished(int mid) override;
  void OnMessage(const std::string& topic, std::string_view payload) override;

 private:
  // An entry at the top of the PO input queue being carried out: published and
  // waiting for the broker, or done and waiting to leave the queue.
  struct InFlight {
    std::string entry;  // as ReadTopEntry gives it
    std::string what;   // for the log: "sent <id>"
    std::string topic;
    std::string payload;
    std::set<int> mids;  // every publication of it (again after a reconnection)
    bool published = false;
    bool acknowledged = false;
  };
  enum class Step { kAgain, kIdle, kWait };

  // --- relay.cc: start, loop, stop.
  bool Start();
  void Loop(StopSignals& stop);
  void Stop();
  void RegisterDefault(const char* key, const std::string& value, const std::string& folder);
  void TryConnect();
  void ConnectLater(const std::string& why);
  int TimeoutMs() const;
  void ReadAll();

  // --- relay_outbound.cc: the PO input queue.
  void Pump();
  Step HandleTop(const std::string& queue);
  bool Carried(const Order& order) const;
  Step DeliverHere(const std::string& queue, const std::string& entry, const QueueMark& mark,
                   const Order& order);
  Step SendWindow(const std::string& content, const QueueMark& mark);
  Step Publish();
  bool AllAcknowledged() const;
  // Takes the entries in flight from the queue, and logs what was done with each.
  Step TakeInFlight(const std::string& queue);
  // Takes an entry that is not carried out.
  Step Drop(const std::string& queue, const std::string& entry, const std::string& why);
  Step StateNotWritten();
  void WatchQueueFolder(const std::string& queue);

  // --- relay_inbound.cc: what the broker brings.
  void OnPresence(const std::string& peer, std::string_view payload);
  void OnSync(std::string_view payload);
  void OnText(const std::string& sender, std::string_view payload);
  void DeliverInbound();
  const std::string& InterfaceQueueNow();

  Settings settings_;
  MqttLink link_;
  RelayState state_;
  NodeFiles node_files_;
  RelayLog log_;
  std::unique_ptr<FolderWatch> watch_;  // the PO input queue's folder
  std::string staging_;  // the new content of the PO input queue before it replaces it

  std::vector<Inbound> inbound_;      // texts of the current read, not yet appended
  std::vector<InFlight> in_flight_;  // top entries of the PO input queue, in order
  std::map<std::string, bool> peers_;  // every node that announced itself: online?
  bool synced_ = false;                // peers_ holds what the broker knew at connection
  std::int64_t synced_at_ms_ = 0;
  std::uint64_t sync_marker_ = 0;
  bool refusing_ = false;              // dropping the connection: take no more messages
  bool pump_due_ = true;
  bool po_missing_logged_ = false;
  std::string po_queue_;               // the locator's "ZORC PO Input" when last read
  std::int64_t po_queue_read_ms_ = 0;
  std::string interface_queue_;        // the program's interface queue when last looked up
  std::int64_t interface_queue_read_ms_ = 0;
  std::int64_t next_poll_ms_ = 0;
  std::int64_t retry_at_ms_ = 0;       // a refused file step is tried again then
  std::int64_t connect_at_ms_ = 0;
  std::int64_t connect_started_ms_ = -1;
  int backoff_ms_ = 0;
  std::string last_connect_problem_;
  int goodbye_mid_ = -1;
  bool goodbye_acknowledged_ = false;
};

}  // namespace ravlen::relay
