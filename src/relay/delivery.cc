#include "relay/delivery.h"

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "platform/env.h"
#include "registry/locator_keys.h"

namespace ravlen::relay {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string InterfaceQueue(const std::string& fallback_folder) {
  const std::string key = STATUS::QueueKey(kProgramName, "interface");
  std::string queue = Data::Query(STATUS::kLocator, key);
  if (!queue.empty()) return queue;
  // Read without registering anything: the program registers its own status
  // databank and queue when it starts.
  const std::string status = Data::Query(STATUS::kLocator, STATUS::kStatusKey);
  std::string folder =
      status.empty() ? "" : FolderOf(Data::Query(status, std::string(kProgramName) + " path"));
  if (folder.empty()) folder = fallback_folder;
  return folder + "\\" + kProgramName + ".interface.POF";
}

DeliveryResult Deliver(RelayState& state, const std::string& queue, const std::string& sender,
                       const MessageId& id, const std::string& source, const std::string& text) {
  if (state.Delivered(sender, id)) return DeliveryResult::kDuplicate;
  const std::string entry = File::WrapSource(source, text);
  const std::string path = File::ResolveQueuePath(queue);
  platform::Env& env = platform::Current();
  std::string content;
  const QueueMark before = ReadQueue(path, &content);
  state.BeginDelivery(sender, id, before, File::CloseEveryLine(entry + std::string(File::kLineEnd)));
  File::AppendEntry(queue, entry);
  // AppendEntry tells nothing; a queue file that neither grew nor was replaced (by
  // the program taking an entry) did not get the entry.
  const QueueMark after = MarkOf(env.Stamp(path));
  const bool grew = after.exists && (!before.exists || after.inode != before.inode ||
                                     after.device != before.device || after.size > before.size);
  if (!grew) {
    state.CancelDelivery(sender);
    return DeliveryResult::kFailed;
  }
  return DeliveryResult::kAppended;
}

}  // namespace ravlen::relay
