// Chained Lin-Kernighan over distinct points: the search engine of the "Local search"
// mode, run by the search worker (search_worker.h), never by the window's thread.
//
// The tour is an array of cities with each city's position up to kTwoLevelFrom
// points, a two-level list from there on (two_level_tour.h), where a flip costs
// O(sqrt n) rather than O(n); the search is one template over both. A move is a
// Lin-Kernighan chain from a tour edge t1-t2 out, made of steps that are sequential
// moves of up to five edges (t1-t2 out, t2-t3 in, t3-t4 out, ..., closed by t10-t1),
// searched over the candidate neighbours of each point (candidates.h), both tour
// neighbours of each as the next edge out, and judged before anything is flipped
// (kopt_move.h tells whether the edges left make one tour, and which flips make it).
// A step that closes with a gain is made at once; otherwise the full five-edge move
// that gains most short of its closing is made, and the chain goes on from its last
// city. An edge the chain has added stays in, one it has removed stays out. Over 240
// orders of the points on 1,000 uniform points, 88% of the searches come within 0.25% of
// the shortest tour within 0.15 s of processor time, against 80% with the flip-by-flip
// chain this replaced (five, three, then one candidate wide, up to 30 flips deep, which
// spent over a third of its time flipping and undoing flips).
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
// A search whose kicks have kept no gain for a while (2,000 units a point) may visit
// the clusters of a clustered map in a poor order, which no kick of a few nearby edges
// changes. Every other kick is then a far double bridge: the tour cut at three of its
// long edges (longer than every candidate of their first end, such as the links
// between clusters, found at random cities), the middle pieces exchanged; of a few
// random triples, the one that adds least. On the bench's clustered maps of 2,000
// points (maps 1 to 3, five seeds each), the processor time to 0.25% above the best
// tour known went from 9.6 s and four seeds not within 8 s to 0.6-1.5 s on map 1, and
// from 1.5-3.6 s to 0.4-1.1 s on map 3 (map 2: 0.1 s either way); on uniform maps,
// where long edges are few, the times to 0.5-2% stayed within the runs' spread.
//
// Work is counted in units (one candidate examined, four for each of its tour neighbours
// weighed as the next edge out, twice the edges of a move checked to leave one tour, one
// city or segment moved in a flip, one neighbour considered while the candidates are
// built), not timed, so that a given seed and budget always give the same tour. A unit
// takes a few nanoseconds (8 on average on the development machine).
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
  // Kicks of each kind run so far (segment swaps, double bridges, far double bridges).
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
