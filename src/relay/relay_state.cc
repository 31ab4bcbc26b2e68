#include "relay/relay_state.h"

#include <memory>
#include <sstream>

#include "databank/data.h"
#include "relay/own_files.h"

namespace ravlen::relay {

namespace {

constexpr const char* kEpochKey = "Epoch";
constexpr const char* kSendersKey = "Senders";
constexpr const char* kIntakeKey = "Intake";
constexpr const char* kNodeFilesKey = "Node files";

std::string SenderKey(const std::string& sender) { return "From " + sender; }

std::string MarkText(const QueueMark& mark) {
  return std::to_string(mark.exists ? 1 : 0) + " " + std::to_string(mark.device) + " " +
         std::to_string(mark.inode) + " " + std::to_string(mark.size);
}

bool ReadMark(std::istringstream& in, QueueMark* mark) {
  int exists = 0;
  if (!(in >> exists >> mark->device >> mark->inode >> mark->size)) return false;
  mark->exists = exists != 0;
  return true;
}

// The milliseconds of the present local time as one decimal number.
std::string ClockEpoch() {
  const platform::LocalTime t = platform::Current().Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

// "<mark> <bytes> <hash>" and then ";<sender>;<epoch>;<done>" for each sender (a
// node name may hold blanks, never ";").
std::string IntakeText(const IntakeRecord& intake) {
  std::string text = MarkText(intake.before) + " " + std::to_string(intake.bytes) + " " +
                     intake.hash;
  for (const auto& [sender, record] : intake.base) {
    text += ";" + sender + ";" + (record.epoch.empty() ? "-" : record.epoch) + ";" +
            std::to_string(record.done);
  }
  return text;
}

std::optional<IntakeRecord> ReadIntake(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string> parts = SplitNames(text);
  std::istringstream in(parts.front());
  IntakeRecord intake;
  if (!ReadMark(in, &intake.before) || !(in >> intake.bytes >> intake.hash)) return std::nullopt;
  for (std::size_t i = 1; i + 2 < parts.size(); i += 3) {
    SenderRecord record{parts[i + 1] == "-" ? "" : parts[i + 1], 0};
    std::istringstream done(parts[i + 2]);
    if (!(done >> record.done)) return std::nullopt;
    intake.base[parts[i]] = record;
  }
  return intake;
}

}  // namespace

std::string TextHash(std::string_view text) {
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
  return QueueMark{true, stamp->device, stamp->inode, stamp->size};
}

RelayState::RelayState(std::string databank) : databank_(std::move(databank)) {}

void RelayState::Load() {
  epoch_ = Data::Query(databank_, kEpochKey);
  const bool new_epoch =
      epoch_.empty() || epoch_.find_first_not_of("0123456789") != std::string::npos;
  if (new_epoch) epoch_ = ClockEpoch();
  senders_.clear();
  for (const std::string& sender : SplitNames(Data::Query(databank_, kSendersKey))) {
    std::istringstream in(Data::Query(databank_, SenderKey(sender)));
    SenderRecord record;
    if (in >> record.epoch >> record.done) senders_[sender] = record;
  }
  intake_ = ReadIntake(Data::Query(databank_, kIntakeKey));
  node_files_ = SplitNames(Data::Query(databank_, kNodeFilesKey));
  if (new_epoch) Save(true);
}

// The whole state in one file, replaced in one step, so that a stop at any instant
// leaves either the old state or the new one; with `sync` on the disk before it
// returns.
bool RelayState::Save(bool sync) {
  std::string text = std::string(kEpochKey) + "=" + epoch_ + "\r\n";
  std::vector<std::string> names;
  for (const auto& [sender, record] : senders_) {
    names.push_back(sender);
    text += SenderKey(sender) + "=" + record.epoch + " " + std::to_string(record.done) + "\r\n";
  }
  text += std::string(kSendersKey) + "=" + JoinNames(names) + "\r\n";
  if (intake_) text += std::string(kIntakeKey) + "=" + IntakeText(*intake_) + "\r\n";
  text += std::string(kNodeFilesKey) + "=" + JoinNames(node_files_) + "\r\n";
  const std::string staging = databank_ + ".new";
  return WriteOwnFile(staging, text, sync) &&
         platform::Current().Replace(staging, databank_, nullptr);
}

SenderRecord RelayState::Sender(const std::string& sender) const {
  auto found = senders_.find(sender);
  return found == senders_.end() ? SenderRecord{} : found->second;
}

bool RelayState::BeginIntake(const IntakeRecord& intake, const SenderRecords& after) {
  const SenderRecords old = senders_;
  intake_ = intake;
  for (const auto& [sender, record] : after) senders_[sender] = record;
  if (Save(true)) return true;
  senders_ = old;
  intake_.reset();
  return false;
}

bool RelayState::EndIntake(bool appended) {
  if (!intake_) return true;
  if (!appended) {
    for (const auto& [sender, record] : intake_->base) {
      if (record.epoch.empty()) {
        senders_.erase(sender);
      } else {
        senders_[sender] = record;
      }
    }
  }
  intake_.reset();
  return Save(false);
}

bool RelayState::SetNodeFiles(const std::vector<std::string>& names) {
  node_files_ = names;
  return Save(false);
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
