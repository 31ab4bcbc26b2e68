/*
 * Reads and writes the relay's crash-surviving state as "key=value" lines, each ending in CRLF,
 * and supplies the helpers that state relies on: new epochs, a 64-bit text hash, queue file marks
 * and ";"-separated name lists. Load clears every field and parses the whole file; a single line
 * that does not fit sets the file aside as damaged and leaves the state empty. Each change updates
 * the in-memory maps, through Put for sender records, and then calls Save, which writes a staging
 * file and renames it over the databank. SetSenders and BeginIntake restore memory when that write
 * fails, so memory never runs ahead of the disk there.
 */
#include "relay/relay_state.h"

#include <algorithm>
#include <memory>

#include "relay/order.h"
#include "relay/own_files.h"
#include "relay/record_fields.h"

namespace ravlen::relay {

namespace {

constexpr const char* kEpochKey = "Epoch";
constexpr const char* kSendersKey = "Senders";
constexpr const char* kIntakeKey = "Intake";
constexpr const char* kNodeFilesKey = "Node files";
// The trailing blank belongs to the key: a sender's earlier epochs are kept under this text
// followed directly by the node name, as "Earlier Win_A".
constexpr const char* kEarlierKey = "Earlier ";
constexpr const char* kNodeMarksKey = "Node file marks";
// A longer file is none that this relay wrote.
constexpr std::size_t kMaxStateBytes = 16u << 20;

// The key of a sender's latest record, such as "From Win_A" for the sender "Win_A".
std::string SenderKey(const std::string& sender) { return "From " + sender; }

// Four numbers: exists as 1 or 0, then device, inode and size. The birth time is not part of it;
// IntakeText appends it last, where ReadIntake treats it as optional.
std::string MarkText(const QueueMark& mark) {
  return std::to_string(mark.exists ? 1 : 0) + " " + std::to_string(mark.device) + " " +
         std::to_string(mark.inode) + " " + std::to_string(mark.size);
}

// `digits` + `add`, both decimal.
std::string AddDecimal(std::string_view digits, std::uint64_t add) {
  // Walks from the last digit leftwards, folding each digit into the carry `add`, and stops once
  // nothing is left to carry. For "998" + 5 the digits become 3, 0 and 0 with a carry of 1 left
  // over.
  std::string sum(digits);
  for (std::size_t i = sum.size(); i-- > 0 && add > 0;) {
    add += static_cast<std::uint64_t>(sum[i] - '0');
    sum[i] = static_cast<char>('0' + add % 10);
    add /= 10;
  }
  // A carry left after the first digit is prefixed whole, so "998" + 5 gives "1" + "003" = "1003".
  return add > 0 ? std::to_string(add) + sum : sum;
}

// "<mark> <bytes> <hash> <birth>" and then ";<sender>;<epoch>;<done>" for each sender
// (a node name may hold blanks, never ";"). A record without the birth time (written
// before it was kept) reads as one whose birth time is not known.
std::string IntakeText(const IntakeRecord& intake) {
  std::string text = MarkText(intake.before) + " " + std::to_string(intake.bytes) + " " +
                     intake.hash + " " + std::to_string(intake.before.birth_ns);
  for (const auto& [sender, record] : intake.base) {
    // An empty epoch is written as "-" so that the field never vanishes: SplitNames drops empty
    // pieces between ";", which would break ReadIntake's groups of three.
    text += ";" + sender + ";" + (record.epoch.empty() ? "-" : record.epoch) + ";" +
            std::to_string(record.done);
  }
  return text;
}

bool IsHash(std::string_view text) {
  // The form Digest prints with "%016llx": exactly 16 lower-case hexadecimal digits.
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A sender's record: "<epoch> <done>"; with `dash_for_none`, "-" stands for no epoch.
std::optional<SenderRecord> ReadSenderRecord(Fields fields, bool dash_for_none) {
  std::string_view epoch;
  std::uint64_t done = 0;
  // The fields must hold exactly two words, the epoch and the done count; anything more makes the
  // record unreadable.
  if (!fields.Word(&epoch) || !fields.Number(&done) || !fields.AtEnd()) return std::nullopt;
  // "-" is accepted only inside an intake record; the "From" and "Earlier" lines of Parse never
  // carry it.
  if (dash_for_none && epoch == "-") return SenderRecord{"", done};
  if (!IsEpochText(epoch)) return std::nullopt;
  return SenderRecord{std::string(epoch), done};
}

std::optional<IntakeRecord> ReadIntake(const std::string& text) {
  const std::vector<std::string> parts = SplitNames(text);
  // The first part holds the queue mark and the batch; each sender then adds three parts (name,
  // epoch, done), so 7 parts mean the head and two senders, while 6 parts are rejected.
  if (parts.empty() || (parts.size() - 1) % 3 != 0) return std::nullopt;
  Fields fields(parts.front());
  IntakeRecord intake;
  std::uint64_t exists = 0, size = 0, birth = 0;
  std::string_view hash;
  if (!fields.Number(&exists, 1) || !fields.Number(&intake.before.device, kAnyNumber) ||
      !fields.Number(&intake.before.inode, kAnyNumber) || !fields.Number(&size) ||
      !fields.Number(&intake.bytes) || !fields.Word(&hash) || !(hash.empty() || IsHash(hash)) ||
      (!fields.AtEnd() && (!fields.Number(&birth, kMaxCount) || !fields.AtEnd()))) {
    return std::nullopt;
  }
  intake.before.birth_ns = static_cast<std::int64_t>(birth);
  intake.before.exists = exists != 0;
  intake.before.size = static_cast<std::int64_t>(size);
  intake.hash = std::string(hash);
  // The epoch and the done count are joined again with a blank so that ReadSenderRecord reads them
  // like a "From" line. A sender named twice fails the emplace and makes the whole record
  // unreadable.
  for (std::size_t i = 1; i < parts.size(); i += 3) {
    std::optional<SenderRecord> record =
        ReadSenderRecord(Fields(parts[i + 1] + " " + parts[i + 2]), /*dash_for_none=*/true);
    if (!IsValidNodeName(parts[i]) || !record || !intake.base.emplace(parts[i], *record).second) {
      return std::nullopt;
    }
  }
  return intake;
}

// The lines "<key>=<value>" of a state file, each key once; nothing for anything else.
std::optional<std::map<std::string, std::string>> ReadLines(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    // Every line, the last included, must end with CRLF: text whose final line lacks it makes the
    // whole file unreadable.
    const std::size_t end = text.find("\r\n");
    const std::size_t equals = text.substr(0, end).find('=');
    if (end == std::string_view::npos || equals == std::string_view::npos) return std::nullopt;
    // The key is everything before the first "=", so a value may itself hold "=". A key seen twice
    // makes the file unreadable.
    if (!values.emplace(text.substr(0, equals), text.substr(equals + 1, end - equals - 1)).second) {
      return std::nullopt;
    }
    text.remove_prefix(end + 2);
  }
  return values;
}

}  // namespace

std::string NewEpoch(std::string_view after) {
  const std::uint64_t random = platform::SystemRandomBits();
  constexpr std::size_t kDigits = 20;
  // Leading zeros are stripped so that the epoch compares by its significant digits; an empty or
  // all-zero `after` falls through to the 20-digit branch.
  std::size_t first = after.find_first_not_of('0');
  after = first == std::string_view::npos ? std::string_view() : after.substr(first);
  // Beyond a known epoch of 20 digits or more by 1 to 2^40; else 20 digits beginning
  // with 1, greater than any epoch of fewer digits (the clock's of earlier versions).
  if (after.size() >= kDigits && after.size() < 39 && IsEpochText(after)) {
    // random >> 24 leaves 40 bits, so the step is between 1 and 2^40 and the result is always
    // greater than `after`.
    return AddDecimal(after, 1 + (random >> 24));
  }
  // The remainder has at most 19 digits; it is padded with zeros behind the leading "1" to make 20
  // in all. A remainder of 42 gives "1", 17 zeros, then "42".
  std::string digits = std::to_string(random % 10000000000000000000ull);
  return "1" + std::string(kDigits - 1 - digits.size(), '0') + digits;
}

void TextHasher::Add(std::string_view piece) {
  for (unsigned char c : piece) {
    // Each byte is XORed in before the multiply, the FNV-1a order. Since hash_ carries over
    // between calls, Add("ab") then Add("c") gives the same digest as Add("abc").
    hash_ ^= c;
    hash_ *= 1099511628211ull;
  }
}

std::string TextHasher::Digest() const {
  // 16 hexadecimal digits and the terminating zero.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash_));
  return digits;
}

std::string TextHash(std::string_view text) {
  TextHasher hasher;
  hasher.Add(text);
  return hasher.Digest();
}

QueueMark MarkQueue(const std::string& path) {
  platform::Env& env = platform::Current();
  const std::optional<platform::FileStamp> stamp = env.Stamp(path);
  // A path with no file gives the default mark, whose exists is false, so SameFile never matches
  // it.
  if (!stamp) return {};
  return QueueMark{true, stamp->device, stamp->inode, stamp->size, env.BirthNs(path)};
}

RelayState::RelayState(std::string databank) : databank_(std::move(databank)) {}

std::string RelayState::Load() {
  // Everything is cleared first, so a missing or empty file leaves an empty state without an
  // epoch.
  epoch_.clear();
  senders_.clear();
  earlier_.clear();
  intake_.reset();
  node_files_.clear();
  node_marks_.clear();
  std::string text, problem;
  const std::string name = OwnName(databank_);
  if (ReadRecordFile("the state", name, kMaxStateBytes, &text, &problem) &&
      !text.empty() && !Parse(text)) {
    // Parse fills the fields as it goes, so after a failure they hold part of the file; that part
    // is discarded before the file is set aside.
    epoch_.clear();
    senders_.clear();
    earlier_.clear();
    intake_.reset();
    node_files_.clear();
    node_marks_.clear();
    problem = SetAside("the state", name, ".damaged", "is damaged");
  }
  return problem;
}

bool RelayState::SetEpoch(const std::string& epoch) {
  // The epoch stays in memory even when the synced write fails; the caller learns of it from the
  // false return.
  epoch_ = epoch;
  return Save(true);
}

// Every key of Save, in its form; anything else makes the whole file damaged.
bool RelayState::Parse(std::string_view text) {
  std::optional<std::map<std::string, std::string>> values = ReadLines(text);
  if (!values) return false;
  auto take = [&](const std::string& key) -> std::optional<std::string> {
    auto found = values->find(key);
    if (found == values->end()) return std::nullopt;
    std::string value = std::move(found->second);
    values->erase(found);
    return value;
  };
  const std::optional<std::string> epoch = take(kEpochKey);
  const std::optional<std::string> senders = take(kSendersKey);
  const std::optional<std::string> node_files = take(kNodeFilesKey);
  if (!epoch || !IsEpochText(*epoch) || !senders || !node_files) return false;
  // Every sender listed must have its "From" line; its "Earlier" line is optional, but when
  // present it must hold 1 to kEarlierEpochs records and none of them of the latest record's
  // epoch, which Put never leaves behind.
  for (const std::string& sender : SplitNames(*senders)) {
    const std::optional<std::string> line = take(SenderKey(sender));
    std::optional<SenderRecord> record;
    if (line) record = ReadSenderRecord(Fields(*line), /*dash_for_none=*/false);
    if (!IsValidNodeName(sender) || !record) return false;
    senders_[sender] = *record;
    if (const std::optional<std::string> earlier = take(kEarlierKey + sender)) {
      const std::vector<std::string> parts = SplitNames(*earlier);
      if (parts.empty() || parts.size() > kEarlierEpochs) return false;
      for (const std::string& part : parts) {
        std::optional<SenderRecord> one = ReadSenderRecord(Fields(part), false);
        if (!one || one->epoch == record->epoch) return false;
        earlier_[sender].push_back(*one);
      }
    }
  }
  if (const std::optional<std::string> intake = take(kIntakeKey)) {
    intake_ = ReadIntake(*intake);
    if (!intake_) return false;
  }
  // The node files are read before the marks so that each mark's name can be checked against them.
  node_files_ = SplitNames(*node_files);
  for (const std::string& name : node_files_) {
    if (!IsValidNodeName(name)) return false;
  }
  if (const std::optional<std::string> marks = take(kNodeMarksKey)) {
    for (const std::string& part : SplitNames(*marks)) {
      Fields fields(part);
      // A mark is noted only for a file that was made, so it is read back with exists set.
      QueueMark mark{true, 0, 0, 0, 0};
      std::uint64_t birth = 0;
      if (!fields.Number(&mark.device, kAnyNumber) || !fields.Number(&mark.inode, kAnyNumber) ||
          !fields.Number(&birth, kMaxCount) || fields.AtEnd()) {
        return false;
      }
      mark.birth_ns = static_cast<std::int64_t>(birth);
      const std::string name(fields.Rest());
      if (std::find(node_files_.begin(), node_files_.end(), name) == node_files_.end() ||
          !node_marks_.emplace(name, mark).second) {
        return false;
      }
    }
  }
  // The epoch is stored last; on a failure earlier the other fields are already partly filled, and
  // Load clears them.
  epoch_ = *epoch;
  return values->empty();
}

// The whole state in one file, replaced in one step, so that a stop at any instant
// leaves either the old state or the new one; with `sync` on the disk before it
// returns.
bool RelayState::Save(bool sync) {
  std::string text = std::string(kEpochKey) + "=" + epoch_ + "\r\n";
  std::vector<std::string> names;
  // senders_ is a map, so the "From" lines and the "Senders" list come out in name order;
  // ReadLines does not depend on the order of lines.
  for (const auto& [sender, record] : senders_) {
    names.push_back(sender);
    text += SenderKey(sender) + "=" + record.epoch + " " + std::to_string(record.done) + "\r\n";
    auto earlier = earlier_.find(sender);
    if (earlier == earlier_.end() || earlier->second.empty()) continue;
    std::vector<std::string> parts;
    for (const SenderRecord& one : earlier->second) {
      parts.push_back(one.epoch + " " + std::to_string(one.done));
    }
    text += kEarlierKey + sender + "=" + JoinNames(parts) + "\r\n";
  }
  text += std::string(kSendersKey) + "=" + JoinNames(names) + "\r\n";
  if (intake_) text += std::string(kIntakeKey) + "=" + IntakeText(*intake_) + "\r\n";
  text += std::string(kNodeFilesKey) + "=" + JoinNames(node_files_) + "\r\n";
  if (!node_marks_.empty()) {
    std::vector<std::string> marks;
    for (const auto& [name, mark] : node_marks_) {
      marks.push_back(std::to_string(mark.device) + " " + std::to_string(mark.inode) + " " +
                      std::to_string(mark.birth_ns) + " " + name);
    }
    text += std::string(kNodeMarksKey) + "=" + JoinNames(marks) + "\r\n";
  }
  // The text is built but nothing is written while the epoch is empty, so no state file without an
  // epoch reaches the disk.
  if (epoch_.empty()) return false;  // no state without the epoch the outbox gave
  const std::string staging = OwnName(databank_ + ".new");
  platform::Env& env = platform::Current();
  // The new name goes to the disk as well as the bytes: after a power loss the state
  // is this one, not the one it replaced.
  return WriteOwnFile(staging, text, sync) && env.ReplaceOwnFile(staging, OwnName(databank_)) &&
         (!sync || env.SyncFolder(FolderOf(databank_)));
}

SenderRecord RelayState::Sender(const std::string& sender) const {
  auto found = senders_.find(sender);
  return found == senders_.end() ? SenderRecord{} : found->second;
}

std::uint64_t RelayState::Done(const std::string& sender, const std::string& epoch) const {
  auto found = senders_.find(sender);
  // The latest record is checked first, then the earlier epochs; an epoch found in neither counts
  // as 0 texts done.
  if (found != senders_.end() && found->second.epoch == epoch) return found->second.done;
  auto earlier = earlier_.find(sender);
  if (earlier == earlier_.end()) return 0;
  for (const SenderRecord& one : earlier->second) {
    if (one.epoch == epoch) return one.done;
  }
  return 0;
}

void RelayState::Put(const std::string& sender, const SenderRecord& record, bool keep_replaced) {
  std::vector<SenderRecord>& earlier = earlier_[sender];
  // The incoming epoch is removed from the earlier list first, so each epoch is held only once
  // across the latest record and the earlier ones, as Parse requires.
  std::erase_if(earlier, [&](const SenderRecord& one) { return one.epoch == record.epoch; });
  auto found = senders_.find(sender);
  if (keep_replaced && found != senders_.end() && found->second.epoch != record.epoch) {
    // The replaced record goes to the front (latest first) and the oldest beyond kEarlierEpochs
    // are dropped: with four kept, a fifth pushes out the oldest.
    earlier.insert(earlier.begin(), found->second);
    if (earlier.size() > kEarlierEpochs) earlier.resize(kEarlierEpochs);
  }
  if (earlier.empty()) earlier_.erase(sender);
  // A record with an empty epoch removes the sender's latest record altogether.
  if (record.epoch.empty()) {
    senders_.erase(sender);
  } else {
    senders_[sender] = record;
  }
}

bool RelayState::BeginIntake(const IntakeRecord& intake, const SenderRecords& after) {
  // The intake is set before SetSenders so that the same synced Save writes it together with the
  // new records; on failure SetSenders has already restored the records and only the intake is
  // undone here.
  intake_ = intake;
  if (SetSenders(after)) return true;
  intake_.reset();
  return false;
}

bool RelayState::SetSenders(const SenderRecords& after) {
  // Copies taken before Put so that a failed write leaves memory as it was on the disk.
  const SenderRecords old = senders_;
  const auto old_earlier = earlier_;
  for (const auto& [sender, record] : after) Put(sender, record, /*keep_replaced=*/true);
  if (Save(true)) return true;
  senders_ = old;
  earlier_ = old_earlier;
  return false;
}

bool RelayState::EndIntake(const SenderRecords& appended) {
  if (!intake_) return true;
  // What BeginIntake recorded for texts that did not get there is dropped, never kept
  // as an earlier epoch.
  for (const auto& [sender, base] : intake_->base) {
    auto now = appended.find(sender);
    // keep_replaced is false so that the records BeginIntake installed are overwritten without
    // being pushed among the earlier epochs.
    Put(sender, now != appended.end() ? now->second : base, /*keep_replaced=*/false);
  }
  intake_.reset();
  // Unlike BeginIntake, this write is not synced; a false return leaves the state in memory
  // already changed.
  return Save(false);
}

bool RelayState::SetNodeFiles(const std::vector<std::string>& names,
                              const std::map<std::string, QueueMark>& marks) {
  node_files_ = names;
  // Marks are rebuilt only for names in the new list, so the mark of a name dropped from it goes
  // with it.
  node_marks_.clear();
  for (const std::string& name : names) {
    auto mark = marks.find(name);
    if (mark != marks.end()) node_marks_.emplace(name, mark->second);
  }
  return Save(false);
}

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Empty pieces are skipped: "a;;b;" gives "a" and "b", and "" gives nothing. The condition <=
  // lets the last piece after the final ";" be read.
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  // The reverse of SplitNames for non-empty names that hold no ";".
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ";";
    list += name;
  }
  return list;
}

}  // namespace ravlen::relay
