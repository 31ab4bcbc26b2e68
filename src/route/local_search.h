// A point as the local search sees it: map coordinates as real numbers.
#pragma once

namespace ravlen {

struct TourPoint {
  double x = 0;
  double y = 0;
  bool operator==(const TourPoint&) const = default;
};

}  // namespace ravlen
