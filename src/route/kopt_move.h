// A sequential k-opt move (2 <= k <= kMaxK) over a tour, judged before anything is
// flipped: its cities t[0..2k-1] name the k tour edges it removes, t[2i]-t[2i+1], and the
// k edges it adds, t[2i+1]-t[2i+2] and the closing t[2k-1]-t[0]. Cut at the removed
// edges, the tour falls into k pieces; the added edges join the pieces' ends again, into
// one tour or into several cycles. MakePlan() tells which, by following the pieces
// through the added edges, and for a move that gives one tour it lists the pieces in
// their new order with their new directions. Make() makes that order by the fewest
// reversals of runs of pieces (2-opt flips of the tour), which Reversals() lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ravlen::kopt {

constexpr int kMaxK = 5;

struct Plan {
  int k = 0;
  // Piece s runs forward in the tour from first[s] to last[s]; piece 0 begins after
  // the first cut in tour order, seen from t[0]'s removed edge.
  int first[kMaxK], last[kMaxK];
  // The new tour: piece 0 forward, then piece order[i] for i = 1..k-1, reversed or not.
  int order[kMaxK];
  bool reversed[kMaxK];
};

// Whether the move t[0..2k-1] leaves one tour; fills `plan` when it does. Every t[2i+1]
// must be a tour neighbour of t[2i], and the k removed edges distinct.
template <class Tour>
bool MakePlan(const Tour& tour, const int* t, int k, Plan* plan) {
  int p[kMaxK], q[kMaxK];  // removed edge e is p[e]-q[e], with q[e] following p[e]
  for (int e = 0; e < k; ++e) {
    const int x = t[2 * e], y = t[2 * e + 1];
    if (tour.Next(x) == y) {
      p[e] = x, q[e] = y;
    } else {
      p[e] = y, q[e] = x;
    }
  }
  // The cuts in tour order from p[0] (the removed edges are distinct, so are the p).
  int by_rank[kMaxK] = {}, rank[kMaxK] = {};
  std::int64_t place[kMaxK];
  for (int e = 0; e < k; ++e) {
    place[e] = tour.Place(p[e]);
    int r = e;
    for (; r > 0 && place[by_rank[r - 1]] > place[e]; --r) by_rank[r] = by_rank[r - 1];
    by_rank[r] = e;
  }
  int first = 0;
  while (by_rank[first] != 0) ++first;
  std::rotate(by_rank, by_rank + first, by_rank + k);
  for (int r = 0; r < k; ++r) rank[by_rank[r]] = r;
  // Piece r runs from the head q of cut r to the tail p of cut r + 1. A piece's ends
  // are slots: 2r its head, 2r + 1 its tail (the same city for a piece of one city).
  plan->k = k;
  for (int r = 0; r < k; ++r) {
    plan->first[r] = q[by_rank[r]];
    plan->last[r] = p[by_rank[(r + 1) % k]];
  }
  const auto slot = [&](int j) {
    const int e = j / 2;
    return t[j] == q[e] ? 2 * rank[e] : 2 * ((rank[e] + k - 1) % k) + 1;
  };
  int mate[2 * kMaxK] = {};
  for (int i = 0; i < k; ++i) {
    const int a = slot(2 * i + 1), b = slot((2 * i + 2) % (2 * k));
    mate[a] = b, mate[b] = a;
  }
  // Leave piece 0 by its tail and follow the added edges until back at its head.
  int count = 1;
  for (int out = 1;;) {
    const int in = mate[out];
    if (in / 2 == 0) return count == k;  // back at piece 0, by its head
    if (count == k) return false;
    plan->order[count] = in / 2;
    plan->reversed[count] = (in & 1) != 0;
    ++count;
    out = in ^ 1;
  }
}

// The reversals that make the plan's order from the tour's: pairs (i, j), 1 <= i <=
// j < k, each reversing the run of pieces at positions i..j of the current order, to be
// made in the order given. Returns how many (at most 2 * kMaxK).
int Reversals(const Plan& plan, std::pair<int, int>* out);

// Makes the planned move on the tour, one reversal of a run of pieces at a time, where
// reverse(a, b) reverses the tour's path from a forward to b (the rest of the tour
// instead gives the same cycle, and is as good).
template <class Tour, class Reverse>
void Make(const Tour& tour, const Plan& plan, Reverse reverse) {
  std::pair<int, int> reversals[2 * kMaxK];
  const int count = Reversals(plan, reversals);
  // The tour as the pieces in their current order, each forward or reversed.
  int piece[kMaxK];
  bool reversed[kMaxK] = {};
  for (int s = 0; s < plan.k; ++s) piece[s] = s;
  const auto head = [&](int at) {
    return reversed[at] ? plan.last[piece[at]] : plan.first[piece[at]];
  };
  const auto tail = [&](int at) {
    return reversed[at] ? plan.first[piece[at]] : plan.last[piece[at]];
  };
  for (int r = 0; r < count; ++r) {
    const auto [i, j] = reversals[r];
    const int a = head(i), b = tail(j);
    if (i != j || a != b) {  // a piece of one city reads the same either way
      // The run a..b follows the city before it in one direction of the tour.
      if (tour.Next(tail(i - 1)) == a) {
        reverse(a, b);
      } else {
        reverse(b, a);
      }
    }
    std::reverse(piece + i, piece + j + 1);
    std::reverse(reversed + i, reversed + j + 1);
    for (int x = i; x <= j; ++x) reversed[x] = !reversed[x];
  }
}

}  // namespace ravlen::kopt
