// The "Local search" mode of the tour search: each step draws a random candidate as the
// random orders do, improves it with the TourImprover (local_search.h) until no move
// shortens it, spreading that work over as many steps as it needs, and adopts the
// result when its closed tour is shorter than the best so far.
#pragma once

#include <string>
#include <vector>

#include "route/local_search.h"
#include "route/text_list.h"

namespace ravlen {

class SearchHost;
struct SearchState;

// Work units (local_search.h) that one step may spend on a descent. About 1.5 ms on
// the development machine: the longest step stays near 2 ms at 2,000 points, well
// inside the 10 ms tick, and a descent from a random order at 100 points ends within
// one step.
inline constexpr long kLocalSearchWorkPerStep = 150000;

// A descent under way, kept from one step to the next.
struct LocalDescent {
  bool running = false;
  // The point list when the descent began. A step that finds the list changed (a
  // point added, deleted, renamed or moved, or the list reordered) drops the descent
  // and starts a new one, since the order it works on names positions of that list.
  std::vector<std::string> labels;
  // The candidate as drawn, in list positions.
  std::vector<int> drawn;
  // The improver works on the readable points only; city c is the point at list
  // position position_of_city[c]. Unreadable labels keep their drawn places.
  std::vector<int> position_of_city;
  TourImprover improver;
  long work_per_step = kLocalSearchWorkPerStep;

  // Drops the descent under way (keeping work_per_step).
  void Stop();
};

// One local-search step over a list of at least four points (SearchStep has disabled
// the timer and enables it afterwards). A step without a descent under way draws a
// candidate with DrawCandidate (the same draws as a random step) and starts one;
// then the descent goes on for descent.work_per_step units. When it reaches a local
// optimum, the improved order replaces the plain entries of the candidate order and
// is measured; legs of length 0 are allowed, unreadable labels add no leg. The order
// is adopted when its exact length is shorter than state.LocalBest: the caption shows
// the gain rounded to a whole number, the entries take their "k | label" form, the
// point list is reordered, LocalBest becomes the exact length, BestLength the
// truncated length (at most 32767), and DrawPath runs.
void LocalSearchStep(TextList& points, TextList& candidates, SearchState& state,
                     SearchHost& host);

// The exact length of the closed tour through the list in its order; unreadable labels
// add no leg; 0 with fewer than two readable points.
double ClosedTourLength(const TextList& points);

}  // namespace ravlen
