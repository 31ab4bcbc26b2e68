#include "relay/delivery.h"

#include <memory>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "platform/env.h"
#include "registry/locator_keys.h"
#include "relay/order.h"
#include "relay/own_files.h"

namespace ravlen::relay {

namespace {

// The longest the relay waits for another program to let go of the interface queue.
constexpr int kHoldWaitMs = 200;

// What a text's id means to the record of its sender (with the batch so far).
DeliveryResult Judge(const SenderRecord& record, const Inbound& text) {
  if (!record.epoch.empty() && record.epoch != text.id.epoch &&
      EpochBefore(text.id.epoch, record.epoch)) {
    return DeliveryResult::kOldEpoch;
  }
  const std::uint64_t done = record.epoch == text.id.epoch ? record.done : 0;
  const std::uint64_t next = std::max(done, text.confirmed) + 1;
  if (text.id.sequence < next) return DeliveryResult::kRepeat;
  if (text.id.sequence > next) return DeliveryResult::kOutOfOrder;
  return DeliveryResult::kAppended;
}

std::string ReadWhole(const std::string& path) {
  std::string content;
  if (std::unique_ptr<platform::ReadableFile> file = platform::Current().OpenRead(path)) {
    if (!file->ReadRest(&content)) content.clear();
  }
  return content;
}

// Appends the batch (see the steps in delivery.h); false when it was not appended.
bool AppendBatch(RelayState& state, const std::string& path, const std::string& batch_file,
                 std::string bytes, const SenderRecords& after) {
  platform::Env& env = platform::Current();
  platform::ScopedWaitLimit limit(kHoldWaitMs);
  std::unique_ptr<platform::WritableFile> file = env.AppendFile(path);
  if (!file || !file->HoldAlone()) return false;
  const QueueMark before = MarkOf(env.Stamp(path));
  if (!before.exists) return false;
  // A last line that another program left open would swallow the header line.
  if (!file->AtLineStart()) bytes.insert(0, File::kLineEnd);
  IntakeRecord intake{before, bytes.size(), TextHash(bytes), {}};
  for (const auto& [sender, record] : after) intake.base[sender] = state.Sender(sender);
  if (!WriteOwnFile(batch_file, bytes, /*sync=*/false) || !state.BeginIntake(intake, after)) {
    return false;
  }
  bool written = file->Write(bytes);
  written = file->Sync() && written;
  const QueueMark now = MarkOf(env.Stamp(path));
  const bool appended = written || (now.SameFile(before) &&
                                    now.size >= before.size + static_cast<std::int64_t>(bytes.size()));
  state.EndIntake(appended);
  file->Close();
  return appended;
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

void CheckText(Inbound* text) {
  constexpr std::string_view kForRavlen = "Ravlen: ";
  if (std::string_view(text->text).substr(0, kForRavlen.size()) != kForRavlen) {
    text->refused = "not for Ravlen";
  } else if (HoldsSeparatorLine(text->text)) {
    text->refused = "refused: a line of the text begins with ---";
  } else {
    text->text.erase(0, kForRavlen.size());
  }
}

std::vector<DeliveryResult> DeliverAll(RelayState& state, const std::string& queue,
                                       const std::string& batch_file,
                                       const std::vector<Inbound>& texts) {
  std::vector<DeliveryResult> results;
  SenderRecords after;
  std::string bytes;
  const std::string header = File::HeaderLine(platform::Current().Now());
  for (const Inbound& text : texts) {
    auto known = after.find(text.sender);
    const SenderRecord record = known != after.end() ? known->second : state.Sender(text.sender);
    const DeliveryResult result = Judge(record, text);
    results.push_back(result);
    if (result != DeliveryResult::kAppended) continue;
    after[text.sender] = SenderRecord{text.id.epoch, text.id.sequence};
    if (!text.refused.empty()) {
      results.back() = DeliveryResult::kSkipped;
      continue;
    }
    bytes.append(header).append(File::kLineEnd);
    bytes.append(File::WrapSource(text.source, text.text)).append(File::kLineEnd);
  }
  if (after.empty()) return results;
  if (bytes.empty()) {
    // Only texts that are not appended: their numbers are recorded all the same.
    if (state.SetSenders(after)) return results;
    for (DeliveryResult& result : results) {
      if (result == DeliveryResult::kSkipped) result = DeliveryResult::kFailed;
    }
    return results;
  }
  if (!AppendBatch(state, File::ResolveQueuePath(queue), batch_file, std::move(bytes), after)) {
    for (DeliveryResult& result : results) {
      if (result == DeliveryResult::kAppended || result == DeliveryResult::kSkipped) {
        result = DeliveryResult::kFailed;
      }
    }
  }
  return results;
}

Recovery RecoverIntake(RelayState& state, const std::string& queue,
                       const std::string& batch_file) {
  if (!state.PendingIntake()) return Recovery::kNothing;
  const IntakeRecord intake = *state.PendingIntake();
  platform::Env& env = platform::Current();
  const std::string path = File::ResolveQueuePath(queue);
  std::string batch;
  ReadOwnFile(batch_file, intake.bytes, &batch);
  // The batch file is written before the intent: it matches unless the machine
  // stopped before it reached the disk; then only the hash can tell.
  const bool have_batch = batch.size() == intake.bytes && TextHash(batch) == intake.hash;
  const QueueMark now = MarkOf(env.Stamp(path));
  const std::string content = ReadWhole(path);
  const std::size_t at = static_cast<std::size_t>(intake.before.size);
  // Only appends happen to the file of step 1 while it is at the path, so a shorter
  // file there is another one (the file system may give a new file the number of one
  // deleted meanwhile).
  if (!now.SameFile(intake.before) || now.size < intake.before.size) {
    const bool found = have_batch && content.find(batch) != std::string::npos;
    state.EndIntake(true);
    return found ? Recovery::kAppended : Recovery::kAssumedAppended;
  }
  const std::string_view after = at <= content.size() ? std::string_view(content).substr(at)
                                                      : std::string_view();
  if (after.size() >= intake.bytes && TextHash(after.substr(0, intake.bytes)) == intake.hash) {
    state.EndIntake(true);
    return Recovery::kAppended;
  }
  if (have_batch && !after.empty() && after.size() < batch.size() &&
      std::string_view(batch).substr(0, after.size()) == after) {
    // Completed only while nothing else has been appended behind the cut.
    platform::ScopedWaitLimit limit(kHoldWaitMs);
    std::unique_ptr<platform::WritableFile> file = env.AppendFile(path);
    const bool hold = file && file->HoldAlone();
    const QueueMark held = MarkOf(env.Stamp(path));
    if (hold && held.SameFile(intake.before) &&
        held.size == static_cast<std::int64_t>(content.size())) {
      const bool written = file->Write(std::string_view(batch).substr(after.size()));
      if (file->Sync() && written) {
        state.EndIntake(true);
        return Recovery::kCompleted;
      }
    }
  }
  state.EndIntake(false);
  return Recovery::kNotAppended;
}

}  // namespace ravlen::relay
