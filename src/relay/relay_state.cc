#include "relay/relay_state.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <sstream>

#include "databank/data.h"
#include "databank/text_forms.h"
#include "messaging/queue_text.h"

namespace ravlen::relay {

namespace {

constexpr const char* kEpochKey = "Epoch";
constexpr const char* kOutgoingKey = "Outgoing";
constexpr const char* kSendersKey = "Senders";
constexpr const char* kNodeFilesKey = "Node files";
constexpr const char* kNoHash = "-";

std::string IncomingKey(const std::string& sender) { return "From " + sender; }

std::string MarkText(const QueueMark& mark) {
  return std::to_string(mark.exists ? 1 : 0) + " " + std::to_string(mark.device) + " " +
         std::to_string(mark.inode) + " " + std::to_string(mark.size) + " " +
         (mark.content_hash.empty() ? std::string(kNoHash) : mark.content_hash);
}

bool ReadMark(std::istringstream& in, QueueMark* mark) {
  int exists = 0;
  if (!(in >> exists >> mark->device >> mark->inode >> mark->size >> mark->content_hash)) {
    return false;
  }
  if (mark->content_hash == kNoHash) mark->content_hash.clear();
  mark->exists = exists != 0;
  return true;
}

bool SameFile(const QueueMark& a, const QueueMark& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// The milliseconds of the present local time as one decimal number.
std::string ClockEpoch() {
  const platform::LocalTime t = platform::Current().Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

// The hashes of the texts (as ReadTopEntry gives them) of the entries that begin at
// or after `from` in `content`.
std::set<std::string> EntryHashes(std::string_view content, std::size_t from) {
  std::set<std::string> hashes;
  if (from > content.size()) return hashes;
  bool in_entry = false;
  std::string text;
  File::ForEachLine(content.substr(from), [&](std::string_view line, std::size_t) {
    if (File::IsSeparatorLine(line)) {
      if (in_entry) hashes.insert(TextHash(text));
      in_entry = true;
      text.clear();
    } else if (in_entry) {
      text.append(line).append(File::kLineEnd);
    }
    return true;
  });
  if (in_entry) hashes.insert(TextHash(text));
  return hashes;
}

}  // namespace

std::string TextHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

QueueMark MarkOf(const std::optional<platform::FileStamp>& stamp) {
  if (!stamp) return {};
  return QueueMark{true, stamp->device, stamp->inode, stamp->size, ""};
}

// Stands for the whole content: a removal changes its beginning, and the end shifts
// with it, so that only a queue of identical entries could look the same after one.
std::string ContentHash(std::string_view content) {
  constexpr std::size_t kPart = 4096;
  if (content.size() <= 2 * kPart) return TextHash(std::string(content));
  return TextHash(std::string(content.substr(0, kPart)) + "|" +
                  std::string(content.substr(content.size() - kPart)));
}

QueueMark ReadQueue(const std::string& queue_path, std::string* content) {
  platform::Env& env = platform::Current();
  content->clear();
  QueueMark mark = MarkOf(env.Stamp(queue_path));
  if (std::unique_ptr<platform::ReadableFile> file = env.OpenRead(queue_path)) {
    if (!file->ReadRest(content)) content->clear();
  }
  mark.size = static_cast<std::int64_t>(content->size());
  mark.content_hash = ContentHash(*content);
  return mark;
}

Recovery FindAppends(const std::string& queue_path, const QueueMark& before,
                     const std::vector<std::string>& hashes, std::size_t* appended) {
  *appended = 0;
  std::string content;
  const QueueMark now = ReadQueue(queue_path, &content);
  if (!now.exists) {
    if (before.exists) *appended = hashes.size();
    return before.exists ? Recovery::kAssumedAppended : Recovery::kNotAppended;
  }
  // Entries are only ever appended, and a removal takes the first ones: content that
  // still begins with all it held then has lost nothing since.
  const std::size_t old_size = static_cast<std::size_t>(before.size);
  const bool only_grown = before.exists && content.size() >= old_size &&
                          ContentHash(std::string_view(content).substr(0, old_size)) ==
                              before.content_hash;
  const std::set<std::string> present = EntryHashes(content, only_grown ? old_size : 0);
  for (std::size_t i = hashes.size(); i > 0; --i) {
    if (present.count(hashes[i - 1]) > 0) {
      *appended = i;
      return Recovery::kAppended;
    }
  }
  if (only_grown) return Recovery::kNotAppended;
  *appended = hashes.size();
  return Recovery::kAssumedAppended;
}

RelayState::RelayState(std::string databank) : databank_(std::move(databank)) {}

void RelayState::Load() {
  epoch_ = Data::Query(databank_, kEpochKey);
  const bool new_epoch =
      epoch_.empty() || epoch_.find_first_not_of("0123456789") != std::string::npos;
  if (new_epoch) epoch_ = ClockEpoch();
  std::istringstream outgoing(Data::Query(databank_, kOutgoingKey));
  outgoing_.clear();
  if (!(outgoing >> last_sequence_) || !ReadMark(outgoing, &outgoing_queue_) || new_epoch) {
    last_sequence_ = 0;
    outgoing_queue_ = {};
  } else {
    Outgoing entry;
    while (outgoing >> entry.sequence >> entry.hash) outgoing_.push_back(entry);
  }
  outgoing_saved_ = !outgoing_.empty();
  incoming_.clear();
  for (const std::string& sender : SplitNames(Data::Query(databank_, kSendersKey))) {
    std::istringstream in(Data::Query(databank_, IncomingKey(sender)));
    Incoming incoming;
    if (!(in >> incoming.epoch >> incoming.done >> incoming.base) ||
        !ReadMark(in, &incoming.before)) {
      continue;
    }
    Outgoing entry;
    while (in >> entry.sequence >> entry.hash) incoming.batch.push_back(entry);
    incoming_[sender] = incoming;
  }
  node_files_ = SplitNames(Data::Query(databank_, kNodeFilesKey));
  if (new_epoch) Save();
}

// The whole state in one file, replaced in one step, so that a stop at any instant
// leaves either the old state or the new one.
bool RelayState::Save() {
  std::string text = std::string(kEpochKey) + "=" + epoch_ + "\r\n";
  text += std::string(kOutgoingKey) + "=" + std::to_string(last_sequence_) + " " +
          MarkText(outgoing_queue_);
  for (const Outgoing& entry : outgoing_) {
    text += " " + std::to_string(entry.sequence) + " " + entry.hash;
  }
  text += "\r\n";
  std::vector<std::string> senders;
  for (const auto& [sender, incoming] : incoming_) {
    senders.push_back(sender);
    text += IncomingKey(sender) + "=" + incoming.epoch + " " + std::to_string(incoming.done) +
            " " + std::to_string(incoming.base) + " " + MarkText(incoming.before);
    for (const Outgoing& entry : incoming.batch) {
      text += " " + std::to_string(entry.sequence) + " " + entry.hash;
    }
    text += "\r\n";
  }
  text += std::string(kSendersKey) + "=" + JoinNames(senders) + "\r\n";
  text += std::string(kNodeFilesKey) + "=" + JoinNames(node_files_) + "\r\n";
  platform::Env& env = platform::Current();
  const std::string staging = databank_ + ".new";
  std::unique_ptr<platform::WritableFile> file = env.CreateFile(staging);
  if (!file) return false;
  bool written = file->Write(text);
  written = file->Close() && written;
  file.reset();
  return written && env.Replace(staging, databank_, nullptr);
}

std::optional<std::vector<MessageId>> RelayState::IdsForTop(
    const std::vector<std::string>& texts, const QueueMark& queue) {
  // The recorded entries are still at the top while the queue file is the one
  // recorded (only appends happened); a removal took all of them.
  const bool same_file = SameFile(queue, outgoing_queue_);
  std::vector<Outgoing> entries;
  bool reusing = same_file;
  for (const std::string& text : texts) {
    const std::string hash = TextHash(text);
    const std::size_t at = entries.size();
    reusing = reusing && at < outgoing_.size() && outgoing_[at].hash == hash;
    entries.push_back(Outgoing{reusing ? outgoing_[at].sequence : 0, hash});
  }
  const std::uint64_t old_last = last_sequence_;
  bool changed = !same_file || entries.size() != outgoing_.size();
  for (Outgoing& entry : entries) {
    if (entry.sequence == 0) {
      entry.sequence = ++last_sequence_;
      changed = true;
    }
  }
  std::vector<MessageId> ids;
  for (const Outgoing& entry : entries) ids.push_back(MessageId{epoch_, entry.sequence});
  if (!changed) return ids;
  const QueueMark old_queue = outgoing_queue_;
  std::vector<Outgoing> old_entries = std::move(outgoing_);
  outgoing_queue_ = queue;
  outgoing_queue_.content_hash.clear();
  outgoing_ = std::move(entries);
  if (!Save()) {
    last_sequence_ = old_last;
    outgoing_queue_ = old_queue;
    outgoing_ = std::move(old_entries);
    return std::nullopt;
  }
  outgoing_saved_ = true;
  return ids;
}

void RelayState::TookTop() {
  // The databank still names the old file until the next record: no removal comes
  // before that (IdsForTop or ForgetTop writes it first).
  outgoing_.clear();
  outgoing_queue_ = {};
}

void RelayState::ForgetTop() {
  outgoing_.clear();
  outgoing_queue_ = {};
  if (outgoing_saved_ && Save()) outgoing_saved_ = false;
}

bool RelayState::Delivered(const std::string& sender, const MessageId& id) const {
  auto found = incoming_.find(sender);
  return found != incoming_.end() && found->second.epoch == id.epoch &&
         id.sequence <= found->second.done;
}

// The records with the first `count` deliveries as the batch, from the state before it.
void RelayState::Apply(const std::vector<Delivery>& deliveries, std::size_t count,
                       const QueueMark& before) {
  incoming_ = before_batch_;
  for (auto& [sender, incoming] : incoming_) {
    incoming.base = incoming.done;
    incoming.batch.clear();
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Delivery& delivery = deliveries[i];
    Incoming& incoming = incoming_[delivery.sender];
    if (incoming.batch.empty()) {
      if (incoming.epoch != delivery.id.epoch) incoming = Incoming{delivery.id.epoch, 0, 0, {}, {}};
      incoming.base = incoming.done;
      incoming.before = before;
    }
    incoming.batch.push_back(Outgoing{delivery.id.sequence, TextHash(delivery.readback)});
    incoming.done = delivery.id.sequence;
  }
}

bool RelayState::BeginDeliveries(const std::vector<Delivery>& deliveries,
                                 const QueueMark& before) {
  before_batch_ = incoming_;
  Apply(deliveries, deliveries.size(), before);
  if (!Save()) {
    incoming_ = before_batch_;
    return false;
  }
  batch_ = deliveries;
  batch_before_ = before;
  return true;
}

void RelayState::EndDeliveries(std::size_t count) {
  if (count >= batch_.size()) return;
  Apply(batch_, count, batch_before_);
  Save();
}

std::vector<std::string> RelayState::NodeFiles() const { return node_files_; }

void RelayState::SetNodeFiles(const std::vector<std::string>& names) {
  node_files_ = names;
  Save();
}

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ";";
    list += name;
  }
  return list;
}

}  // namespace ravlen::relay
