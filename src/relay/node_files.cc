#include "relay/node_files.h"

#include "platform/env.h"
#include "relay/order.h"
#include "text/upper_case.h"

namespace ravlen::relay {

void NodeFiles::Open(const std::string& folder) {
  folder_ = folder;
  const std::vector<std::string> names = state_.NodeFiles();
  created_ = std::set<std::string>(names.begin(), names.end());
  marks_ = state_.NodeFileMarks();
}

bool NodeFiles::Record() {
  return state_.SetNodeFiles(std::vector<std::string>(created_.begin(), created_.end()), marks_);
}

void NodeFiles::PeerOnline(const std::string& peer) {
  if (folder_.empty() || !IsValidNodeName(peer)) return;
  to_create_.insert(peer);
}

void NodeFiles::PeerOffline(const std::string& peer) {
  to_create_.erase(peer);
  // A removed file that is still on the record is harmless: it is recorded at Flush.
  if (created_.count(peer) > 0 && Remove(peer)) record_due_ = true;
}

void NodeFiles::Flush(std::int64_t now_ms) {
  if (to_create_.empty() && !record_due_) {
    since_ms_ = -1;
    return;
  }
  if (since_ms_ < 0) since_ms_ = now_ms;
  if (now_ms < since_ms_ + kBatchMs) return;
  since_ms_ = now_ms;  // a step that fails is tried again a batch later
  platform::Env& env = platform::Current();
  // The folder is listed once for all of them (a look for one missing file would list
  // it too); names compare without regard to case, as the folder's do.
  std::vector<std::string> listed;
  if (!to_create_.empty() && !env.ListFolder(folder_, "*", &listed)) return;
  std::set<std::string> present;
  for (const std::string& name : listed) present.insert(text::UpperAscii(name));
  std::vector<std::string> creating;
  std::vector<std::string> claimed;
  for (const std::string& peer : to_create_) {
    // Ours already, or not ours: left alone.
    if (present.count(text::UpperAscii(peer)) > 0) continue;
    creating.push_back(peer);
    if (created_.insert(peer).second) claimed.push_back(peer);
  }
  // Recorded first: a file that exists is then always on the record, even when the
  // relay stops right after creating it. A record that cannot be written claims
  // nothing: the files wait for the next Flush.
  if ((record_due_ || !claimed.empty()) && !Record()) {
    for (const std::string& peer : claimed) created_.erase(peer);
    Record();  // the state in memory names only the files that exist
    return;
  }
  record_due_ = false;
  to_create_.clear();
  since_ms_ = -1;
  std::vector<platform::Env::NewFileText> files;
  for (const std::string& peer : creating) files.push_back({peer, peer + "\r\n"});
  const std::vector<std::string> made =
      env.CreateNewFiles(folder_, files, platform::NewFileAccess::kShared);
  // A file that another program made in the meantime is not ours.
  const std::set<std::string> made_set(made.begin(), made.end());
  bool unclaimed = false;
  for (const std::string& peer : claimed) {
    if (made_set.count(peer) == 0) unclaimed = created_.erase(peer) > 0 || unclaimed;
  }
  for (const std::string& peer : made) {
    const QueueMark mark = MarkQueue(PathOf(peer));
    if (mark.exists) marks_[peer] = mark;
  }
  if (unclaimed || !made.empty()) Record();
}

void NodeFiles::KeepOnly(const std::set<std::string>& online) {
  bool changed = false;
  for (const std::string& peer : std::set<std::string>(created_)) {
    if (online.count(peer) == 0) changed = Remove(peer) || changed;
  }
  if (changed) Record();
}

// Forgets the file once it is gone (also when someone else removed it) or is no file
// of the relay's own any more (what stands there now is left as it is, never opened);
// an own file that cannot be deleted now stays on the record and is tried again later.
// A file that is not the one the relay made is forgotten, never deleted.
bool NodeFiles::Remove(const std::string& peer) {
  platform::Env& env = platform::Current();
  const std::string path = PathOf(peer);
  if (!folder_.empty() && env.InspectOwn(path, nullptr) == platform::OwnFile::kOwn &&
      IsOurs(peer) && !env.DeleteOwnFile(path)) {
    return false;
  }
  created_.erase(peer);
  marks_.erase(peer);
  return true;
}

bool NodeFiles::IsOurs(const std::string& peer) const {
  const std::string path = PathOf(peer);
  auto mark = marks_.find(peer);
  if (mark != marks_.end()) {
    return MarkQueue(path).SameFile(mark->second);
  }
  std::string bytes;
  const std::string written = peer + "\r\n";
  return platform::Current().ReadOwnSmallFile(path, written.size() + 1, &bytes) &&
         bytes == written;
}

}  // namespace ravlen::relay
