// The moves of TourImprover's descent: 2-opt, Or-opt and sequential 3-opt, each
// searched from one city over the neighbour lists, and how they rewrite the order.
#include "route/local_search.h"

#include <cassert>
#include <utility>

namespace ravlen {
namespace {

// A move counts only when it gains more than this share of the lengths it removes.
// Rounding errors are far smaller, so each applied move truly shortens the tour, no
// two moves can undo each other, and every descent ends.
constexpr double kMinRelativeGain = 1e-10;

bool Improves(double delta, double removed) { return delta < -kMinRelativeGain * removed; }

}  // namespace

bool TourImprover::ImproveCity(int city) {
  return TryTwoOpt(city, true) || TryTwoOpt(city, false) || TrySegments(city) ||
         TryThreeOpt(city, true) || TryThreeOpt(city, false);
}

bool TourImprover::Between(int a, int b, int c, bool forward) const {
  if (!forward) std::swap(a, c);
  return Ahead(pos_[a], pos_[b]) <= Ahead(pos_[a], pos_[c]);
}

// Sequential 3-opt: t1-t2 out, t2-t3 in, t3-t4 out, t4-t5 in, t5-t6 out, t6-t1 in,
// with t2 following t1 in the search direction, t3 near t2 and t5 near t4.
bool TourImprover::TryThreeOpt(int t1, bool forward) {
  const auto succ = [&](int c) { return forward ? Next(c) : Prev(c); };
  const auto pred = [&](int c) { return forward ? Prev(c) : Next(c); };
  const int t2 = succ(t1);
  const double d12 = Dist(t1, t2);
  const int* near2 = &neighbours_[static_cast<std::size_t>(t2) * kNeighbours];
  const double* near2_distance = &neighbour_distance_[static_cast<std::size_t>(t2) * kNeighbours];
  for (int i = 0; i < neighbour_count_[t2]; ++i) {
    const int t3 = near2[i];
    ++work_;
    const double g1 = d12 - near2_distance[i];
    if (!(g1 > 0)) break;
    if (t3 == t1 || t3 == succ(t2)) continue;
    for (const bool t4_after : {true, false}) {
      const int t4 = t4_after ? succ(t3) : pred(t3);
      if (t4 == t2) continue;
      const double d34 = Dist(t3, t4);
      const int* near4 = &neighbours_[static_cast<std::size_t>(t4) * kNeighbours];
      const double* near4_distance =
          &neighbour_distance_[static_cast<std::size_t>(t4) * kNeighbours];
      for (int j = 0; j < neighbour_count_[t4]; ++j) {
        const int t5 = near4[j];
        ++work_;
        const double g2 = g1 + d34 - near4_distance[j];
        if (!(g2 > 0)) break;
        if (t5 == t3 || t5 == t2 || t5 == t1) continue;
        int t6;
        if (t4_after) {
          // t2..t3 closed into a cycle: t5 must lie on it; either neighbour of t5 works.
          if (!Between(t2, t5, t3, forward)) continue;
          for (const bool t6_after : {true, false}) {
            t6 = t6_after ? succ(t5) : pred(t5);
            if (t6_after ? t5 == t3 : t5 == t2) continue;
            if (ApplyThreeOpt(t1, t2, t3, t4, t5, t6, g2, 1 + t6_after)) return true;
          }
        } else {
          // A valid 2-opt so far; t6 is the neighbour of t5 on the side of t4.
          t6 = Between(t2, t5, t4, forward) ? succ(t5) : pred(t5);
          if (t6 == t4) continue;
          if (ApplyThreeOpt(t1, t2, t3, t4, t5, t6, g2, 0)) return true;
        }
      }
    }
  }
  return false;
}

bool TourImprover::ApplyThreeOpt(int t1, int t2, int t3, int t4, int t5, int t6, double g2,
                                 int kind) {
  ++work_;
  const double removed = Dist(t1, t2) + Dist(t3, t4) + Dist(t5, t6);
  const double gain = g2 + Dist(t5, t6) - Dist(t6, t1);
  if (!Improves(-gain, removed)) return false;
  length_change_ -= gain;
  switch (kind) {
    case 0:  // 2-opt to t1-t4, t2-t3; then 2-opt to t4-t5, t1-t6
      TwoOptMove(t1, t2, t4, t3);
      TwoOptMove(t4, t1, t5, t6);
      break;
    case 1:  // t6 before t5
      TwoOptMove(t1, t2, t6, t5);
      TwoOptMove(t2, t5, t3, t4);
      break;
    default:  // t6 after t5
      TwoOptMove(t1, t2, t5, t6);
      TwoOptMove(t1, t5, t3, t4);
      TwoOptMove(t1, t3, t6, t2);
      break;
  }
  for (int touched : {t1, t2, t3, t4, t5, t6}) Activate(touched);
  ++moves_;
  return true;
}

// Replaces the tour edges a-b and c-d, b and d following a and c in one direction, by
// a-c and b-d.
void TourImprover::TwoOptMove(int a, int b, int c, int d) {
  assert(Next(a) == b ? Next(c) == d : Prev(a) == b && Prev(c) == d);
  if (Next(a) == b) {
    ReversePath(b, c);
  } else {
    ReversePath(a, d);
  }
}

// Replaces the tour edges a-b and c-d (b and d following a and c in one direction)
// by a-c and b-d when that is shorter.
bool TourImprover::TryTwoOpt(int a, bool forward) {
  const int b = forward ? Next(a) : Prev(a);
  const double dab = Dist(a, b);
  const int* near = &neighbours_[static_cast<std::size_t>(a) * kNeighbours];
  const double* near_distance = &neighbour_distance_[static_cast<std::size_t>(a) * kNeighbours];
  for (int i = 0; i < neighbour_count_[a]; ++i) {
    const int c = near[i];
    ++work_;
    const double dac = near_distance[i];
    if (!(dac < dab)) break;
    const int d = forward ? Next(c) : Prev(c);
    if (c == b || d == a) continue;
    const double removed = dab + Dist(c, d);
    const double delta = dac + Dist(b, d) - removed;
    if (!Improves(delta, removed)) continue;
    length_change_ += delta;
    TwoOptMove(a, b, c, d);
    Activate(a);
    Activate(b);
    Activate(c);
    Activate(d);
    ++moves_;
    return true;
  }
  return false;
}

// Or-opt: the runs of 1 to kMaxSegment points that begin or end at the city.
bool TourImprover::TrySegments(int city) {
  const int n = size();
  for (int length = 1; length <= kMaxSegment && length + 3 <= n; ++length) {
    const int at = pos_[city];
    if (TryMoveSegment(at, length)) return true;
    if (length > 1 && TryMoveSegment(Ahead(length - 1, at), length)) return true;
  }
  return false;
}

// Moves the run of `length` points from position `first_pos` between two neighbouring
// points u-v elsewhere, in whichever direction puts one of its ends beside a near
// neighbour, when that is shorter.
bool TourImprover::TryMoveSegment(int first_pos, int length) {
  const int n = size();
  const int last_pos = (first_pos + length - 1) % n;
  const int s1 = order_[first_pos];
  const int sl = order_[last_pos];
  const int p = order_[first_pos == 0 ? n - 1 : first_pos - 1];
  const int nx = order_[last_pos + 1 == n ? 0 : last_pos + 1];
  const double removed_ends = Dist(p, s1) + Dist(sl, nx);
  const double closing = Dist(p, nx);
  const double gain = removed_ends - closing;
  ++work_;
  if (!(gain > 0)) return false;
  const auto inside = [&](int city) { return Ahead(first_pos, pos_[city]) < length; };
  for (int end : {s1, sl}) {
    if (end == sl && length == 1) break;
    const int* near = &neighbours_[static_cast<std::size_t>(end) * kNeighbours];
    const double* near_distance =
        &neighbour_distance_[static_cast<std::size_t>(end) * kNeighbours];
    for (int i = 0; i < neighbour_count_[end]; ++i) {
      const int c = near[i];
      ++work_;
      if (!(near_distance[i] < gain)) break;
      if (inside(c)) continue;
      for (const auto& [u, v] : {std::pair{Prev(c), c}, std::pair{c, Next(c)}}) {
        if (inside(u) || inside(v)) continue;
        // The end lies beside c: u sl..s1 v when it is sl after u or s1 before v.
        const bool reversed = (c == u) == (end == sl);
        const double added = reversed ? Dist(u, sl) + Dist(s1, v) : Dist(u, s1) + Dist(sl, v);
        const double removed = removed_ends + Dist(u, v);
        if (!Improves(added + closing - removed, removed)) continue;
        length_change_ += added + closing - removed;
        MoveSegment(first_pos, length, u, v, reversed);
        for (int touched : {p, nx, s1, sl, u, v}) Activate(touched);
        ++moves_;
        return true;
      }
    }
  }
  return false;
}

// Reverses the path from one city forward to another. Reversing the rest of the tour
// instead gives the same closed tour, so the shorter side is turned.
void TourImprover::ReversePath(int from_city, int to_city) {
  const int n = size();
  int i = pos_[from_city];
  int j = pos_[to_city];
  int length = Ahead(i, j) + 1;
  if (2 * length > n) {
    const int old_i = i;
    i = j + 1 == n ? 0 : j + 1;
    j = old_i == 0 ? n - 1 : old_i - 1;
    length = n - length;
  }
  work_ += length;
  for (int k = 0; k < length / 2; ++k) {
    const int first = order_[i];
    Place(i, order_[j]);
    Place(j, first);
    i = i + 1 == n ? 0 : i + 1;
    j = j == 0 ? n - 1 : j - 1;
  }
}

// Puts the run between u and v (v following u), turned when `reversed`. Either the
// points between the run and u move back past it, or those between v and the run
// move forward past it, whichever are fewer.
void TourImprover::MoveSegment(int first_pos, int length, int u, int v, bool reversed) {
  const int n = size();
  const int last_pos = (first_pos + length - 1) % n;
  const int ahead = Ahead(last_pos, pos_[u]);  // points after the run up to u
  const int behind = n - length - ahead;       // points from v up to the run
  scratch_.clear();
  const auto take_run = [&] {
    for (int k = 0; k < length; ++k) {
      scratch_.push_back(order_[(first_pos + (reversed ? length - 1 - k : k)) % n]);
    }
  };
  int start;
  if (ahead <= behind) {
    start = first_pos;
    for (int k = 1; k <= ahead; ++k) scratch_.push_back(order_[(last_pos + k) % n]);
    take_run();
  } else {
    start = pos_[v];
    take_run();
    for (int k = 0; k < behind; ++k) scratch_.push_back(order_[(start + k) % n]);
  }
  work_ += static_cast<std::int64_t>(scratch_.size());
  for (std::size_t k = 0; k < scratch_.size(); ++k) Place(static_cast<int>((start + k) % n), scratch_[k]);
}

}  // namespace ravlen
