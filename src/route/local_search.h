// Tour improvement by local search: a descent over a closed tour that applies 2-opt,
// Or-opt (runs of 1 to 3 points moved elsewhere, either way round) and sequential
// 3-opt moves until none shortens the tour, spread over as many calls as its work
// budget needs.
//
// Moves are searched from the nearest neighbours of each point (built first, within
// the budget too), and only around points whose tour edges changed since they were
// last examined, so a descent costs roughly in proportion to the number of points.
//
// The descent works on an order of point indices and only ever reorders it, so every
// index stays in it exactly once. Lengths are unrounded Euclidean distances in double
// precision; a move is applied only when it shortens the tour by more than rounding
// could account for, so every descent ends.
//
// Work is counted, not timed: a unit is one move evaluation, one candidate examined
// while the neighbour lists are built, or one tour position rewritten when a move is
// applied. The same inputs therefore always give the same tours, however the work is
// cut into calls. On the development machine a unit takes about 10 ns.
//
// Use: Start with the points and an order, then Improve with a budget once per timer
// step until it returns true; order() is then the improved order.
//
// Iterated local search on top of it: once a descent has ended, Kick swaps two short
// runs of nearby positions (a double bridge) and wakes only the six points whose tour
// edges it changed, so that the following descent re-checks their surroundings alone.
// Every rewrite of the order since the kick is journalled; Revert restores the order
// the kick began from, Keep forgets the journal. length_change() follows the tour's
// length through kicks and moves without measuring it again.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace ravlen {

struct TourPoint {
  double x = 0;
  double y = 0;
  bool operator==(const TourPoint&) const = default;
};

class TourImprover {
 public:
  // Neighbours kept per point: a move must join a point to one of its nearest others.
  static constexpr int kNeighbours = 10;
  // Longest run of consecutive points that an Or-opt move carries elsewhere.
  static constexpr int kMaxSegment = 3;

  // Begins a descent from `order`, which must hold each index of `points` exactly once
  // (std::invalid_argument otherwise; nothing changes then). The neighbour lists of
  // the previous Start are kept when `points` equals its points, so repeated descents
  // over one set of points pay for them once.
  void Start(std::vector<TourPoint> points, std::vector<int> order);

  // Continues the descent for about `work_budget` units and returns true once no move
  // over the neighbour lists shortens the tour (at once for fewer than four points,
  // and on every call after that). A call stops at the first check after the budget
  // is spent, so it spends at most work_budget + MaxOvershoot(n) units. The next call
  // continues where this one stopped; how the work is cut into calls does not change
  // the moves made.
  bool Improve(long work_budget);

  // The most that one call of Improve can spend beyond its budget at n points: one
  // point's examination plus one applied move, or the first call's sorting.
  static std::int64_t MaxOvershoot(int n);

  // Swaps the run of `first_length` points that begins at position `first_pos` with
  // the run of `second_length` points after it: a b..c d..e f becomes a d..e b..c f.
  // Requires ready(), lengths of at least 1 and first_length + second_length + 2 <= n.
  // Starts the journal (dropping any earlier one) and a descent over the six end
  // points, added to any descent under way. The descent often undoes the swap with one
  // 3-opt move; what makes the kicks pay is their number, each cheap.
  void Kick(int first_pos, int first_length, int second_length);
  // Undoes every rewrite since the last Kick and ends any descent under way.
  void Revert();
  // After the descent that followed a Kick: keeps the order as it is now.
  void Keep();
  // Whether a kick's journal is open (Kick called, neither Revert nor Keep since).
  bool kicked() const { return journaling_; }
  // Whether kicks may begin: at least eight points, and the neighbour lists built (a
  // first descent has got past them).
  bool ready() const {
    return (phase_ == Phase::kDone || phase_ == Phase::kDescent) && size() >= 8;
  }
  // The tour's length now minus its length at Start: the sum of the changes that the
  // kicks and moves made, each computed from the legs it replaced.
  double length_change() const { return length_change_; }

  bool done() const { return phase_ == Phase::kDone; }
  const std::vector<int>& order() const { return order_; }
  const std::vector<TourPoint>& points() const { return points_; }
  // Units spent since the last Start.
  std::int64_t work() const { return work_; }
  // Moves applied since the last Start.
  std::int64_t moves() const { return moves_; }

  // The closed tour's length: from the last point of the order to the first, then
  // along the order, the distances added in that order.
  double Length() const;

 private:
  enum class Phase { kSortByX, kNeighbours, kDescent, kDone };

  double Dist(int a, int b) const {
    const double dx = points_[a].x - points_[b].x;
    const double dy = points_[a].y - points_[b].y;
    return std::sqrt(dx * dx + dy * dy);
  }
  int Next(int city) const { return order_[pos_[city] + 1 == size() ? 0 : pos_[city] + 1]; }
  int Prev(int city) const { return order_[pos_[city] == 0 ? size() - 1 : pos_[city] - 1]; }
  int size() const { return static_cast<int>(order_.size()); }
  // Steps from position `from` forward to position `to`, 0..n-1.
  int Ahead(int from, int to) const { return to >= from ? to - from : to - from + size(); }

  void SortByX();
  bool CountSortByX();
  void FindNeighbours(int city);
  bool ImproveCity(int city);
  bool TryTwoOpt(int a, bool forward);
  bool TrySegments(int city);
  bool TryMoveSegment(int first_pos, int length);
  bool TryThreeOpt(int t1, bool forward);
  bool ApplyThreeOpt(int t1, int t2, int t3, int t4, int t5, int t6, double g2, int kind);
  // Whether b lies on the way from a to c in the search direction.
  bool Between(int a, int b, int c, bool forward) const;
  void TwoOptMove(int a, int b, int c, int d);
  void ReversePath(int from_city, int to_city);
  void MoveSegment(int first_pos, int length, int u, int v, bool reversed);
  void Activate(int city);
  // Puts `city` at position `at`, journalled while a kick is open.
  void Place(int at, int city) {
    if (journaling_) journal_.push_back({at, order_[at]});
    order_[at] = city;
    pos_[city] = at;
  }

  std::vector<TourPoint> points_;
  std::vector<int> order_;
  std::vector<int> pos_;  // pos_[city] is the city's position in order_

  // Nearest others of each point, nearest first: neighbours_[city * kNeighbours + i]
  // for i < neighbour_count_[city].
  std::vector<int> neighbours_;
  std::vector<int> neighbour_count_;
  // neighbour_distance_[city * kNeighbours + i]: Dist(city, that neighbour), the same
  // double that Dist gives, kept so that the moves' inner loops take no square root.
  std::vector<double> neighbour_distance_;
  std::vector<int> by_x_;    // cities sorted by x
  std::vector<int> x_rank_;  // x_rank_[city]: the city's place in by_x_
  int next_to_build_ = 0;

  // Cities whose surroundings may still hold an improving move (don't-look bits).
  std::vector<int> queue_;  // ring buffer of n slots
  std::vector<char> queued_;
  int queue_head_ = 0;
  int queue_size_ = 0;

  std::vector<int> scratch_;
  // Rewrites since the last Kick: position, city that stood there before.
  struct Rewrite {
    int at;
    int city;
  };
  std::vector<Rewrite> journal_;
  bool journaling_ = false;
  double length_change_ = 0;
  double length_before_kick_ = 0;
  Phase phase_ = Phase::kDone;
  std::int64_t work_ = 0;
  std::int64_t moves_ = 0;
};

}  // namespace ravlen
