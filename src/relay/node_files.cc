#include "relay/node_files.h"

#include <algorithm>
#include <memory>

#include "platform/env.h"
#include "relay/order.h"

namespace ravlen::relay {

void NodeFiles::Open(const std::string& folder) {
  folder_ = folder;
  created_ = state_.NodeFiles();
}

void NodeFiles::PeerOnline(const std::string& peer) {
  if (folder_.empty() || !IsValidNodeName(peer)) return;
  platform::Env& env = platform::Current();
  if (env.FileExists(PathOf(peer))) return;  // ours already, or not ours: left alone
  // Recorded first: a file that exists is then always on the record, even when the
  // relay stops right after creating it.
  if (std::find(created_.begin(), created_.end(), peer) == created_.end()) {
    created_.push_back(peer);
    state_.SetNodeFiles(created_);
  }
  std::unique_ptr<platform::WritableFile> file = env.AppendFile(PathOf(peer));
  if (file) {
    file->Write(peer + "\r\n");
    file->Close();
  }
}

void NodeFiles::PeerOffline(const std::string& peer) {
  if (std::find(created_.begin(), created_.end(), peer) == created_.end()) return;
  if (Remove(peer)) state_.SetNodeFiles(created_);
}

void NodeFiles::KeepOnly(const std::set<std::string>& online) {
  bool changed = false;
  for (const std::string& peer : std::vector<std::string>(created_)) {
    if (online.count(peer) == 0) changed = Remove(peer) || changed;
  }
  if (changed) state_.SetNodeFiles(created_);
}

// Forgets the file once it is gone (also when someone else removed it); a file that
// cannot be deleted now stays on the record and is tried again later.
bool NodeFiles::Remove(const std::string& peer) {
  platform::Env& env = platform::Current();
  const std::string path = PathOf(peer);
  if (!folder_.empty() && env.FileExists(path) && !env.DeleteFile(path)) return false;
  created_.erase(std::remove(created_.begin(), created_.end(), peer), created_.end());
  return true;
}

}  // namespace ravlen::relay
