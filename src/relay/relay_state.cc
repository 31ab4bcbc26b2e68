#include "relay/relay_state.h"

#include <algorithm>
#include <charconv>
#include <memory>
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

// Whether an entry whose text (as ReadTopEntry gives it) hashes to `hash` begins at or
// after `from` in `content`.
bool HoldsEntry(std::string_view content, std::size_t from, const std::string& hash) {
  if (from > content.size()) return false;
  bool found = false;
  bool in_entry = false;
  std::string text;
  auto finish = [&] {
    if (in_entry && TextHash(text) == hash) found = true;
  };
  File::ForEachLine(content.substr(from), [&](std::string_view line, std::size_t) {
    if (File::IsSeparatorLine(line)) {
      finish();
      in_entry = true;
      text.clear();
    } else if (in_entry) {
      text.append(line).append(File::kLineEnd);
    }
    return !found;
  });
  finish();
  return found;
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

QueueMark ReadQueue(const std::string& queue_path, std::string* content) {
  platform::Env& env = platform::Current();
  content->clear();
  QueueMark mark = MarkOf(env.Stamp(queue_path));
  if (std::unique_ptr<platform::ReadableFile> file = env.OpenRead(queue_path)) {
    if (!file->ReadRest(content)) content->clear();
  }
  mark.size = static_cast<std::int64_t>(content->size());
  mark.content_hash = TextHash(*content);
  return mark;
}

Recovery FindAppend(const std::string& queue_path, const QueueMark& before,
                    const std::string& readback_hash) {
  std::string content;
  const QueueMark now = ReadQueue(queue_path, &content);
  if (!now.exists) return before.exists ? Recovery::kAssumedAppended : Recovery::kNotAppended;
  // Entries are only ever appended, and a removal takes the first one: content that
  // still begins with all it held then has lost nothing since.
  const std::size_t old_size = static_cast<std::size_t>(before.size);
  const bool only_grown = before.exists && content.size() >= old_size &&
                          TextHash(content.substr(0, old_size)) == before.content_hash;
  if (HoldsEntry(content, only_grown ? old_size : 0, readback_hash)) return Recovery::kAppended;
  return only_grown ? Recovery::kNotAppended : Recovery::kAssumedAppended;
}

RelayState::RelayState(std::string databank) : databank_(std::move(databank)) {}

void RelayState::Load() {
  epoch_ = Data::Query(databank_, kEpochKey);
  if (epoch_.empty() || epoch_.find_first_not_of("0123456789") != std::string::npos) {
    epoch_ = ClockEpoch();
    Data::Set(databank_, kEpochKey, epoch_);
  }
  std::istringstream outgoing(Data::Query(databank_, kOutgoingKey));
  if (!(outgoing >> outgoing_sequence_) || !ReadMark(outgoing, &outgoing_queue_) ||
      !(outgoing >> outgoing_hash_)) {
    outgoing_sequence_ = 0;
    outgoing_queue_ = {};
    outgoing_hash_.clear();
  }
  incoming_.clear();
  for (const std::string& sender : SplitNames(Data::Query(databank_, kSendersKey))) {
    std::istringstream in(Data::Query(databank_, IncomingKey(sender)));
    Incoming incoming;
    if (!(in >> incoming.id.epoch >> incoming.id.sequence) || !ReadMark(in, &incoming.before) ||
        !(in >> incoming.hash)) {
      continue;
    }
    if (incoming.hash == kNoHash) incoming.hash.clear();
    incoming_[sender] = incoming;
  }
}

MessageId RelayState::IdForTop(const std::string& text, const QueueMark& queue) {
  const std::string hash = TextHash(text);
  if (outgoing_sequence_ > 0 && hash == outgoing_hash_ && SameFile(queue, outgoing_queue_)) {
    return MessageId{epoch_, outgoing_sequence_};
  }
  ++outgoing_sequence_;
  outgoing_queue_ = queue;
  outgoing_hash_ = hash;
  Data::Set(databank_, kOutgoingKey,
            std::to_string(outgoing_sequence_) + " " + MarkText(queue) + " " + hash);
  return MessageId{epoch_, outgoing_sequence_};
}

void RelayState::ForgetTop() {
  if (!outgoing_queue_.exists) return;
  outgoing_queue_ = {};
  Data::Set(databank_, kOutgoingKey,
            std::to_string(outgoing_sequence_) + " " + MarkText(outgoing_queue_) + " " + kNoHash);
}

bool RelayState::Delivered(const std::string& sender, const MessageId& id) const {
  auto found = incoming_.find(sender);
  return found != incoming_.end() && found->second.id.epoch == id.epoch &&
         id.sequence <= found->second.id.sequence;
}

void RelayState::BeginDelivery(const std::string& sender, const MessageId& id,
                               const QueueMark& before, const std::string& readback) {
  const bool known = incoming_.count(sender) > 0;
  Incoming& incoming = incoming_[sender];
  previous_[sender] = incoming;
  incoming = Incoming{id, before, TextHash(readback)};
  if (!known) {
    std::vector<std::string> senders;
    for (const auto& entry : incoming_) senders.push_back(entry.first);
    Data::Set(databank_, kSendersKey, JoinNames(senders));
  }
  SaveIncoming(sender, incoming);
}

void RelayState::CancelDelivery(const std::string& sender) {
  auto previous = previous_.find(sender);
  if (previous == previous_.end()) return;
  Incoming& incoming = incoming_[sender];
  incoming = previous->second;
  incoming.hash.clear();
  SaveIncoming(sender, incoming);
}

void RelayState::SaveIncoming(const std::string& sender, const Incoming& incoming) {
  Data::Set(databank_, IncomingKey(sender),
            incoming.id.epoch + " " + std::to_string(incoming.id.sequence) + " " +
                MarkText(incoming.before) + " " +
                (incoming.hash.empty() ? std::string(kNoHash) : incoming.hash));
}

std::vector<std::string> RelayState::NodeFiles() const {
  return SplitNames(Data::Query(databank_, kNodeFilesKey));
}

void RelayState::SetNodeFiles(const std::vector<std::string>& names) {
  Data::Set(databank_, kNodeFilesKey, JoinNames(names));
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
