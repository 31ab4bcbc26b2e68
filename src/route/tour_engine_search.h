// The search of TourEngine (tour_engine.h) over one tour representation, declared for
// tour_engine.cc only: a template over the tour type, ArrayTour or TwoLevelTour
// (two_level_tour.h), behind a base that holds what the engine's accessors read.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "route/candidates.h"
#include "route/kopt_move.h"
#include "route/tour_engine.h"
#include "route/two_level_tour.h"

namespace ravlen {

// What the engine's accessors read; the search itself is SearchOn<Tour>.
class TourEngine::Search {
 public:
  virtual ~Search() = default;
  // Takes the points and builds their candidates; false when cancelled meanwhile.
  bool Prepare(const std::vector<TourPoint>& points, const std::atomic<bool>* cancel);
  // Takes the first tour, a permutation of the points (checked by the caller).
  virtual void Begin(const std::vector<int>& order, std::uint64_t seed) = 0;
  virtual void Run(std::int64_t budget, const std::atomic<bool>& cancel, bool stop_at_judge) = 0;
  virtual const std::vector<int>& order() const = 0;
  virtual double Length() const = 0;

  struct KindStats {
    double gain = 0;  // decayed sum of the gains the kind's kicks kept
    double work = 1;  // decayed sum of the work they took
    std::int64_t count = 0;
  };
  std::vector<double> x_, y_;
  Candidates candidates_;
  double length_ = 0;
  bool kicked_ = false;
  std::int64_t work_ = 0;
  std::int64_t kicks_ = 0;
  KindStats kind_stats_[2];
  std::int64_t far_bridges_ = 0;  // far double bridges judged
};

template <class Tour>
class TourEngine::SearchOn final : public TourEngine::Search {
 public:
  void Begin(const std::vector<int>& order, std::uint64_t seed) override;
  void Run(std::int64_t budget, const std::atomic<bool>& cancel, bool stop_at_judge) override;
  const std::vector<int>& order() const override { return tour_.Order(); }
  double Length() const override;

 private:
  enum EdgeKind { kAdded, kRemoved };  // of the edges a move changes

  double Dist(int a, int b) const {
    const double dx = x_[a] - x_[b];
    const double dy = y_[a] - y_[b];
    return std::sqrt(dx * dx + dy * dy);
  }
  int n() const { return tour_.size(); }
  // Reverses the path from city a forward to city b (or the rest of the tour: the same
  // cycle), journalled.
  void Reverse(int a, int b) {
    journal_.push_back({tour_.Prev(a), a, b});
    work_ += tour_.Flip(a, b);
  }
  // t1-t2 and t3-t4 out, t2-t3 and t1-t4 in; t2 follows t1 and t4 precedes t3 in one
  // direction of the tour.
  void Move2Opt(int t1, int t2, int t4) {
    if (tour_.Next(t1) == t2) {
      Reverse(t2, t4);
    } else {
      Reverse(t4, t2);
    }
  }
  void UndoTo(std::size_t mark);

  bool ImproveCity(int t1);
  // A Lin-Kernighan chain from the edge t1-t2 out, in steps of sequential moves of up to
  // kMoveEdges edges (tour_engine.cc), each judged before anything is flipped: true once
  // a step closes with a gain (made; gain_ holds it), false with the tour as before.
  bool Chain(int t1, int t2);
  // Extends move_[0..2i-1], whose removed edges outweigh its added ones by `gain`, by
  // one more edge out and in. A closing with a gain is made at once (true); a full move
  // without one is kept among the leaves.
  bool Extend(int i, double gain);
  // Makes move_[0..2k-1] if it leaves one tour.
  bool Close(int k, double gain);
  struct Leaf {
    double gain;  // removed minus added, the closing edge left out
    int t[2 * kopt::kMaxK];
  };
  // The leaf that gains most among those that leave one tour, with its plan; null when
  // none does.
  const Leaf* BestLeaf(kopt::Plan* plan);
  // Whether a-b is among the first `count` edges of the kind in move_.
  bool InMove(EdgeKind kind, int a, int b, int count) const {
    const int* t = kind == kRemoved ? move_ : move_ + 1;
    for (int e = 0; e < count; ++e) {
      if ((t[2 * e] == a && t[2 * e + 1] == b) || (t[2 * e] == b && t[2 * e + 1] == a)) return true;
    }
    return false;
  }
  // Makes move_ by the plan's flips; its cities are touched.
  void MakeMove(const kopt::Plan& plan);
  // Takes city c into the current chain.
  void Join(int c);
  // Records the edge a-b as added or removed by the chain (until the next chain, which
  // takes a new stamp).
  void Mark(EdgeKind kind, int a, int b);
  // a-b in and b-c out.
  void MarkStep(int a, int b, int c) { Mark(kAdded, a, b), Mark(kRemoved, b, c); }
  bool Marked(EdgeKind kind, int a, int b) const {
    const int* other = chain_ends_[a].other[kind];
    return in_chain_[a] == chain_ && (other[0] == b || other[1] == b);
  }
  void Activate(int c);
  void Kick();
  void SegmentSwapKick();
  void DoubleBridgeKick();
  bool FarBridgeKick();
  int Walk(int c, int steps);
  // Exchanges the pieces Next(a)..c and Next(c)..e, where c follows a and e follows c
  // within the tour, changing the three edges at their ends.
  void SwapPieces(int a, int c, int e);
  void Judge();
  // Whether the descent has brought the tour back to the one the kick found: the same
  // length, and every edge the kick removed an edge again.
  bool Restored() const;
  // Takes the next city from the queue of cities to examine (not empty).
  int Dequeue();
  // Drops every city from the queue.
  void ClearQueue();
  std::uint64_t Random();
  int RandomBelow(int bound) { return static_cast<int>((Random() >> 33) % static_cast<std::uint64_t>(bound)); }

  Tour tour_;
  // Every flip since the last kept state: the path a..b reversed, p the city before a.
  struct Flip {
    int p, a, b;
  };
  std::vector<Flip> journal_;

  // Don't-look bits: cities still to examine, in a ring of n slots.
  std::vector<int> queue_;
  std::vector<char> queued_;
  int queue_head_ = 0, queue_size_ = 0;

  // The chain under construction: the edges it has added and removed so far, held at
  // their ends. A city ends at most two edges of each kind, since an added edge stays a
  // tour edge and a removed one was a tour edge when the chain began.
  struct ChainEnds {
    int other[2][2] = {{-1, -1}, {-1, -1}};  // [kind][slot]: the edge's other end, or -1
  };
  std::vector<ChainEnds> chain_ends_;
  // The chain that each city last took part in: a city outside the current one ends
  // none of its edges, whatever chain_ends_ still holds for it.
  std::vector<std::uint32_t> in_chain_;
  std::uint32_t chain_ = 0;
  // The step's move under construction, and the full moves without a closing gain met
  // so far (up to kLeaves, in the order met).
  int move_[2 * kopt::kMaxK] = {};
  static constexpr int kLeaves = 256;
  Leaf leaves_[kLeaves];
  int leaf_count_ = 0;
  // The gain of the chain's improving closing.
  double gain_ = 0;
  // Cities whose edges the chain changed.
  std::vector<int> touched_;

  bool descending_ = false;
  double length_before_kick_ = 0;
  std::array<std::pair<int, int>, 3> kick_removed_{};  // the edges the kick removed
  int kick_kind_ = 0;
  std::int64_t kick_work_from_ = 0;
  std::uint64_t random_ = 1;
  std::vector<int> long_edges_;  // FarBridgeKick's sample
  std::int64_t gained_at_ = 0;   // work when a kick last kept a gain
};

}  // namespace ravlen
