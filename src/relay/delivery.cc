#include "relay/delivery.h"

#include <memory>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/queue_text.h"
#include "platform/env.h"
#include "registry/locator_keys.h"
#include "relay/order.h"
#include "relay/own_files.h"
#include "relay/record_fields.h"

namespace ravlen::relay {

namespace {

// The longest the relay waits for another program to let go of the interface queue.
constexpr int kHoldWaitMs = 200;

// What a text's id means to `done`, the record of its sender's epoch (with the batch
// so far); a record beyond what the sender can have sent is taken as its `confirmed`.
DeliveryResult Judge(std::uint64_t done, const Inbound& text, std::vector<std::string>* notes) {
  if (text.id.sequence > text.confirmed + kMaxUnconfirmed) return DeliveryResult::kBeyond;
  if (done > text.confirmed + kMaxUnconfirmed) {
    if (notes) {
      notes->push_back("the record of " + text.sender + "'s epoch " + text.id.epoch +
                       " says " + std::to_string(done) + " texts, more than " + text.sender +
                       " can have sent (it counts " + std::to_string(text.confirmed) +
                       " confirmed): refused, its texts after " +
                       std::to_string(text.confirmed) + " are taken");
    }
    done = text.confirmed;
  }
  const std::uint64_t next = std::max(done, text.confirmed) + 1;
  if (text.id.sequence < next) return DeliveryResult::kRepeat;
  if (text.id.sequence > next) return DeliveryResult::kOutOfOrder;
  return DeliveryResult::kAppended;
}

// The longest a start waits to hold the interface queue while it settles a batch.
constexpr int kSettleWaitMs = 2000;

// Whether the file at the queue path is still the one of `before`: only appends happen
// to that file while it is at the path, so a shorter file there is another one (the
// file system may give a new file the number of one deleted meanwhile).
bool StillTheFile(const QueueMark& now, const QueueMark& before) {
  return now.SameFile(before) && now.size >= before.size;
}

// Up to `limit` bytes of the queue file from the length of `before` on, when the path
// still names the file of `before`; *now: the path's mark. Read while the file is held
// alone where that can be had, so that no removal replaces it between the look and the
// read.
std::string ReadQueueSince(const std::string& path, const QueueMark& before, std::size_t limit,
                           QueueMark* now) {
  std::string bytes;
  std::unique_ptr<platform::HeldFile> held;
  {
    platform::ScopedWaitLimit limit(kSettleWaitMs);
    held = platform::Current().HoldFile(path);
  }
  *now = MarkQueue(path);
  if (held) {
    if (!StillTheFile(*now, before) || !held->ReadFrom(before.size, &bytes, limit)) bytes.clear();
    return bytes;
  }
  std::unique_ptr<platform::ReadableFile> file = platform::Current().OpenRead(path);
  if (!StillTheFile(*now, before) || !file || !file->ReadRest(&bytes) ||
      bytes.size() < static_cast<std::size_t>(before.size)) {
    return {};
  }
  return bytes.substr(static_cast<std::size_t>(before.size), limit);
}

// One text of a batch (or one that is not appended, with no bytes): its bytes end at
// `end` in the batch's bytes, after the bytes of the one before it. Being appended,
// its bytes are `head`, `text` and a line end; the text stays where the caller has it.
struct BatchItem {
  std::string sender;
  SenderRecord record;  // the sender's record once the text is in
  std::size_t end = 0;
  std::string head;       // empty for an item without bytes
  std::string_view text;
};
using BatchItems = std::vector<BatchItem>;

// The batch file's lines beyond the batch's bytes (one per text, see delivery.h) are
// read up to this length.
constexpr std::size_t kMaxItemLines = std::size_t{64} << 20;

// "<end> <epoch> <number> <sender>", the line that names a text in the batch file.
std::string ItemLine(const BatchItem& item) {
  return std::to_string(item.end) + " " + item.record.epoch + " " +
         std::to_string(item.record.done) + " " + item.sender + "\n";
}

// The texts that the batch file's lines name, up to the first line that is not whole
// or not one the relay could have written for this batch.
BatchItems ReadItems(std::string_view lines, const IntakeRecord& intake) {
  BatchItems items;
  for (std::size_t eol = lines.find('\n'); eol != std::string_view::npos;
       lines.remove_prefix(eol + 1), eol = lines.find('\n')) {
    Fields fields(lines.substr(0, eol));
    std::uint64_t end = 0, done = 0;
    std::string_view epoch;
    if (!fields.Number(&end, intake.bytes) || !fields.Word(&epoch) || !fields.Number(&done) ||
        fields.AtEnd() || !IsEpochText(epoch) ||
        !intake.base.contains(std::string(fields.Rest())) ||
        end < (items.empty() ? 0 : items.back().end)) {
      break;
    }
    items.push_back(BatchItem{std::string(fields.Rest()), SenderRecord{std::string(epoch), done},
                              static_cast<std::size_t>(end), "", {}});
  }
  return items;
}

std::size_t BeginOf(const BatchItems& items, std::size_t i) {
  return i == 0 ? 0 : items[i - 1].end;
}

// The senders' records once the first `count` items are in.
SenderRecords RecordsOf(const BatchItems& items, std::size_t count) {
  SenderRecords records;
  for (std::size_t i = 0; i < count; ++i) records[items[i].sender] = items[i].record;
  return records;
}

std::size_t TextsOf(const BatchItems& items, std::size_t count) {
  std::size_t texts = 0;
  for (std::size_t i = 0; i < count; ++i) texts += items[i].end > BeginOf(items, i);
  return texts;
}

// Hands an item's bytes to `file`.
bool WriteItem(platform::WritableFile& file, const BatchItem& item) {
  return item.head.empty() ||
         (file.Write(item.head) && file.Write(item.text) && file.Write(File::kLineEnd));
}

// Appends the batch (see the steps in delivery.h); how many of its items are in. The
// batch is never copied whole: its pieces go to the batch file and to the queue.
std::size_t AppendBatch(RelayState& state, const std::string& path, const std::string& batch_file,
                        BatchItems items, const SenderRecords& after) {
  platform::Env& env = platform::Current();
  platform::ScopedWaitLimit limit(kHoldWaitMs);
  std::unique_ptr<platform::WritableFile> file = env.AppendFile(path);
  if (!file || !file->HoldAlone()) return 0;
  const QueueMark before = MarkQueue(path);
  if (!before.exists) return 0;
  // A last line that another program left open would swallow the header line.
  bool open_line = !file->AtLineStart();
  TextHasher hash;
  std::size_t bytes = 0;
  for (BatchItem& item : items) {
    if (!item.head.empty()) {
      if (open_line) item.head.insert(0, File::kLineEnd);
      open_line = false;
      hash.Add(item.head);
      hash.Add(item.text);
      hash.Add(File::kLineEnd);
      bytes += item.head.size() + item.text.size() + File::kLineEnd.size();
    }
    item.end = bytes;
  }
  IntakeRecord intake{before, bytes, hash.Digest(), {}};
  for (const auto& [sender, record] : after) intake.base[sender] = state.Sender(sender);
  // The batch's bytes, then a line for each text (ItemLine).
  if (!WriteOwnFile(batch_file, "", /*sync=*/false)) return 0;
  std::unique_ptr<platform::WritableFile> lines = AppendOwn(batch_file);
  if (!lines) return 0;
  for (const BatchItem& item : items) {
    if (!WriteItem(*lines, item)) return 0;
  }
  if (!lines->Flush() || !state.BeginIntake(intake, after)) return 0;
  std::size_t in = 0;
  for (; in < items.size(); ++in) {
    if (!(lines->Write(ItemLine(items[in])) && lines->Flush())) break;
    if (!(WriteItem(*file, items[in]) && file->Flush())) {
      // A write that failed may still have put every byte in the file.
      const QueueMark now = MarkQueue(path);
      if (now.SameFile(before) &&
          now.size >= before.size + static_cast<std::int64_t>(items[in].end)) {
        ++in;
      }
      break;
    }
  }
  file->Sync();
  state.EndIntake(in == items.size() ? after : RecordsOf(items, in));
  file->Close();
  return in;
}

// Appends the rest of a text whose write a stop cut short, while the queue file is
// still the one it was cut short in and nothing has been appended behind it.
bool CompleteCutText(const std::string& path, const QueueMark& before, std::size_t length,
                     std::string_view rest) {
  platform::Env& env = platform::Current();
  platform::ScopedWaitLimit limit(kHoldWaitMs);
  std::unique_ptr<platform::WritableFile> file = env.AppendFile(path);
  if (!file || !file->HoldAlone()) return false;
  const QueueMark held = MarkQueue(path);
  if (!held.SameFile(before) || held.size != static_cast<std::int64_t>(length)) return false;
  const bool written = file->Write(rest);
  return file->Sync() && written;
}

// A batch whose file is lost: its hash at L decides for all of its texts together.
Settlement SettleWholeBatch(RelayState& state, const IntakeRecord& intake, bool replaced,
                            std::string_view from_l) {
  const bool in = replaced || (from_l.size() >= intake.bytes &&
                               TextHash(from_l.substr(0, intake.bytes)) == intake.hash);
  Settlement settled{replaced ? Recovery::kAssumed : Recovery::kSettled, 0, 0, true};
  SenderRecords records;
  for (const auto& [sender, base] : intake.base) {
    const SenderRecord after = state.Sender(sender);
    const std::uint64_t before = after.epoch == base.epoch ? base.done : 0;
    settled.begun += after.done > before ? after.done - before : 0;
    if (in) records[sender] = after;
  }
  if (in) settled.texts = settled.begun;
  state.EndIntake(records);
  return settled;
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
  if (!text->text.starts_with(kForRavlen)) {
    text->refused = "not for Ravlen";
    return;
  }
  // Judged as it will stand in the queue: without the program's name in front.
  text->text.erase(0, kForRavlen.size());
  if (const std::string_view problem = QueueTextProblem(text->text); !problem.empty()) {
    text->refused = "refused: " + std::string(problem);
  }
}

std::vector<DeliveryResult> DeliverAll(RelayState& state, const std::string& queue,
                                       const std::string& batch_file,
                                       const std::vector<Inbound>& texts,
                                       std::vector<std::string>* notes) {
  std::vector<DeliveryResult> results;
  // The item that each text which comes next became.
  std::vector<std::size_t> item_of(texts.size(), 0);
  SenderRecords after;
  BatchItems items;
  bool any_bytes = false;
  const std::string header = File::HeaderLine(platform::Current().Now());
  for (const Inbound& text : texts) {
    auto known = after.find(text.sender);
    // A second epoch of one sender in one batch waits for the next (it comes again):
    // the batch records one epoch per sender.
    const DeliveryResult result =
        known == after.end() ? Judge(state.Done(text.sender, text.id.epoch), text, notes)
        : known->second.epoch == text.id.epoch ? Judge(known->second.done, text, notes)
                                               : DeliveryResult::kOutOfOrder;
    results.push_back(result);
    if (result != DeliveryResult::kAppended) continue;
    after[text.sender] = SenderRecord{text.id.epoch, text.id.sequence};
    // Whoever checked it, nothing goes to the queue that would read back as another
    // entry or under another source.
    BatchItem item{text.sender, after[text.sender], 0, "", text.text};
    if (!text.refused.empty() || !QueueTextProblem(text.text).empty() ||
        (!text.source.empty() && !IsValidNodeName(text.source))) {
      results.back() = DeliveryResult::kSkipped;
      item.text = {};
    } else {
      // The entry's header line and source line (WrapSource's), then the text.
      item.head = header + std::string(File::kLineEnd) + File::WrapSource(text.source, "");
      any_bytes = true;
    }
    item_of[results.size() - 1] = items.size();
    items.push_back(std::move(item));
  }
  if (after.empty()) return results;
  std::size_t in = items.size();
  if (!any_bytes) {
    // Only texts that are not appended: their numbers are recorded all the same.
    if (!state.SetSenders(after)) in = 0;
  } else {
    in = AppendBatch(state, File::ResolveQueuePath(queue), batch_file, std::move(items), after);
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    const bool next =
        results[i] == DeliveryResult::kAppended || results[i] == DeliveryResult::kSkipped;
    if (next && item_of[i] >= in) results[i] = DeliveryResult::kFailed;
  }
  return results;
}

Settlement RecoverIntake(RelayState& state, const std::string& queue,
                         const std::string& batch_file) {
  if (!state.PendingIntake()) return {};
  const IntakeRecord intake = *state.PendingIntake();
  const std::string path = File::ResolveQueuePath(queue);
  std::string batch;
  ReadOwnFile(batch_file, intake.bytes + kMaxItemLines, &batch);
  QueueMark now;
  // Only the batch's own bytes are compared: what other programs appended after them
  // is not read.
  const std::string from_l = ReadQueueSince(path, intake.before, intake.bytes, &now);
  const bool replaced = !StillTheFile(now, intake.before);
  // The batch file is written before the intent: it matches unless the machine
  // stopped before it reached the disk.
  if (batch.size() < intake.bytes ||
      TextHash(std::string_view(batch).substr(0, intake.bytes)) != intake.hash) {
    return SettleWholeBatch(state, intake, replaced, from_l);
  }
  const BatchItems items = ReadItems(std::string_view(batch).substr(intake.bytes), intake);
  batch.resize(intake.bytes);
  Settlement settled{Recovery::kSettled, 0, TextsOf(items, items.size()), false};
  std::size_t in = 0;
  if (replaced) {
    in = items.size();
    if (in > 0 && items[in - 1].end > BeginOf(items, in - 1)) settled.how = Recovery::kAssumed;
  } else {
    const auto same = [&](std::size_t begin, std::size_t length) {
      return from_l.size() >= begin + length &&
             from_l.compare(begin, length, batch, begin, length) == 0;
    };
    while (in < items.size() && same(BeginOf(items, in), items[in].end - BeginOf(items, in))) ++in;
    if (in < items.size()) {
      const std::size_t begin = BeginOf(items, in);
      const std::size_t cut = from_l.size() > begin ? from_l.size() - begin : 0;
      if (cut > 0 && cut < items[in].end - begin && same(begin, cut) &&
          CompleteCutText(
              path, intake.before, static_cast<std::size_t>(intake.before.size) + from_l.size(),
              std::string_view(batch).substr(begin + cut, items[in].end - begin - cut))) {
        ++in;
        settled.how = Recovery::kCompleted;
      }
    }
  }
  settled.texts = TextsOf(items, in);
  state.EndIntake(RecordsOf(items, in));
  return settled;
}

}  // namespace ravlen::relay
