#include "relay/delivery.h"

#include <map>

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

namespace {

// Appends the texts, none of them a copy; all from one epoch per sender.
std::vector<DeliveryResult> AppendBatch(RelayState& state, const std::string& queue,
                                        const std::vector<const Inbound*>& texts) {
  platform::Env& env = platform::Current();
  const std::string path = File::ResolveQueuePath(queue);
  std::vector<RelayState::Delivery> deliveries;
  std::vector<std::string> entries;
  for (const Inbound* text : texts) {
    entries.push_back(File::WrapSource(text->source, text->text));
    deliveries.push_back(RelayState::Delivery{
        text->sender, text->id, File::CloseEveryLine(entries.back() + std::string(File::kLineEnd))});
  }
  std::vector<DeliveryResult> results(texts.size(), DeliveryResult::kFailed);
  std::string content;
  QueueMark last = ReadQueue(path, &content);
  if (!state.BeginDeliveries(deliveries, last)) return results;
  std::size_t appended = 0;
  for (; appended < entries.size(); ++appended) {
    File::AppendEntry(queue, entries[appended]);
    // AppendEntry tells nothing; a queue file that neither grew nor was replaced (by
    // the program taking an entry) did not get the entry.
    const QueueMark now = MarkOf(env.Stamp(path));
    const bool grew = now.exists && (!last.exists || now.inode != last.inode ||
                                     now.device != last.device || now.size > last.size);
    if (!grew) break;
    results[appended] = DeliveryResult::kAppended;
    last = now;
  }
  state.EndDeliveries(appended);
  return results;
}

}  // namespace

std::vector<DeliveryResult> DeliverAll(RelayState& state, const std::string& queue,
                                       const std::vector<Inbound>& texts) {
  std::vector<DeliveryResult> results(texts.size(), DeliveryResult::kDuplicate);
  std::vector<const Inbound*> batch;
  std::vector<std::size_t> positions;
  std::map<std::string, MessageId> newest;  // per sender, in this list
  bool failed = false;
  auto flush = [&] {
    if (batch.empty()) return;
    std::vector<DeliveryResult> done = failed ? std::vector<DeliveryResult>(batch.size(),
                                                                            DeliveryResult::kFailed)
                                              : AppendBatch(state, queue, batch);
    for (std::size_t i = 0; i < done.size(); ++i) {
      results[positions[i]] = done[i];
      failed = failed || done[i] == DeliveryResult::kFailed;
    }
    batch.clear();
    positions.clear();
    newest.clear();
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Inbound& text = texts[i];
    auto seen = newest.find(text.sender);
    if (seen != newest.end() && seen->second.epoch != text.id.epoch) flush();
    seen = newest.find(text.sender);
    const bool copy = state.Delivered(text.sender, text.id) ||
                      (seen != newest.end() && text.id.sequence <= seen->second.sequence);
    if (copy && !failed) continue;
    if (failed) {
      results[i] = DeliveryResult::kFailed;
      continue;
    }
    newest[text.sender] = text.id;
    batch.push_back(&text);
    positions.push_back(i);
  }
  flush();
  return results;
}

}  // namespace ravlen::relay
