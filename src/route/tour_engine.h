// Chained Lin-Kernighan over distinct points: the search engine of the "Local search"
// mode, run by the search worker (search_worker.h), never by the window's thread.
//
// The tour is an array of cities with each city's position up to kTwoLevelFrom
// points, a two-level list from there on (two_level_tour.h), where a flip costs
// O(sqrt n) rather than O(n); the search is one template over both. A move is a
// sequence of 2-opt flips (Lin-Kernighan in its flip form: t1-t2 out, t2-t3 in, t3-t4
// out, closed by t4-t1), searched from the candidate neighbours of each point
// (candidates.h), five wide at the first step, three at the second, one deeper, up to
// kMaxDepth flips (kKickDepth after the first kicks); the chain stops at its best
// closing. Where the first step finds no such chain, its other choice of t4 (the
// neighbour beyond t3, which alone would split the tour) is tried with a third
// exchange inside the split-off part: a run of the tour moved elsewhere, as it is or
// reversed, as in Or-opt; the chain goes on from there as before. Over 200 orders of
// the points on 1,000 uniform points, 84% of the searches then come within 0.25% of
// the shortest tour within 0.15 s of work, against 72% without.
// Flips are journalled by their cities and undone by flipping back.
// Don't-look bits: only cities whose tour edges changed are examined again.
//
// Once no move shortens the tour, the engine kicks it: either a segment swap (two
// short runs of cities after a random city exchanged) or a local double bridge (the
// tour cut beside a random city and two of its near neighbours, the middle pieces
// exchanged). Only the kick's end points are examined again; the result is kept when
// no longer than before, undone otherwise. Most descents undo their kick; one that has
// (the kick's edges back, the length as before) ends there, which brings the searches
// on 5,000 uniform points within 0.5% of the shortest tour in a fifth less work. Which
// kick runs is decided as it goes: each kind's gain per unit of work is measured, and
// the better kind runs, the other now and then so that its figure stays fresh.
//
// Work is counted in units (one candidate examined, one city or segment moved in a flip,
// one neighbour considered while the candidates are built), not timed, so that a given
// seed and budget always give the same tour. A unit takes a few nanoseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "route/candidates.h"
#include "route/local_search.h"

namespace ravlen {

class TourEngine {
 public:
  static constexpr int kMaxDepth = 30;
  // The depth of the descents after each of the first kShallowKicksPerPoint kicks a
  // point, which mend a few local cuts at a fraction of the work. The engine alone, over
  // 200 seeds on 1,000 uniform points: 83% of the searches then come within 0.25% of the
  // shortest tour within 0.15 s of processor time, against 75% with every descent 30
  // deep. Kept on, shallow descents leave more searches short of 0.05% after 20 s (5 of
  // 12, against 2 of 12); with deep ones after the first kicks, 1 of 24 (3 of 24 all deep).
  static constexpr int kKickDepth = 12;
  static constexpr int kShallowKicksPerPoint = 3;

  // Begins on `points` (pairwise distinct) from `order`, a permutation of their
  // indices; std::invalid_argument otherwise. The candidates are built here; false,
  // with the engine not to be run, when `cancel` is set meanwhile. The same as Prepare
  // and then Begin.
  bool Start(const std::vector<TourPoint>& points, std::vector<int> order, std::uint64_t seed,
             const std::atomic<bool>* cancel = nullptr);
  // The two halves of Start, so that the first tour can be made from the candidates:
  // Prepare takes the points and builds their candidates (its work counts from 0);
  // Begin then takes the first tour, with `order_work` units spent on making it
  // counted as the engine's work.
  bool Prepare(const std::vector<TourPoint>& points, const std::atomic<bool>* cancel = nullptr);
  void Begin(std::vector<int> order, std::uint64_t seed, std::int64_t order_work = 0);
  // The candidate neighbours, once Prepare has built them.
  const Candidates& candidates() const;

  // Searches for about `budget` units, or until `cancel` is set (checked between two
  // examinations of a city), or until the first descent ends, or a kick has been
  // judged and kept for a gain (any judged kick with `stop_at_judge`), so that the
  // caller can take the tour then.
  void Run(std::int64_t budget, const std::atomic<bool>& cancel, bool stop_at_judge = false);

  // Whether a kick is open: the tour is then under trial and may be longer than the
  // best found; otherwise order() is the best tour so far.
  bool kicked() const;
  const std::vector<int>& order() const;
  // The tour's length, tracked through every change (no new measuring).
  double tracked_length() const;
  double Length() const;
  std::int64_t work() const;
  std::int64_t kicks() const;
  // Kicks of each kind run so far (segment swaps, double bridges).
  std::int64_t kicks_of(int kind) const;

  TourEngine();
  ~TourEngine();
  TourEngine(TourEngine&&) noexcept;
  TourEngine& operator=(TourEngine&&) noexcept;

  // From this many points on, the tour is a two-level list.
  static constexpr int kTwoLevelFrom = 12000;

 private:
  class Search;  // what the accessors read (tour_engine.cc)
  template <class Tour>
  class SearchOn;  // the search over one tour representation
  std::unique_ptr<Search> search_;
};

}  // namespace ravlen
