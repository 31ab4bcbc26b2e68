// The first tour of a large map: the points in the order in which a Hilbert curve
// over the map passes them. Points near each other on the curve are near each other
// on the map, so the tour is short at once (about a quarter above the shortest on
// uniformly spread points) and its descent is short too.
#pragma once

#include <cstdint>
#include <vector>

#include "route/local_search.h"

namespace ravlen {

// The indices of `points` along the curve through a 1024 x 1024 grid over the square
// box of the points (points in one cell, and coordinates that are not finite numbers,
// keep index order among themselves).
std::vector<int> CurveOrder(const std::vector<TourPoint>& points);

// Work units (local_search.h) that CurveOrder spends on n points: linear in n.
std::int64_t CurveOrderWork(int n);

}  // namespace ravlen
