// Start, main loop and stop of the relay.
#include "relay/relay.h"

#include <algorithm>

#include "databank/data.h"
#include "messaging/file.h"
#include "registry/locator_keys.h"
#include "platform/env.h"
#include "platform/service_manager.h"
#include "relay/delivery.h"
#include "relay/wall_clock.h"
#include "text/upper_case.h"

namespace ravlen::relay {

namespace {

// The reconnection wait doubles from 100 ms up to 5000 ms: 100, 200, 400, 800, 1600, 3200, then
// 5000 for each further failure.
constexpr int kFirstBackoffMs = 100;
constexpr int kMaxBackoffMs = 5000;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kGoodbyeMs = 2000;
constexpr const char* kDefaultFolder = "C:\\ZORC";
constexpr const char* kDefaultPoInput = "C:\\ZORC\\PO.in";
constexpr const char* kDefaultNodesFolder = "C:\\ZORC\\Nodes";

// What the start found of the batch being appended at the last stop, for the log.
std::string SettlementText(const Settlement& settled) {
  std::string text = "the batch being appended at the last stop: ";
  // Without the batch file, the queue file settles all begun texts at once, so here only whether
  // texts is above 0 matters.
  if (settled.batch_lost) {
    text += "its batch file is lost, so the queue file decided for its " +
            std::to_string(settled.begun) + " texts together: ";
    if (settled.how == Recovery::kAssumed) {
      return text + "the program has taken entries from the interface queue since; all "
                    "counted as appended";
    }
    return text + (settled.texts > 0 ? "appended" : "not appended; they will be taken again");
  }
  // For example, begun 5 and texts 3 give "3 of the 5 texts ... are in the interface queue; the
  // rest will be taken again".
  text += std::to_string(settled.texts) + " of the " + std::to_string(settled.begun) +
          " texts it had begun to write are in the interface queue";
  if (settled.how == Recovery::kCompleted) {
    text += " (the last had been cut short and was completed now)";
  }
  if (settled.how == Recovery::kAssumed) {
    text += "; the last cannot be settled, since the program has taken entries from the "
            "interface queue since: counted as appended";
  }
  return text + (settled.texts < settled.begun ? "; the rest will be taken again" : "");
}

}  // namespace

// Members are built in declaration order: settings_ before link_, state_ before node_files_, and
// take_name_ and batch_name_ before staging_ and batch_file_. Each initializer therefore reads a
// member that is already set.
Relay::Relay(const Settings& settings)
    : settings_(settings),
      link_(settings_, this),
      state_(RelayFolder() + "\\Ravlenrelay." + settings.node + ".state"),
      outbox_(RelayFolder() + "\\Ravlenrelay." + settings.node + ".outbox"),
      node_files_(state_),
      watch_(platform::Current().NewFolderWatch()),
      take_name_(RelayFolder() + "\\Ravlenrelay." + settings.node + ".take"),
      batch_name_(RelayFolder() + "\\Ravlenrelay." + settings.node + ".batch"),
      staging_(take_name_),
      batch_file_(batch_name_),
      presence_order_(RelayFolder() + "\\Ravlenrelay." + settings.node + ".presence"),
      status_path_(RelayFolder() + "\\Ravlenrelay." + settings.node + ".status") {}

int Relay::Run(StopSignals& stop) {
  // A failed start gives exit status 1 and skips Stop; Loop returns only on a stop signal.
  if (!Start()) return 1;
  Loop(stop);
  Stop();
  return 0;
}

bool Relay::Start() {
  // The log opens first, so the lock's outcome and every later problem of the start reach it.
  log_.Open(RelayFolder() + "\\Ravlenrelay." + settings_.node + ".log");
  log_.Write("starting as node " + settings_.node + ", broker " + settings_.host + ":" +
             std::to_string(settings_.port) + (settings_.ca_file.empty() ? "" : " (TLS)") +
             (settings_.user.empty() ? "" : ", user " + settings_.user) + ", settings " +
             settings_.databank);
  const std::string lock_path = RelayFolder() + "\\Ravlenrelay." + settings_.node + ".lock";
  platform::InstanceLock::Outcome locked = platform::InstanceLock::Outcome::kUnusable;
  instance_lock_ = platform::InstanceLock::Acquire(lock_path, &locked);
  // A relay already serving this node ends the start; a lock that cannot be made at all is only
  // logged, and the start goes on.
  if (locked == platform::InstanceLock::Outcome::kHeldElsewhere) {
    log_.Write("another ravlen-relay serves the node " + settings_.node + " already (it holds " +
               lock_path + "); this one stops");
    return false;
  }
  if (locked == platform::InstanceLock::Outcome::kUnusable) {
    log_.Write("the lock " + lock_path + " cannot be had (something else bears its name): " +
               "ravlen-relay --status will not see that this relay runs");
  }
  started_wall_ms_ = WallClockMs();
  NoteConnection(false);
  if (const std::string problem = state_.Load(); !problem.empty()) log_.Write(problem);
  // RecoverIntake works on the loaded state, so Load must come first.
  const Settlement intake = RecoverIntake(state_, InterfaceQueue(Data::AppFolder), BatchFile());
  if (intake.how != Recovery::kNothing) log_.Write(SettlementText(intake));
  // These defaults are registered before the locator is queried, so a fresh node reads them just
  // below.
  RegisterDefault(STATUS::kPoInputKey, kDefaultPoInput, kDefaultFolder);
  RegisterDefault(STATUS::kClusterNodesKey, kDefaultNodesFolder, kDefaultNodesFolder);
  platform::Env& env = platform::Current();
  const std::string po = Data::Query(STATUS::kLocator, STATUS::kPoInputKey);
  Outbox::Settled settled = Outbox::Settled::kNone;
  // The outbox gets the PO input queue's current stamp, or nothing when the locator names no
  // queue.
  if (!LoadOutbox(po.empty() ? std::nullopt : env.Stamp(File::ResolveQueuePath(po)), &settled)) {
    log_.Write("the outbox " + outbox_.path() + " cannot be written");
    return false;
  }
  if (settled != Outbox::Settled::kNone) {
    log_.Write(settled == Outbox::Settled::kCommitted
                   ? "the entries being taken at the last stop had left the PO input queue"
                   : "the entries being taken at the last stop are still in the PO input queue");
  }
  if (outbox_.size() > 0) {
    log_.Write(std::to_string(outbox_.size()) + " texts in the outbox wait for confirmation");
  }
  // Seeding the node's own name makes NameAllowed refuse any peer whose name differs from it only
  // in case.
  names_.emplace(text::UpperAscii(settings_.node), settings_.node);
  const std::string nodes = Data::Query(STATUS::kLocator, STATUS::kClusterNodesKey);
  if (nodes.empty()) log_.Write("the locator names no \"ZORC Cluster Nodes\": no node files");
  node_files_.Open(nodes);
  std::string error;
  // A link that cannot be created ends the start; a failed first connection does not, since
  // TryConnect schedules a retry.
  if (!link_.Create(&error)) {
    log_.Write(error);
    return false;
  }
  TryConnect();
  return true;
}

// The outbox's epoch is the one the relay numbers in: the state follows it (it is
// rebuilt from the outbox when lost). Without an outbox to go on from, a new epoch
// begins, so that no receiver takes the new numbers for ones it has seen.
bool Relay::LoadOutbox(const std::optional<platform::FileStamp>& po_now,
                       Outbox::Settled* settled) {
  // kUnwritable ends the start, kRead keeps the outbox's epoch, and every other result begins a
  // new epoch.
  std::string problem;
  const Outbox::Loaded loaded = outbox_.Load(po_now, settled, &problem);
  if (!problem.empty()) log_.Write(problem);
  if (loaded == Outbox::Loaded::kUnwritable) return false;
  const std::string before = state_.Epoch();
  if (loaded == Outbox::Loaded::kRead) {
    // On a mismatch the outbox's epoch wins; a state that cannot be written is logged but does not
    // end the start.
    if (before == outbox_.epoch()) return true;
    log_.Write((before.empty() ? std::string("the state has no epoch")
                               : "the state names the epoch " + before) +
               ": the outbox's, " + outbox_.epoch() + ", goes on");
    if (!state_.SetEpoch(outbox_.epoch())) {
      log_.Write("the state " + state_.databank() + " cannot be written");
    }
    return true;
  }
  // Greater than the last one known, for relays of the previous version.
  const std::string& aside = outbox_.epoch_set_aside();
  // The new epoch follows whichever of the state's epoch and the set-aside one is later according
  // to EpochBefore.
  const std::string& after = EpochBefore(before, aside) ? aside : before;
  const std::string epoch = NewEpoch(after);
  if (!outbox_.Begin(epoch)) return false;
  // On a first start, with no epoch in the state and no outbox set aside, the epoch begins without
  // a log line.
  if (!before.empty() || loaded == Outbox::Loaded::kSetAside) {
    log_.Write(std::string(loaded == Outbox::Loaded::kMissing ? "there is no outbox"
                                                              : "the outbox begins empty") +
               ": a new epoch, " + epoch + ", begins" +
               (after.empty() ? "" : " after " + after) +
               ", and the texts to each node are numbered from 1 under it");
  }
  if (!state_.SetEpoch(epoch)) log_.Write("the state " + state_.databank() + " cannot be written");
  return true;
}

void Relay::Loop(StopSignals& stop) {
  for (;;) {
    // The wait ends on a stop signal, on a change in the queue's folder, or on the broker's
    // socket, which is watched for writing only while the link has output queued.
    Waiting signal{stop.fd()};
    Waiting watch{watch_->fd()};
    Waiting net{link_.Socket(), link_.WantWrite()};
    WaitFor({&signal, &watch, &net}, TimeoutMs());
    // A stop is handled before anything else in the round, so no new work starts after it.
    if (signal.readable && stop.Received()) return;
    const std::int64_t now = MonotonicMs();
    if (net.readable) ReadAll();
    // Reading may have closed the socket, hence the check before writing.
    if (net.writable && link_.Socket() >= 0) link_.Write();
    link_.Misc();
    if (watch.readable && watch_->Drain()) pump_due_ = true;
    if (now >= next_poll_ms_ || (retry_at_ms_ != 0 && now >= retry_at_ms_)) pump_due_ = true;
    if (outbox_.size() > 0 && now >= resend_check_ms_) pump_due_ = true;
    if (connect_started_ms_ >= 0 && now - connect_started_ms_ > kConnectTimeoutMs) link_.Drop();
    // Only one attempt runs at a time: a new one starts once none is running, the link is down and
    // the backoff has passed.
    if (!link_.connected() && connect_started_ms_ < 0 && now >= connect_at_ms_) TryConnect();
    if (pump_due_) Pump();
    if (now >= status_due_ms_) WriteStatus(now);
    node_files_.Flush(now);
    outbox_.Flush();
    log_.Flush(now);
    // A final write sends what this round queued, instead of waiting for the next wait to report
    // the socket writable.
    if (link_.WantWrite()) link_.Write();
  }
}

// A node without a shell has neither key yet: the relay, which does the shell's
// delivery, registers the usual ones (and their folder) so the program finds them.
void Relay::RegisterDefault(const char* key, const std::string& value, const std::string& folder) {
  // A value already in the locator is never overwritten.
  if (!Data::Query(STATUS::kLocator, key).empty()) return;
  // The folder is made first, so a failure leaves the key unregistered rather than pointing at a
  // missing folder.
  if (!platform::Current().MakeFolders(folder)) {
    log_.Write("cannot make the folder " + folder + " for \"" + key + "\"");
    return;
  }
  Data::Set(STATUS::kLocator, key, value);
  log_.Write("registered \"" + std::string(key) + "\" as " + value);
}

// Reads what the broker has sent so far (libmosquitto reads one packet a call), up to
// kMaxBatchBytes of texts, then appends the texts it brought together, before any
// acknowledgement goes out. What is left is read in the next round of the loop.
void Relay::ReadAll() {
  // The loop stops at 256 packets, at kMaxBatchBytes of texts gathered by OnText, or when the
  // socket has nothing more ready; the do-while always reads at least one packet.
  constexpr int kMaxPackets = 256;
  int packets = 0;
  do {
    link_.Read();
  } while (++packets < kMaxPackets && inbound_bytes_ < kMaxBatchBytes &&
           ReadableNow(link_.Socket()));
  DeliverInbound();
}

int Relay::TimeoutMs() const {
  // Takes the earliest pending deadline, where -1 from node_files_ or log_ means nothing is due; a
  // deadline already past clamps to 0, so the wait returns at once.
  const std::int64_t now = MonotonicMs();
  std::int64_t until = next_poll_ms_;
  if (retry_at_ms_ != 0) until = std::min(until, retry_at_ms_);
  if (!link_.connected() && connect_started_ms_ < 0) until = std::min(until, connect_at_ms_);
  if (connect_started_ms_ >= 0) until = std::min<std::int64_t>(until, connect_started_ms_ + kConnectTimeoutMs);
  if (outbox_.size() > 0) until = std::min(until, resend_check_ms_);
  if (node_files_.due_ms() >= 0) until = std::min(until, node_files_.due_ms());
  if (log_.due_ms() >= 0) until = std::min(until, log_.due_ms());
  until = std::min(until, status_due_ms_);
  if (pump_due_) until = now;
  // libmosquitto's keep-alive needs Misc now and then (it pings after a quarter of
  // the keep-alive without traffic at the earliest).
  return static_cast<int>(std::clamp<std::int64_t>(until - now, 0, kKeepAliveSeconds * 250));
}

void Relay::TryConnect() {
  std::string error;
  std::string problem;
  // Every attempt reserves a fresh number, even one that fails, so no will or goodbye of an
  // earlier attempt outranks this one.
  online_order_ = presence_order_.Reserve(&problem);
  if (!problem.empty()) log_.Write(problem);
  connect_started_ms_ = MonotonicMs();
  // The will goes out with the connect, so it must be set first; for example, order 41 gives the
  // will "offline 42".
  if (!link_.SetWill(EncodePresence({false, online_order_ + 1}))) {
    error = "the last will could not be set";
  } else if (!link_.StartConnect(&error)) {
    error = error.empty() ? "the connection could not be started" : error;
  }
  if (!error.empty()) {
    // Cleared so that Loop neither times out an attempt that never started nor holds back the
    // retry.
    connect_started_ms_ = -1;
    ConnectLater(error);
  }
}

void Relay::ConnectLater(const std::string& why) {
  // Each call doubles the wait; OnConnected resets it to 0, so the next failure waits 100 ms
  // again.
  backoff_ms_ = backoff_ms_ == 0 ? kFirstBackoffMs : std::min(backoff_ms_ * 2, kMaxBackoffMs);
  connect_at_ms_ = MonotonicMs() + backoff_ms_;
  // A repeated reason is logged and reported only once; OnConnected clears it, so the next problem
  // is reported.
  if (why != last_connect_problem_) {
    const std::string text = "no connection to the broker " + settings_.host + ":" +
                             std::to_string(settings_.port) + " (" + why +
                             "); trying again, entries wait";
    log_.Write(text);
    platform::NotifyServiceManager("STATUS=" + text);
    last_connect_problem_ = why;
  }
}

void Relay::OnConnected() {
  connect_started_ms_ = -1;
  backoff_ms_ = 0;
  last_connect_problem_.clear();
  log_.Write("connected to the broker");
  NoteConnection(true);
  // A service manager counts the relay as started once it has recovered what the last
  // run left (Start) and reaches the broker.
  platform::NotifyServiceManager("READY=1\nSTATUS=connected to the broker " + settings_.host +
                                 ":" + std::to_string(settings_.port));
  link_.Subscribe(InboxFilter(settings_.node));
  link_.Subscribe(kPresenceFilter);
  link_.Subscribe(kRemotePresenceFilter);
  link_.Subscribe(SyncTopic(settings_.node));
  int mid = 0;
  // Retained, so that peers subscribing later still receive this announcement.
  link_.Publish(PresenceTopic(settings_.node), EncodePresence({true, online_order_}),
                /*retain=*/true, &mid);
  // Comes back after the retained presences the subscription brought.
  link_.Publish(SyncTopic(settings_.node), std::to_string(++sync_marker_), false, &mid);
  sending_.clear();  // everything unconfirmed is published again
  pump_due_ = true;
}

void Relay::OnConnectFailed(const std::string& reason) {
  connect_started_ms_ = -1;
  NoteConnection(false);
  ConnectLater(reason);
}

void Relay::OnDisconnected(const std::string& reason) {
  connect_started_ms_ = -1;
  NoteConnection(false);
  ConnectLater(reason);
}

void Relay::Stop() {
  log_.Write("stopping");
  platform::NotifyServiceManager("STOPPING=1");
  if (link_.connected()) {
    // The goodbye carries the same order as the will, online_order_ + 1; since equal orders count
    // as the same announcement, either may replace the other.
    link_.Publish(PresenceTopic(settings_.node), EncodePresence({false, online_order_ + 1}),
                  /*retain=*/true, &goodbye_mid_);
    const std::int64_t until = MonotonicMs() + kGoodbyeMs;
    // Serves only the socket, for at most 2 s, until goodbye_acknowledged_ is set or the link
    // drops.
    while (link_.connected() && !goodbye_acknowledged_ && MonotonicMs() < until) {
      Waiting net{link_.Socket(), link_.WantWrite()};
      WaitFor({&net}, 100);
      if (net.readable) ReadAll();
      if (net.writable && link_.Socket() >= 0) link_.Write();
    }
    link_.Disconnect();
  }
  node_files_.RemoveAll();
  NoteConnection(false);
  WriteStatus(MonotonicMs());
  log_.Flush();
}

}  // namespace ravlen::relay
