#include "route/or_opt.h"

#include <algorithm>
#include <cmath>

#include "route/work_budget.h"

namespace ravlen {
namespace {

// A move counts only when it gains more than this, far above the rounding of sums of
// map-sized distances, so that every descent ends.
constexpr double kMinGain = 1e-7;
// The longest run moved.
constexpr int kLongestRun = 3;

// The tour as a ring of next and previous points, and the points still to examine (in
// a ring of n slots: a point waits at most once).
class OrOpt {
 public:
  OrOpt(const std::vector<TourPoint>& points, const Candidates& candidates,
        const std::vector<int>& order)
      : points_(points), candidates_(candidates), next_(order.size()), prev_(order.size()),
        queue_(order), queued_(order.size(), 1), waiting_(order.size()) {
    const std::size_t n = order.size();
    for (std::size_t i = 0; i < n; ++i) {
      next_[order[i]] = order[(i + 1) % n];
      prev_[order[(i + 1) % n]] = order[i];
    }
  }

  // Moves runs until none shortens the tour; false when cancelled.
  bool Run(WorkBudget& budget) {
    if (next_.size() < 8) return true;
    while (waiting_ > 0) {
      const int a = queue_[head_];
      head_ = head_ + 1 == queue_.size() ? 0 : head_ + 1;
      --waiting_;
      queued_[a] = 0;
      if (!budget.Spend(1)) return false;
      if (Improve(a, budget)) Wake(a);
    }
    return true;
  }

  // The tour from the first point of *order on.
  void Order(std::vector<int>* order) const {
    int c = order->front();
    for (int& slot : *order) slot = c, c = next_[c];
  }

 private:
  double D(int a, int b) const {
    return std::hypot(points_[a].x - points_[b].x, points_[a].y - points_[b].y);
  }
  void Wake(int c) {
    if (queued_[c]) return;
    queued_[c] = 1;
    std::size_t tail = head_ + waiting_;
    if (tail >= queue_.size()) tail -= queue_.size();
    queue_[tail] = c;
    ++waiting_;
  }
  // Tries the runs that begin or end at a; makes the first move that shortens the tour.
  bool Improve(int a, WorkBudget& budget) {
    for (int length = 1; length <= kLongestRun; ++length) {
      for (int way = 0; way < (length == 1 ? 1 : 2); ++way) {
        int first = a, last = a;
        for (int k = 1; k < length; ++k) (way == 0 ? last = next_[last] : first = prev_[first]);
        if (TryRun(first, last, length, budget)) return true;
      }
    }
    return false;
  }
  bool TryRun(int first, int last, int length, WorkBudget& budget) {
    budget.Spend(3);
    const int p = prev_[first], q = next_[last];
    if (p == last || q == first || p == q) return false;
    const double removed = D(p, first) + D(last, q) - D(p, q);
    if (!(removed > kMinGain)) return false;
    const auto inside = [&](int c) {
      for (int k = 0, x = first; k < length; ++k, x = next_[x])
        if (x == c) return true;
      return false;
    };
    for (const int end : {first, last}) {
      for (int i = 0; i < candidates_.count(end); ++i) {
        const int c = candidates_.at(end, i);
        budget.Spend(2 + length);
        if (!(removed - candidates_.distance(end, i) > kMinGain)) break;
        if (inside(c)) continue;
        for (const int d : {next_[c], prev_[c]}) {
          if (inside(d)) continue;
          // c-d becomes c-end ... other-d.
          const int other = end == first ? last : first;
          const double added = candidates_.distance(end, i) + D(other, d) - D(c, d);
          if (!(removed - added > kMinGain)) continue;
          Move(first, last, p, q, c, d, end);
          for (int w : {p, q, c, d, first, last}) Wake(w);
          return true;
        }
      }
    }
    return false;
  }
  // Moves the run first..last (between p and q) between c and d, `end` next to c.
  void Move(int first, int last, int p, int q, int c, int d, int end) {
    next_[p] = q, prev_[q] = p;
    // Orient so that c precedes d.
    if (next_[c] != d) std::swap(c, d), end = end == first ? last : first;
    // Now c -> d forward; the run goes in as end ... other.
    const int other = end == first ? last : first;
    if (end == last) {
      // Reverse the run's own links.
      int x = first;
      for (;;) {
        const int nx = next_[x];
        std::swap(next_[x], prev_[x]);
        if (x == last) break;
        x = nx;
      }
    }
    next_[c] = end, prev_[end] = c;
    next_[other] = d, prev_[d] = other;
  }

  const std::vector<TourPoint>& points_;
  const Candidates& candidates_;
  std::vector<int> next_, prev_;
  std::vector<int> queue_;
  std::vector<char> queued_;
  std::size_t head_ = 0, waiting_ = 0;
};

}  // namespace

bool OrOptImprove(const std::vector<TourPoint>& points, const Candidates& candidates,
                  std::vector<int>* order, std::int64_t* work, const std::atomic<bool>* cancel) {
  WorkBudget budget(work, cancel);
  OrOpt improver(points, candidates, *order);
  if (!improver.Run(budget)) return false;
  improver.Order(order);
  return true;
}

}  // namespace ravlen
