// Chained Lin-Kernighan over distinct points: the search engine of the "Local search"
// mode, run by the search worker (search_worker.h), never by the window's thread.
//
// The tour is an array of cities with each city's position. A move is a sequence of
// 2-opt flips (Lin-Kernighan in its flip form: t1-t2 out, t2-t3 in, t3-t4 out, closed by
// t4-t1), searched from the candidate neighbours of each point (candidates.h), five
// wide at the first step, three at the second, one deeper, up to kMaxDepth flips; the
// chain stops at its best closing. A flip reverses the shorter side of the tour.
// Don't-look bits: only cities whose tour edges changed are examined again.
//
// Once no move shortens the tour, the engine kicks it: either a segment swap (two
// short runs of consecutive positions exchanged) or a local double bridge (the tour
// cut beside a random city and two of its near neighbours, the middle pieces
// exchanged). Only the kick's end points are examined again; the result is kept when
// no longer than before, undone otherwise. Which kick runs is decided as it goes: each
// kind's gain per unit of work is measured, and the better kind runs, the other now
// and then so that its figure stays fresh.
//
// Work is counted in units (one candidate examined, one city moved in a flip, one
// neighbour considered while the candidates are built), not timed, so that a given
// seed and budget always give the same tour. A unit takes about 5-10 ns.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "route/candidates.h"
#include "route/local_search.h"

namespace ravlen {

class TourEngine {
 public:
  static constexpr int kMaxDepth = 30;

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
  const Candidates& candidates() const { return candidates_; }

  // Searches for about `budget` units, or until `cancel` is set (checked between two
  // examinations of a city), or until the first descent ends, or a kick has been
  // judged and kept for a gain (any judged kick with `stop_at_judge`), so that the
  // caller can take the tour then.
  void Run(std::int64_t budget, const std::atomic<bool>& cancel, bool stop_at_judge = false);

  // Whether a kick is open: the tour is then under trial and may be longer than the
  // best found; otherwise order() is the best tour so far.
  bool kicked() const { return kicked_; }
  const std::vector<int>& order() const { return tour_; }
  // The tour's length, tracked through every change (no new measuring).
  double tracked_length() const { return length_; }
  double Length() const;
  std::int64_t work() const { return work_; }
  std::int64_t kicks() const { return kicks_; }
  // Kicks of each kind run so far (segment swaps, double bridges).
  std::int64_t kicks_of(int kind) const { return kind_stats_[kind].count; }

 private:
  double Dist(int a, int b) const {
    const double dx = x_[a] - x_[b];
    const double dy = y_[a] - y_[b];
    return std::sqrt(dx * dx + dy * dy);
  }
  int n() const { return static_cast<int>(tour_.size()); }
  int Next(int c) const { return tour_[pos_[c] + 1 == n() ? 0 : pos_[c] + 1]; }
  int Prev(int c) const { return tour_[pos_[c] == 0 ? n() - 1 : pos_[c] - 1]; }

  // Reverses the positions i..j (cyclic, going forward from i), journalled.
  void ReverseRange(int i, int j);
  // Reverses the path from city a forward to city b, or the rest of the tour (the
  // same cycle) when that is shorter.
  void ReversePath(int a, int b);
  // t1-t2 and t3-t4 out, t2-t3 and t1-t4 in; t2 follows t1 and t4 precedes t3 in one
  // direction of the tour.
  void Move2Opt(int t1, int t2, int t4);
  void UndoTo(std::size_t mark);

  bool ImproveCity(int t1);
  bool Deepen(int level, int t1, int t2, double gain);
  bool Tabu(int a, int b) const;
  void Activate(int c);
  void Kick();
  void SegmentSwapKick();
  void DoubleBridgeKick();
  // Exchanges the pieces [p1+1..p2] and [p2+1..p3] of positions p1 < p2 < p3 (cyclic
  // from p1), changing the three edges at their ends.
  void SwapPieces(int p1, int p2, int p3);
  void Judge();
  std::uint64_t Random();
  int RandomBelow(int bound) { return static_cast<int>((Random() >> 33) % static_cast<std::uint64_t>(bound)); }

  std::vector<double> x_, y_;
  Candidates candidates_;
  std::vector<int> tour_, pos_;
  // Every reversal since the last kept state: the positions reversed.
  struct Reversal {
    int i, j;
  };
  std::vector<Reversal> journal_;

  // Don't-look bits: cities still to examine, in a ring of n slots.
  std::vector<int> queue_;
  std::vector<char> queued_;
  int queue_head_ = 0, queue_size_ = 0;

  // The move under construction: edges removed and added so far, its best closing.
  std::vector<std::pair<int, int>> removed_, added_;
  double best_close_ = 0;
  std::size_t best_mark_ = 0;
  // Cities whose edges the chain changed, and how many of them up to its best closing.
  std::vector<int> touched_;
  std::size_t best_touched_ = 0;

  double length_ = 0;
  bool descending_ = false;
  bool kicked_ = false;
  double length_before_kick_ = 0;
  int kick_kind_ = 0;
  std::int64_t kick_work_from_ = 0;
  struct KindStats {
    double gain = 0;   // decayed sum of the gains the kind's kicks kept
    double work = 1;   // decayed sum of the work they took
    std::int64_t count = 0;
  };
  KindStats kind_stats_[2];
  std::uint64_t random_ = 1;
  std::int64_t work_ = 0;
  std::int64_t kicks_ = 0;
};

}  // namespace ravlen
