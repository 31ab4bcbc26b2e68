#include "relay/outbox.h"

#include <charconv>
#include <sstream>

#include "relay/own_files.h"

namespace ravlen::relay {

namespace {

constexpr std::string_view kHead = "OUTBOX1 ";
// The log is written anew once it is this long and mostly confirmed texts.
constexpr std::int64_t kCompactBytes = 4 << 20;
// A longer file is none that this relay wrote: it compacts its file long before.
constexpr std::size_t kMaxFileBytes = 256u << 20;

std::string MessageRecord(const std::string& destination, const Outbox::Text& text) {
  return "M " + std::to_string(text.sequence) + " " + std::to_string(text.source.size()) + " " +
         std::to_string(text.text.size()) + " " + destination + "\n" + text.source + text.text +
         "\n";
}

// The rest of a record line after its numbers: the destination.
std::string RestOf(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  return rest;
}

}  // namespace

Outbox::Outbox(std::string path) : path_(std::move(path)) {}
Outbox::~Outbox() = default;

void Outbox::Add(const std::string& destination, Text text) {
  Lane& lane = lanes_[destination];
  if (text.sequence <= lane.confirmed) return;
  lane.last = std::max(lane.last, text.sequence);
  ++count_;
  bytes_ += text.source.size() + text.text.size();
  lane.waiting.push_back(std::move(text));
}

// Reads records up to the end or to a record cut short by a stop.
bool Outbox::Parse(const std::string& content, const std::string& epoch, bool* open_take,
                   platform::FileStamp* open_stamp) {
  std::size_t at = content.find('\n');
  if (at == std::string::npos || content.compare(0, at, std::string(kHead) + epoch) != 0) {
    return false;
  }
  ++at;
  *open_take = false;
  while (at < content.size()) {
    const std::size_t end = content.find('\n', at);
    if (end == std::string::npos) break;
    std::istringstream in(content.substr(at + 1, end - at - 1));
    const char kind = content[at];
    at = end + 1;
    if (kind == 'N') {
      Lane lane;
      if (!(in >> lane.last >> lane.confirmed)) break;
      Lane& known = lanes_[RestOf(in)];
      known.last = std::max(known.last, lane.last);
      known.confirmed = std::max(known.confirmed, lane.confirmed);
    } else if (kind == 'T') {
      std::size_t count = 0;
      if (!(in >> open_stamp->device >> open_stamp->inode >> count)) break;
      *open_take = true;
      pending_.clear();
    } else if (kind == 'M') {
      Text text;
      std::size_t source_size = 0, text_size = 0;
      if (!(in >> text.sequence >> source_size >> text_size)) break;
      const std::string destination = RestOf(in);
      if (content.size() - at < source_size + text_size + 1) break;
      text.source = content.substr(at, source_size);
      text.text = content.substr(at + source_size, text_size);
      at += source_size + text_size + 1;
      if (*open_take) {
        pending_.emplace_back(destination, std::move(text));
      } else {
        Add(destination, std::move(text));
      }
    } else if (kind == 'C' || kind == 'V') {
      if (kind == 'C') {
        for (auto& [destination, text] : pending_) Add(destination, std::move(text));
      }
      pending_.clear();
      *open_take = false;
    } else if (kind == 'A') {
      std::uint64_t sequence = 0;
      if (!(in >> sequence)) break;
      Confirm(RestOf(in), sequence);
    } else {
      break;
    }
  }
  return true;
}

bool Outbox::Load(const std::string& epoch, const std::optional<platform::FileStamp>& po_now,
                  Settled* settled) {
  epoch_ = epoch;
  lanes_.clear();
  pending_.clear();
  count_ = bytes_ = 0;
  file_.reset();
  std::string content;
  ReadOwnFile(path_, kMaxFileBytes, &content);
  bool open_take = false;
  platform::FileStamp open_stamp;
  *settled = Settled::kNone;
  if (Parse(content, epoch, &open_take, &open_stamp) && open_take) {
    const bool removed = po_now && po_now->device == open_stamp.device &&
                         po_now->inode == open_stamp.inode;
    if (removed) {
      for (auto& [destination, text] : pending_) Add(destination, std::move(text));
    }
    *settled = removed ? Settled::kCommitted : Settled::kVoided;
  }
  pending_.clear();
  // Written anew at every start: a record cut short by a stop is gone before
  // anything is appended behind it.
  Compact();
  return file_ != nullptr;
}

bool Outbox::Reopen() {
  file_ = AppendOwn(path_);
  return file_ != nullptr;
}

bool Outbox::Append(const std::string& records, bool sync) {
  if (!file_ && !Reopen()) return false;
  bool written = file_->Write(records);
  if (sync) written = file_->Sync() && written;
  if (!written) file_.reset();  // opened again for the next record
  unflushed_ = !sync;
  file_bytes_ += static_cast<std::int64_t>(records.size());
  return written;
}

void Outbox::Compact() {
  std::string text = std::string(kHead) + epoch_ + "\n";
  for (const auto& [destination, lane] : lanes_) {
    text += "N " + std::to_string(lane.last) + " " + std::to_string(lane.confirmed) + " " +
            destination + "\n";
    for (const Text& waiting : lane.waiting) text += MessageRecord(destination, waiting);
  }
  file_.reset();
  const std::string staging = path_ + ".new";
  if (WriteOwnFile(staging, text, /*sync=*/true) &&
      platform::Current().Replace(staging, path_, nullptr)) {
    file_bytes_ = static_cast<std::int64_t>(text.size());
  }
  Reopen();
}

bool Outbox::BeginTake(const platform::FileStamp& staging, const std::vector<Item>& items,
                       std::vector<std::uint64_t>* sequences) {
  pending_.clear();
  sequences->clear();
  std::map<std::string, std::uint64_t> next;
  std::string records = "T " + std::to_string(staging.device) + " " +
                        std::to_string(staging.inode) + " " + std::to_string(items.size()) + "\n";
  for (const Item& item : items) {
    auto found = next.find(item.destination);
    if (found == next.end()) {
      auto lane = lanes_.find(item.destination);
      found = next.emplace(item.destination, lane == lanes_.end() ? 0 : lane->second.last).first;
    }
    Text text{++found->second, item.source, item.text};
    records += MessageRecord(item.destination, text);
    sequences->push_back(text.sequence);
    pending_.emplace_back(item.destination, std::move(text));
  }
  if (Append(records, true)) return true;
  pending_.clear();
  return false;
}

void Outbox::EndTake(bool removed) {
  Append(removed ? "C\n" : "V\n", false);
  if (removed) {
    for (auto& [destination, text] : pending_) Add(destination, std::move(text));
  }
  pending_.clear();
}

void Outbox::Flush() {
  if (!unflushed_ || !file_) return;
  file_->Close();
  file_.reset();
  unflushed_ = false;
}

std::vector<std::string> Outbox::Destinations() const {
  std::vector<std::string> names;
  for (const auto& [destination, lane] : lanes_) {
    if (!lane.waiting.empty()) names.push_back(destination);
  }
  return names;
}

const std::deque<Outbox::Text>& Outbox::Waiting(const std::string& destination) const {
  static const std::deque<Text> kNone;
  auto found = lanes_.find(destination);
  return found == lanes_.end() ? kNone : found->second.waiting;
}

std::uint64_t Outbox::ConfirmedUpTo(const std::string& destination) const {
  auto found = lanes_.find(destination);
  return found == lanes_.end() ? 0 : found->second.confirmed;
}

void Outbox::Confirm(const std::string& destination, std::uint64_t sequence) {
  auto found = lanes_.find(destination);
  if (found == lanes_.end()) return;
  Lane& lane = found->second;
  if (sequence <= lane.confirmed || sequence > lane.last) return;
  lane.confirmed = sequence;
  while (!lane.waiting.empty() && lane.waiting.front().sequence <= sequence) {
    --count_;
    bytes_ -= lane.waiting.front().source.size() + lane.waiting.front().text.size();
    lane.waiting.pop_front();
  }
  if (file_ == nullptr && file_bytes_ == 0) return;  // while loading
  Append("A " + std::to_string(sequence) + " " + destination + "\n", false);
  if (pending_.empty() && file_bytes_ > kCompactBytes &&
      static_cast<std::int64_t>(bytes_) * 2 < file_bytes_) {
    Compact();
  }
}

}  // namespace ravlen::relay
