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
#include "relay/outbox.h"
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

// The longest a take waits for other programs to let go of the PO input queue.
inline constexpr int kQueueHoldWaitMs = 100;
// Entries and texts longer than this are refused (logged without their text).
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
  enum class Step { kAgain, kIdle, kWait };
  enum class Take { kTaken, kNothing, kWaits, kFull, kFailed };
  // How far the texts waiting for one destination have been published.
  struct Sending {
    std::uint64_t sent = 0;          // the highest number published since the last resend
    std::int64_t progress_ms = 0;    // the last confirmation, or the first publication
  };
  // An entry of the PO input queue as the relay treats it.
  struct Taken {
    std::string entry;
    std::optional<Outbox::Item> item;  // a text to send, or nothing: dropped
    std::string why;                   // dropped: the reason
  };

  // --- relay.cc: start, loop, stop.
  bool Start();
  void Loop(StopSignals& stop);
  void Stop();
  void RegisterDefault(const char* key, const std::string& value, const std::string& folder);
  void TryConnect();
  void ConnectLater(const std::string& why);
  int TimeoutMs() const;
  void ReadAll();

  // --- relay_outbound.cc: the PO input queue and the outbox.
  void Pump();
  // Moves entries from the top of the PO input queue into the outbox.
  Step TakeEntries(const std::string& queue);
  Take TakeOnce(const std::string& path);
  bool ReplaceQueue(const std::string& path, const platform::FileStamp& read,
                    bool last_read_taken);
  // What to do with one entry; nothing when it must wait at the top.
  std::optional<Taken> Classify(const std::string& entry);
  bool Known(const std::string& node) const;
  void LogTaken(const std::vector<Taken>& taken, const std::vector<std::uint64_t>& sequences);
  void PublishOutbox();
  void DeliverOwn();
  void OnAck(const std::string& sender, const MessageId& up_to);
  void WatchQueueFolder(const std::string& queue);

  // --- relay_replaced_queue.cc: what is written to a PO input queue that a take replaced.
  bool SettleReplacedQueue(const std::string& path);
  bool CarryLateEntries(const std::string& path, bool in_use);

  // --- relay_inbound.cc: what the broker brings.
  void OnPresence(const std::string& peer, std::string_view payload);
  void OnSync(std::string_view payload);
  void OnText(const std::string& sender, std::string_view payload);
  // False (logged once) for a node whose name differs from a known one only in case.
  bool NameAllowed(const std::string& node);
  void DeliverInbound();
  const std::string& InterfaceQueueNow();
  // The name the batch file goes by now.
  const std::string& BatchFile();

  Settings settings_;
  MqttLink link_;
  RelayState state_;
  Outbox outbox_;
  NodeFiles node_files_;
  RelayLog log_;
  std::unique_ptr<FolderWatch> watch_;  // the PO input queue's folder
  // The usual names of the staging file and the batch file, and the names they go by
  // now (OwnName, own_files.h).
  std::string take_name_;
  std::string batch_name_;
  std::string staging_;     // the new content of the PO input queue before it replaces it
  std::string batch_file_;  // the batch being appended to the interface queue
  // The PO input queue that the last take replaced, now at the staging file's name.
  struct Replaced {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t carried = 0;  // its bytes up to here are in the queue
    std::int64_t since_ms = 0;
  };
  std::optional<Replaced> replaced_;

  std::vector<Inbound> inbound_;       // texts of the current read, not yet appended
  std::map<std::string, bool> peers_;  // every node that announced itself: online?
  std::map<std::string, std::string> names_;  // upper-cased node name -> the name known
  std::set<std::string> refused_names_;        // logged once each
  std::map<std::string, Sending> sending_;
  bool synced_ = false;                // peers_ holds what the broker knew at connection
  std::int64_t synced_at_ms_ = 0;
  std::uint64_t sync_marker_ = 0;
  bool pump_due_ = true;
  bool po_missing_logged_ = false;
  bool outbox_full_logged_ = false;
  bool intake_failed_logged_ = false;
  std::string po_queue_;               // the locator's "ZORC PO Input" when last read
  std::int64_t po_queue_read_ms_ = 0;
  std::string interface_queue_;        // the program's interface queue when last looked up
  std::int64_t interface_queue_read_ms_ = 0;
  std::int64_t next_poll_ms_ = 0;
  std::int64_t retry_at_ms_ = 0;       // a refused file step is tried again then
  std::int64_t resend_check_ms_ = 0;
  std::int64_t connect_at_ms_ = 0;
  std::int64_t connect_started_ms_ = -1;
  int backoff_ms_ = 0;
  std::string last_connect_problem_;
  int goodbye_mid_ = -1;
  bool goodbye_acknowledged_ = false;
};

}  // namespace ravlen::relay
