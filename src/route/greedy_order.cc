#include "route/greedy_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "route/curve_order.h"
#include "route/work_budget.h"

namespace ravlen {
namespace {

// Path ends looked at on each side of a far end along the curve when joining.
constexpr int kJoinLook = 4;
// Rounds of matching between path ends after the first over all candidates, and the
// candidates of each end in them (among the other ends).
constexpr int kEndRounds = 8;
constexpr int kEndCandidates = 8;
// Edges are sorted by their length as a 32-bit float (whose bits, for lengths of 0 and
// more, sort as the lengths do) in passes of kRadixBits bits.
constexpr int kRadixBits = 11;
constexpr int kRadixPasses = 3;

struct Edges {
  std::vector<int> a, b;
  // Length bits in the high half, the edge's index in the low half.
  std::vector<std::uint64_t> keys;
};

std::uint64_t LengthBits(double length) {
  const float f = static_cast<float>(length);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Every candidate edge once (an edge that both ends list comes from its lower end), as
// edges between members[i] for the candidates' point i.
bool CollectEdges(const Candidates& candidates, const std::vector<int>& members, Edges* edges,
                  WorkBudget& budget) {
  for (int p = 0; p < static_cast<int>(members.size()); ++p) {
    for (int i = 0; i < candidates.count(p); ++i) {
      const int q = candidates.at(p, i);
      bool listed_by_q = false;
      for (int j = 0; j < candidates.count(q) && !listed_by_q; ++j)
        listed_by_q = candidates.at(q, j) == p;
      if (q < p && listed_by_q) continue;
      edges->keys.push_back(LengthBits(candidates.distance(p, i)) << 32 | edges->a.size());
      edges->a.push_back(members[p]);
      edges->b.push_back(members[q]);
    }
    if (!budget.Spend(1 + 3 * candidates.count(p))) return false;
  }
  return true;
}

// Stable passes over the length bits: edges of one length keep their order.
bool SortEdges(Edges* edges, WorkBudget& budget) {
  std::vector<std::uint64_t>& keys = edges->keys;
  std::vector<std::uint64_t> other(keys.size());
  const std::uint64_t mask = (std::uint64_t{1} << kRadixBits) - 1;
  for (int pass = 0; pass < kRadixPasses; ++pass) {
    const int shift = 32 + pass * kRadixBits;
    std::vector<std::uint32_t> start((std::size_t{1} << kRadixBits) + 1, 0);
    for (std::uint64_t key : keys) ++start[((key >> shift) & mask) + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    for (std::uint64_t key : keys) other[start[(key >> shift) & mask]++] = key;
    keys.swap(other);
    const auto size = static_cast<std::int64_t>(keys.size());
    if (!budget.Spend(2 * size + static_cast<std::int64_t>(start.size()))) return false;
  }
  return true;
}

// The paths under construction: link()[2p] and link()[2p + 1] are p's neighbours on
// its path, -1 where it has none; a union-find over the points tells the paths apart.
class Paths {
 public:
  explicit Paths(int n) : link_(2 * static_cast<std::size_t>(n), -1), parent_(n), size_(n, 1) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  // Links a and b when both have a free side and they lie on different paths.
  void Link(int a, int b) {
    if (!IsEnd(a) || !IsEnd(b)) return;
    int ra = Root(a), rb = Root(b);
    if (ra == rb) return;
    if (size_[ra] > size_[rb]) std::swap(ra, rb);
    parent_[ra] = rb;
    size_[rb] += size_[ra];
    link_[2 * a + (link_[2 * a] == -1 ? 0 : 1)] = b;
    link_[2 * b + (link_[2 * b] == -1 ? 0 : 1)] = a;
    ++links_;
  }
  bool IsEnd(int p) const { return link_[2 * p + 1] == -1; }
  int links() const { return links_; }
  const std::vector<int>& link() const { return link_; }

 private:
  int Root(int a) {
    while (parent_[a] != a) a = parent_[a] = parent_[parent_[a]];
    return a;
  }
  std::vector<int> link_, parent_, size_;
  int links_ = 0;
};

// The greedy matching over `edges`, sorted.
bool Match(const Edges& edges, int n, Paths* paths, WorkBudget& budget) {
  for (std::size_t k = 0; k < edges.keys.size() && paths->links() < n - 1; ++k) {
    if (!budget.Spend(2)) return false;
    const std::size_t e = edges.keys[k] & 0xffffffffu;
    paths->Link(edges.a[e], edges.b[e]);
  }
  return true;
}

double Distance(const TourPoint& p, const TourPoint& q) { return std::hypot(p.x - q.x, p.y - q.y); }

// The paths of `link` joined into one tour, in the order described in the header.
bool Join(const std::vector<TourPoint>& points, const std::vector<int>& link,
          std::vector<int>* order, WorkBudget& budget) {
  const int n = static_cast<int>(points.size());
  std::vector<int> ends;
  std::vector<TourPoint> end_points;
  for (int p = 0; p < n; ++p) {
    if (link[2 * p + 1] != -1) continue;
    ends.push_back(p);
    end_points.push_back(points[p]);
  }
  const int count = static_cast<int>(ends.size());
  const std::vector<int> along = CurveOrder(end_points);
  if (!budget.Spend(CurveOrderWork(count))) return false;
  // The free ends as a list in curve order: slot s holds ends[along[s]].
  std::vector<int> slot_of(n, -1), before(count), after(count);
  for (int s = 0; s < count; ++s) {
    slot_of[ends[along[s]]] = s;
    before[s] = s - 1;
    after[s] = s + 1 < count ? s + 1 : -1;
  }
  const auto take = [&](int s) {
    if (before[s] != -1) after[before[s]] = after[s];
    if (after[s] != -1) before[after[s]] = before[s];
  };
  order->clear();
  order->reserve(n);
  int current = count > 0 ? ends[along[0]] : -1;
  while (current != -1) {
    const int entry = slot_of[current];
    take(entry);
    int previous = -1, at = current;
    for (;;) {
      order->push_back(at);
      if (!budget.Spend(1)) return false;
      const int next = link[2 * at] != previous ? link[2 * at] : link[2 * at + 1];
      if (next == -1) break;
      previous = at;
      at = next;
    }
    const int exit = slot_of[at];
    if (exit != entry) take(exit);
    // The nearest free end among a few on either side of the far end's place.
    current = -1;
    double nearest = HUGE_VAL;
    for (int s = before[exit], k = 0; s != -1 && k < kJoinLook; s = before[s], ++k) {
      const double d = Distance(points[at], points[ends[along[s]]]);
      if (d < nearest) nearest = d, current = ends[along[s]];
    }
    for (int s = after[exit], k = 0; s != -1 && k < kJoinLook; s = after[s], ++k) {
      const double d = Distance(points[at], points[ends[along[s]]]);
      if (d < nearest) nearest = d, current = ends[along[s]];
    }
    if (!budget.Spend(4 * kJoinLook)) return false;
  }
  return static_cast<int>(order->size()) == n;
}

}  // namespace

bool GreedyOrder(const std::vector<TourPoint>& points, const Candidates& candidates,
                 std::vector<int>* order, std::int64_t* work, const std::atomic<bool>* cancel) {
  const int n = static_cast<int>(points.size());
  WorkBudget budget(work, cancel);
  Paths paths(n);
  std::vector<int> members(n);
  std::iota(members.begin(), members.end(), 0);
  const Candidates* lists = &candidates;
  Candidates between_ends;
  for (int round = 0;; ++round) {
    Edges edges;
    const int links = paths.links();
    if (!CollectEdges(*lists, members, &edges, budget) || !SortEdges(&edges, budget) ||
        !Match(edges, n, &paths, budget))
      return false;
    if (paths.links() >= n - 1 || round == kEndRounds || (round > 0 && paths.links() == links))
      break;
    // Another round over the path ends and their nearest other ends.
    members.clear();
    std::vector<double> x, y;
    for (int p = 0; p < n; ++p) {
      if (!paths.IsEnd(p)) continue;
      members.push_back(p);
      x.push_back(points[p].x);
      y.push_back(points[p].y);
    }
    if (!budget.Spend(n) || !between_ends.Build(x, y, kEndCandidates, work, cancel)) return false;
    lists = &between_ends;
  }
  return Join(points, paths.link(), order, budget);
}

}  // namespace ravlen
