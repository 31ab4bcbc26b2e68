// The node files of the peers that are online, in the cluster nodes folder. The relay
// creates a file only where none exists and removes only files it created; the names
// of those it created are kept in its state, so that a start after a crash removes
// the ones whose peers went offline meanwhile. Which file each one is (device, number,
// birth time) is kept beside its name once it is made, and a file is removed only
// when it is still that one: a name on the record (a damaged or planted state) never
// takes a file that someone else made. A name without that mark (a state of the
// previous version, or a stop just after the file was made) takes the file only when
// it holds exactly what the relay writes, the name and CR LF. A name is recorded before its file is
// created; the files of the peers that came or went within kBatchMs are recorded
// together (Flush) and made together (Env::CreateNewFiles), with two listings of the
// folder for all of them: when many nodes start at once, each costs a relay a few map
// entries and a file, not a rewrite of its state or a look through the folder.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "relay/relay_state.h"

namespace ravlen::relay {

class NodeFiles {
 public:
  explicit NodeFiles(RelayState& state) : state_(state) {}

  // The folder (Windows path) the files go in; empty: no node files at all. Reads the
  // names of the files this relay created earlier.
  void Open(const std::string& folder);

  // The file is created at the next Flush.
  void PeerOnline(const std::string& peer);
  void PeerOffline(const std::string& peer);
  // Once kBatchMs have passed since the first change not yet recorded (`now_ms` on
  // the monotonic clock): records the names of the files still to create, then creates
  // them. While the record cannot be written, none is created: they wait for the next
  // Flush.
  void Flush(std::int64_t now_ms);
  // When Flush has work to do; -1 when it has none.
  std::int64_t due_ms() const { return since_ms_ < 0 ? -1 : since_ms_ + kBatchMs; }
  static constexpr std::int64_t kBatchMs = 100;
  // Removes the files this relay created for peers not in `online`.
  void KeepOnly(const std::set<std::string>& online);
  // Removes every file this relay created.
  void RemoveAll() { KeepOnly({}); }

 private:
  bool Remove(const std::string& peer);
  bool IsOurs(const std::string& peer) const;
  bool Record();
  std::string PathOf(const std::string& peer) const { return folder_ + "\\" + peer; }

  RelayState& state_;
  std::string folder_;
  std::set<std::string> created_;
  std::map<std::string, QueueMark> marks_;  // which file each of created_ is, once made
  std::set<std::string> to_create_;
  bool record_due_ = false;  // files removed since the record was written
  std::int64_t since_ms_ = -1;  // the first change that Flush has not yet taken
};

}  // namespace ravlen::relay
