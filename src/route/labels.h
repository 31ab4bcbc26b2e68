// Point labels: "X<x>Y<y> <name>", the only record of a destination, and the rule by
// which every number is read from a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/leading_number.h"

namespace ravlen {

// Map coordinates of one point, in pixels.
struct PointXY {
  std::int16_t X = 0;
  std::int16_t Y = 0;
  bool operator==(const PointXY&) const = default;
};

// The coordinates of the labels of a list, position by position; nullopt marks a
// label that ParseLabel cannot read.
using StepPoints = std::vector<std::optional<PointXY>>;

namespace Declarations {

// Full path of the configuration databank; set once at start-up.
extern std::string ConfigPath;

// The coordinates of a label, or nullopt when it is unreadable.
std::optional<PointXY> ParseLabel(std::string_view label);

// "X" x "Y" y " " name (the name with blanks removed at both ends).
std::string MakeLabel(long x, long y, std::string_view name);

// The text after the first blank, or the whole label when it has none.
std::string LabelName(const std::string& label);

}  // namespace Declarations
}  // namespace ravlen
