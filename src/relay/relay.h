// The relay: one loop that carries this node's PO input queue to the broker, the
// broker's messages to this node's Ravlen, and the peers' presence to node files.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/waiting.h"
#include "relay/delivery.h"
#include "relay/mqtt_link.h"
#include "relay/node_files.h"
#include "relay/order.h"
#include "relay/outbox.h"
#include "relay/presence.h"
#include "relay/relay_log.h"
#include "relay/relay_state.h"
#include "relay/settings.h"
#include "relay/status_report.h"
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
// The texts for the program that one append takes at most (the one that passes it
// included): what is read from the broker in one go and what this node's own texts
// are handed over in, so that a burst of long texts costs a few megabytes.
inline constexpr std::size_t kMaxBatchBytes = 4 << 20;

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
    std::string entry;                 // its text (once taken: as far as the log shows it)
    std::optional<Outbox::Item> item;  // a text to send, or nothing: dropped
    std::string why;                   // dropped: the reason
  };
  // What a take moves from the PO input queue, and what stays there.
  struct Selection {
    std::vector<Taken> taken;
    std::vector<Outbox::Item> items;  // the texts of `taken`
    std::string rest;                 // the entries that stay, in their order
    bool last_taken = false;          // the last entry read is taken
    bool more = false;                // entries that could be taken are left for the next
    std::set<std::string> lanes_full; // destinations whose entries wait at their bound
    Take stopped = Take::kNothing;    // why nothing is taken, when nothing is
    std::size_t held_prefix = 0;      // `rest` begins with this many bytes of entries
                                      // for `lanes_full` alone
  };
  // The front of the PO input queue that the last take wrote: entries for destinations
  // at their bound alone. The next take passes over it unread while they still are:
  // only appends change the queue file until the relay replaces it.
  struct HeldPrefix {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::size_t bytes = 0;
    std::set<std::string> destinations;
  };

  // --- relay.cc: start, loop, stop.
  bool Start();
  bool LoadOutbox(const std::optional<platform::FileStamp>& po_now, Outbox::Settled* settled);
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
  Selection Select(std::string_view content, const HeldPrefix* skip);
  void LogLanes(const std::set<std::string>& full);
  bool ReplaceQueue(const std::string& path, const platform::FileStamp& read,
                    bool last_read_taken);
  // What to do with one entry; nothing when it must wait at the top.
  std::optional<Taken> Classify(const std::string& entry, const Order& order);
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

  // --- relay_status.cc: the status file for `ravlen-relay --status`.
  void NoteConnection(bool connected);
  void StatusChanged();
  void FollowWaitingTexts(std::int64_t wall_ms);
  void WriteStatus(std::int64_t now);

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
  std::size_t inbound_bytes_ = 0;      // their length
  std::map<std::string, bool> peers_;  // every node that announced itself: online?
  std::map<std::string, std::uint64_t> presence_orders_;  // of each peer's presence taken
  PresenceOrder presence_order_;
  std::uint64_t online_order_ = 0;     // this connection's announcement (the will: one more)
  std::map<std::string, std::string> names_;  // upper-cased node name -> the name known
  std::set<std::string> refused_names_;        // logged once each
  std::set<std::string> beyond_logged_;        // counts refused as beyond a sender's: once each
  std::set<std::string> bad_ack_logged_;       // peers whose confirmation passed what was sent
  std::map<std::string, Sending> sending_;
  bool synced_ = false;                // peers_ holds what the broker knew at connection
  std::int64_t synced_at_ms_ = 0;
  std::uint64_t sync_marker_ = 0;
  bool pump_due_ = true;
  bool po_missing_logged_ = false;
  bool outbox_full_logged_ = false;
  std::set<std::string> lane_full_logged_;  // destinations at their bound in the outbox
  bool more_to_take_ = false;               // the last take left entries it could take
  std::optional<HeldPrefix> held_prefix_;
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

  // The status file and the lock that tells that this relay runs.
  std::string status_path_;
  std::unique_ptr<platform::InstanceLock> instance_lock_;
  struct Waited {
    std::deque<std::pair<std::uint64_t, std::int64_t>> seen;  // sequence, first seen (wall)
    std::uint64_t confirmed = 0;
    bool confirmed_seen = false;
    std::int64_t confirmed_ms = 0;  // wall time of the last confirmation seen
  };
  std::map<std::string, Waited> waited_;
  std::int64_t started_wall_ms_ = 0;
  bool status_connected_ = false;
  std::int64_t connection_since_ms_ = 0;
  std::int64_t status_due_ms_ = 0;
  std::int64_t status_written_ms_ = 0;
  std::string status_content_;
  bool status_unwritable_logged_ = false;
};

}  // namespace ravlen::relay
