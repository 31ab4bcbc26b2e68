// The greedy first tour of the local search (search_worker.h), beside the space-filling
// curve (curve_order.h): the classic greedy matching over the candidate neighbours
// (candidates.h). Every candidate edge is taken, shortest first, when both its ends
// still have fewer than two tour edges and it closes no cycle. The paths so made (a
// point left without an edge is a path of its own) are matched again the same way over
// the nearest other path ends of each end, a few rounds, and what is left is joined into
// one tour, each path's far end to the nearest free path end among its neighbours along
// a space-filling curve through the path ends.
//
// On uniformly spread points the tour comes out about 15% above the shortest, against
// 25-40% for the curve, and Lin-Kernighan's descent from it is much shorter. Work and
// memory grow about in proportion to the number of points.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "route/candidates.h"
#include "route/local_search.h"

namespace ravlen {

// Writes to *order a permutation of the indices of `points`, the greedy tour over the
// edges of `candidates`, which must have been built over these points. Points should be
// pairwise distinct (points at one position still give a permutation). Adds the units
// spent (tour_engine.h: about 5-10 ns each; about 60 a point) to *work. Returns
// false as soon as `cancel` (looked at every few thousand units) is set; *order is
// then unspecified.
bool GreedyOrder(const std::vector<TourPoint>& points, const Candidates& candidates,
                 std::vector<int>* order, std::int64_t* work,
                 const std::atomic<bool>* cancel = nullptr);

}  // namespace ravlen
