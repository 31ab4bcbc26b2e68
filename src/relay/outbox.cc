/*
 * Keeps, for each destination, the texts taken from the PO queue that the receiver has not
 * confirmed, and logs every change to an append-only file so that they outlive a stop. A lane
 * numbers its texts from 1: confirmed never exceeds last, and waiting holds the texts above
 * confirmed in rising order, while Add and ConfirmInLane keep count_, bytes_ and the lane's bytes.
 * A take has two steps: BeginTake writes a T record and the new texts, synced, and holds them in
 * pending_; EndTake then writes C and moves them into their lanes, or writes V and drops them.
 * Load replays the file through Parse and writes it anew, Confirm appends an A record, and Compact
 * rewrites the file from the lanes alone.
 */
#include "relay/outbox.h"

#include "relay/order.h"
#include "relay/own_files.h"
#include "relay/record_fields.h"
#include "relay/wire.h"

namespace ravlen::relay {

namespace {

constexpr std::string_view kHead = "OUTBOX1 ";
// The log is written anew once it is this long and mostly confirmed texts.
constexpr std::int64_t kCompactBytes = 4 << 20;
// A longer file is none that this relay wrote: it compacts its file long before.
constexpr std::size_t kMaxFileBytes = 256u << 20;

// The byte counts let source and text hold line ends. Sequence 7, source "A", text "hi" to B gives
// "M 7 1 2 B\nAhi\n".
std::string MessageRecord(const std::string& destination, const Outbox::Text& text) {
  return "M " + std::to_string(text.sequence) + " " + std::to_string(text.source.size()) + " " +
         std::to_string(text.text.size()) + " " + destination + "\n" + text.source + text.text +
         "\n";
}

// `suffix`, or it with a number, such that no own file goes by the path with it (nor by
// a name that OwnName gives it instead): an earlier outbox set aside keeps its texts.
// Whatever else stands at the name is cleared when the outbox is set aside there.
std::string FreeSuffix(const std::string& path, const std::string& suffix) {
  std::string free = suffix;
  // Tries the suffix, then .2 to .999; when all of those before are taken it returns the .999
  // name.
  for (int i = 2; i < 1000 && !FoundOwnName(path + free).empty(); ++i) {
    free = suffix + "." + std::to_string(i);
  }
  return free;
}

}  // namespace

Outbox::Outbox(std::string path) : path_(std::move(path)) {}
Outbox::~Outbox() = default;

bool Outbox::Add(const std::string& destination, Text text) {
  Lane& lane = lanes_[destination];
  // A text at or below the confirmed number is already delivered: it is accepted but not kept.
  // With confirmed 5 and 6 and 7 waiting, adding 5 changes nothing, adding 7 returns false, and 9
  // is kept, since gaps are allowed.
  if (text.sequence <= lane.confirmed) return true;
  if (!lane.waiting.empty() && text.sequence <= lane.waiting.back().sequence) return false;
  lane.last = std::max(lane.last, text.sequence);
  ++count_;
  bytes_ += text.source.size() + text.text.size();
  lane.bytes += text.source.size() + text.text.size();
  lane.waiting.push_back(std::move(text));
  return true;
}

bool Outbox::ConfirmInLane(Lane& lane, std::uint64_t sequence) {
  // Confirmation is cumulative: with last 9, confirmed 5 and 6 to 9 waiting, confirming 7 drops 6
  // and 7. A number already confirmed or never given out changes nothing.
  if (sequence <= lane.confirmed || sequence > lane.last) return false;
  lane.confirmed = sequence;
  while (!lane.waiting.empty() && lane.waiting.front().sequence <= sequence) {
    --count_;
    bytes_ -= lane.waiting.front().source.size() + lane.waiting.front().text.size();
    lane.bytes -= lane.waiting.front().source.size() + lane.waiting.front().text.size();
    lane.waiting.pop_front();
  }
  return true;
}

// Reads the records up to the end, or up to a last record that a stop cut short.
Outbox::Reading Outbox::Parse(std::string_view content, bool* open_take,
                              platform::FileStamp* open_stamp) {
  std::size_t at = content.find('\n');
  if (at == std::string_view::npos || content.substr(0, kHead.size()) != kHead) {
    return Reading::kDamaged;
  }
  const std::string_view epoch = content.substr(kHead.size(), at - kHead.size());
  if (!IsEpochText(epoch)) return Reading::kDamaged;
  epoch_ = std::string(epoch);
  ++at;
  *open_take = false;
  while (at < content.size()) {
    const std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) break;
    const std::string_view line = content.substr(at, end - at);
    at = end + 1;
    // C moves the open take's texts into their lanes and V drops them; either one closes the take.
    if (line == "C" || line == "V") {
      if (line == "C") {
        for (auto& [destination, text] : pending_) Add(destination, std::move(text));
      }
      pending_.clear();
      *open_take = false;
      continue;
    }
    if (line.size() < 3 || line[1] != ' ') return Reading::kDamaged;
    Fields fields(line.substr(2));
    // A T record opens a take; only its device and inode are kept, and the texts of an earlier
    // take left open are dropped.
    if (line[0] == 'T') {
      std::uint64_t device = 0, inode = 0, count = 0;
      if (!fields.Number(&device, kAnyNumber) || !fields.Number(&inode, kAnyNumber) ||
          !fields.Number(&count) || !fields.AtEnd()) {
        return Reading::kDamaged;
      }
      *open_stamp = platform::FileStamp{device, inode, 0, 0};
      *open_take = true;
      pending_.clear();
      continue;
    }
    // N <last> <confirmed>, M <sequence> <source bytes> <text bytes>, A <sequence>; then
    // the destination.
    const int wanted = line[0] == 'M' ? 3 : line[0] == 'N' ? 2 : line[0] == 'A' ? 1 : 0;
    std::uint64_t n[3] = {};
    for (int i = 0; i < wanted; ++i) {
      if (!fields.Number(&n[i])) return Reading::kDamaged;
    }
    const std::string destination(fields.Rest());
    // A record with no destination, with an invalid one or with an unknown letter is damage.
    if (wanted == 0 || fields.AtEnd() || !IsValidNodeName(destination)) return Reading::kDamaged;
    switch (line[0]) {
      case 'N': {
        // No outbox holds more than kMaxUnconfirmed texts beyond its confirmations.
        if (n[1] > n[0] || n[0] - n[1] > kMaxUnconfirmed) return Reading::kDamaged;
        Lane& lane = lanes_[destination];
        lane.last = std::max(lane.last, n[0]);
        lane.confirmed = std::max(lane.confirmed, n[1]);
        break;
      }
      case 'M': {
        // lanes_[destination] makes the lane when no N record came before; its confirmed is then
        // 0, so sequences 1 to kMaxUnconfirmed are allowed.
        if (n[0] == 0 || n[0] > lanes_[destination].confirmed + kMaxUnconfirmed) {
          return Reading::kDamaged;
        }
        // The bytes follow the line: with 3 source and 4 text bytes, 8 more bytes must be there,
        // the last a line end, or else the file was cut short here and what precedes is kept.
        if (content.size() - at < n[1] + n[2] + 1) return Reading::kRead;  // cut short
        if (content[at + n[1] + n[2]] != '\n') return Reading::kDamaged;
        Text text{n[0], std::string(content.substr(at, n[1])),
                  std::string(content.substr(at + n[1], n[2]))};
        at += n[1] + n[2] + 1;
        // Texts of an open take wait in pending_ for its C or V.
        if (*open_take) {
          pending_.emplace_back(destination, std::move(text));
        } else if (!Add(destination, std::move(text))) {
          return Reading::kDamaged;
        }
        break;
      }
      case 'A': {
        auto lane = lanes_.find(destination);
        // A confirmation for an unknown lane, or one out of range, is passed over.
        if (lane != lanes_.end()) ConfirmInLane(lane->second, n[0]);
        break;
      }
      default:
        return Reading::kDamaged;
    }
  }
  return Reading::kRead;
}

void Outbox::Clear() {
  lanes_.clear();
  pending_.clear();
  count_ = bytes_ = 0;
}

std::string Outbox::Described() const {
  std::string text;
  std::size_t texts = 0;
  for (const auto& [destination, lane] : lanes_) {
    if (lane.waiting.empty()) continue;
    texts += lane.waiting.size();
    text += (text.empty() ? "" : ", ") + std::string("to ") + destination + " " +
            IdText(MessageId{epoch_, lane.waiting.front().sequence}) + " to " +
            IdText(MessageId{epoch_, lane.waiting.back().sequence}) + " (" +
            std::to_string(lane.waiting.size()) + ")";
  }
  if (!pending_.empty()) {
    text += (text.empty() ? "" : ", ") + std::to_string(pending_.size()) +
            " of a take that was being recorded (" +
            IdText(MessageId{epoch_, pending_.front().second.sequence}) + " on)";
    texts += pending_.size();
  }
  if (texts == 0) return "no texts waiting as far as it can be read";
  return std::to_string(texts) + " texts waiting as far as it can be read: " + text;
}

Outbox::Loaded Outbox::Load(const std::optional<platform::FileStamp>& po_now, Settled* settled,
                            std::string* problem) {
  epoch_.clear();
  epoch_set_aside_.clear();
  Clear();
  file_.reset();
  problem->clear();
  *settled = Settled::kNone;
  std::string content;
  const std::string name = OwnName(path_);
  platform::FileStamp stamp;
  // The length is checked first, so an oversized file is never read.
  if (platform::Current().InspectOwn(name, &stamp) == platform::OwnFile::kOwn &&
      stamp.size > static_cast<std::int64_t>(kMaxFileBytes)) {
    *problem = SetAside("the outbox", name, FreeSuffix(name, ".damaged"),
                        "is longer than any outbox the relay writes") +
               "; its texts are not read";
    return Loaded::kSetAside;
  }
  if (!ReadRecordFile("the outbox", name, kMaxFileBytes, &content, problem)) {
    return Loaded::kSetAside;  // another's file, or one that cannot be read whole
  }
  if (content.empty()) return Loaded::kMissing;
  bool open_take = false;
  platform::FileStamp open_stamp;
  if (Parse(content, &open_take, &open_stamp) != Reading::kRead) {
    const std::string held = epoch_.empty() ? "texts that cannot be read" : Described();
    *problem = SetAside("the outbox", name, FreeSuffix(name, ".damaged"), "is damaged") +
               "; it holds " + held +
               ", none of them sent again";
    epoch_set_aside_ = epoch_;
    epoch_.clear();
    Clear();
    return Loaded::kSetAside;
  }
  if (open_take) {
    // A take left open is settled by the queue file. When po_now, the PO queue's stamp, has the
    // device and inode that the T record holds, the replace happened and the texts are kept;
    // otherwise the take is void.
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
  return Compact() && file_ != nullptr ? Loaded::kRead : Loaded::kUnwritable;
}

bool Outbox::Begin(const std::string& epoch) {
  epoch_ = epoch;
  Clear();
  // Starts a new epoch with no lanes and writes the file afresh, with only the header.
  return Compact() && file_ != nullptr;
}

bool Outbox::Reopen() {
  file_ = AppendOwn(OwnName(path_));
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

bool Outbox::Compact() {
  // Only N records and waiting texts are written. A, C, V and T records are gone, and so is any
  // pending take, which is why CompactWhenMostlyDone waits until pending_ is empty.
  std::string text = std::string(kHead) + epoch_ + "\n";
  for (const auto& [destination, lane] : lanes_) {
    text += "N " + std::to_string(lane.last) + " " + std::to_string(lane.confirmed) + " " +
            destination + "\n";
    for (const Text& waiting : lane.waiting) text += MessageRecord(destination, waiting);
  }
  file_.reset();
  const std::string staging = OwnName(path_ + ".new");
  platform::Env& env = platform::Current();
  // The staging file is synced before it replaces the log, and the folder after, so the new name
  // is on disk.
  const bool written = WriteOwnFile(staging, text, /*sync=*/true) &&
                       env.ReplaceOwnFile(staging, OwnName(path_)) &&
                       env.SyncFolder(FolderOf(path_));
  if (written) file_bytes_ = static_cast<std::int64_t>(text.size());
  // Reopened also on failure, so appends go on to whatever file stands at the path.
  Reopen();
  return written;
}

// Confirmed texts and voided takes stay in the file until it is written anew.
void Outbox::CompactWhenMostlyDone() {
  // A 5 MiB file with 2 MiB of waiting texts is compacted, since 4 MiB is under 5 MiB; with 3 MiB
  // waiting it is not.
  if (pending_.empty() && file_bytes_ > kCompactBytes &&
      static_cast<std::int64_t>(bytes_) * 2 < file_bytes_) {
    Compact();
  }
}

bool Outbox::BeginTake(const platform::FileStamp& staging, const std::vector<Item>& items,
                       std::vector<std::uint64_t>* sequences) {
  pending_.clear();
  sequences->clear();
  // Numbers continue from each lane's last: with last 4, two items to B get 5 and 6. last itself
  // moves only when EndTake adds the texts.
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
  // Returns true only once the records are synced. On failure the numbers are not taken, and the
  // next take gives them out again.
  if (Append(records, true)) return true;
  pending_.clear();
  return false;
}

void Outbox::EndTake(bool removed) {
  // Not synced: when the C or V is lost, Load settles the take by the queue file's identity.
  Append(removed ? "C\n" : "V\n", false);
  if (removed) {
    for (auto& [destination, text] : pending_) Add(destination, std::move(text));
  }
  pending_.clear();
  CompactWhenMostlyDone();
}

void Outbox::Flush() {
  // Closing the file pushes out the unsynced appends; the next Append opens it again.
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

bool Outbox::LaneFits(const std::string& destination, const Taking& taking,
                      std::size_t bytes) const {
  const Taking holds = LaneHolds(destination);
  const std::size_t texts = holds.texts + taking.texts;
  // The first text of a take, for a lane that already holds texts, also needs room for
  // kLaneTakeRoom more texts and kLaneTakeBytes more bytes; otherwise the lane takes nothing yet.
  if (taking.texts == 0 && holds.texts > 0 &&
      (holds.texts + kLaneTakeRoom > kMaxLaneMessages ||
       holds.bytes + kLaneTakeBytes > kMaxLaneBytes)) {
    return false;
  }
  const std::size_t before = holds.bytes + taking.bytes;
  // One more text must fit in both count and bytes, but a text over the byte limit is let in when
  // lane and take hold no bytes, so a single oversized text can still go alone.
  return texts + 1 <= kMaxLaneMessages && (before + bytes <= kMaxLaneBytes || before == 0);
}

Outbox::Taking Outbox::LaneHolds(const std::string& destination) const {
  auto found = lanes_.find(destination);
  if (found == lanes_.end()) return {};
  return Taking{found->second.waiting.size(), found->second.bytes};
}

std::uint64_t Outbox::LastNumbered(const std::string& destination) const {
  auto found = lanes_.find(destination);
  return found == lanes_.end() ? 0 : found->second.last;
}

void Outbox::Confirm(const std::string& destination, std::uint64_t sequence) {
  auto found = lanes_.find(destination);
  if (found == lanes_.end()) return;
  // An unknown lane, an old confirmation or a number never given out writes nothing.
  if (!ConfirmInLane(found->second, sequence)) return;
  Append("A " + std::to_string(sequence) + " " + destination + "\n", false);
  CompactWhenMostlyDone();
}

}  // namespace ravlen::relay
