// A quick improvement of a first tour before the local search takes it (search_worker.h):
// Or-opt over the candidate neighbours (candidates.h). A run of one to three
// consecutive points is taken out and put back, as it is or reversed, between a
// candidate neighbour of one of its ends and that neighbour's predecessor or successor,
// when that shortens the tour. Points whose tour edges changed are examined again until
// no such move is left.
//
// The tour is kept as a doubly linked ring, so a move costs the same on any number of
// points; on a greedy tour (greedy_order.h) of uniformly spread points it takes off
// about a quarter of the excess over the shortest tour for about 50 units a point.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "route/candidates.h"
#include "route/local_search.h"

namespace ravlen {

// Improves *order, a permutation of the indices of `points`, over the edges of
// `candidates` (built over these points). The tour never gets longer and stays a
// permutation that begins with the same point. Adds the units spent (tour_engine.h) to
// *work. Returns false as soon as `cancel` (looked at every few thousand units) is set;
// *order is then as it came in.
bool OrOptImprove(const std::vector<TourPoint>& points, const Candidates& candidates,
                  std::vector<int>* order, std::int64_t* work,
                  const std::atomic<bool>* cancel = nullptr);

}  // namespace ravlen
