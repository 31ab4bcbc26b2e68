// Numbers and fields as the relay reads them from its own files (which another program
// may have damaged or planted) and from the broker (which carries what any peer sends).
// Every number is read exactly, decimal digits and nothing else, and refused above a
// bound far beyond any real count, so that no count wraps when it grows by one or is
// added to another.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace ravlen::relay {

// The largest sequence number, count or length the relay takes.
inline constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 62;
// For numbers that are identities rather than counts (a file's device and inode).
inline constexpr std::uint64_t kAnyNumber = std::numeric_limits<std::uint64_t>::max();

// The number that `digits` spell, when they are 1 to 20 decimal digits of a value of
// at most `max`; nothing otherwise (a sign, a blank, an empty text, more).
std::optional<std::uint64_t> ReadNumber(std::string_view digits, std::uint64_t max = kMaxCount);

// Whether the text is 1 to 40 decimal digits (an epoch).
bool IsEpochText(std::string_view text);

// The blank-separated fields of one record line, taken from the front.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  // The next field as a number (ReadNumber); false when there is no field or it is no
  // such number.
  bool Number(std::uint64_t* number, std::uint64_t max = kMaxCount);
  // The next field as it stands (possibly empty); false when there is none.
  bool Word(std::string_view* word);
  // What follows the fields taken and their blanks: a name, which may hold blanks.
  std::string_view Rest() const { return rest_; }
  // Whether the last field taken ended the line.
  bool AtEnd() const { return ended_; }

 private:
  std::string_view rest_;
  bool ended_ = false;
};

}  // namespace ravlen::relay
