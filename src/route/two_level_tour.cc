/*
 * Keeps a closed tour of cities in two interchangeable forms that answer the same questions
 * (successor order, whether b lies on the forward path from a to c, forward distance with a cap)
 * and reverse a path while reporting the work spent. ArrayTour holds the order in an array with
 * each city's position and reverses by swapping ends. TwoLevelTour splits the order into a ring of
 * segments, each a linked list of cities with sequence numbers and a reversed flag, so a long
 * reversal flips whole segments and only the cut segments' cities move. Its Flip first makes a and
 * b segment ends (MakeHead, MakeTail), then reverses the segment run, and finally rebalances the
 * segments it changed (Rebalance), whose sizes it keeps between a quarter and twice the group
 * size.
 */
#include "route/two_level_tour.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ravlen {
namespace {

// Sequence numbers of a segment are brought back near zero beyond this.
constexpr int kSeqLimit = 1 << 29;
// Cities a segment holds by default, times sqrt(n): smaller segments make reversals
// within one segment cheaper, more of them make reversing a run of segments dearer;
// half measured best on 32,767 points.
constexpr double kGroupPerRoot = 0.5;

}  // namespace

void ArrayTour::Reset(const std::vector<int>& order) {
  tour_ = order;
  pos_.assign(order.size(), 0);
  for (int i = 0; i < size(); ++i) pos_[tour_[i]] = i;
}

bool ArrayTour::Between(int a, int b, int c) const {
  const int pa = pos_[a], pb = pos_[b], pc = pos_[c];
  // When a..c wraps past the end of the array, b is between when it lies after a or before c.
  return pa <= pc ? pa <= pb && pb <= pc : pb >= pa || pb <= pc;
}

int ArrayTour::Distance(int a, int b, int limit) const {
  const int d = (pos_[b] - pos_[a] + size()) % size();
  return d > limit ? limit + 1 : d;
}

int ArrayTour::Flip(int a, int b) {
  const int n = size();
  int i = pos_[a], j = pos_[b];
  int len = (j - i + n) % n + 1;
  // Reversing the whole tour gives the same cycle, so nothing is moved.
  if (len == n) return 0;
  // For n = 10 with a at 2 and b at 8, len 7 becomes the complement, positions 9, 0, 1, of length
  // 3.
  if (2 * len > n) {  // the rest of the tour is shorter
    const int from = j + 1 == n ? 0 : j + 1;
    j = i == 0 ? n - 1 : i - 1;
    i = from;
    len = n - len;
  }
  // Swap ends inwards, in runs that cross neither end of the array.
  for (int left = len / 2; left > 0;) {
    // The run is cut where i would pass the array's end or j would fall below 0; both indices then
    // wrap and the loop goes on.
    const int run = std::min({left, n - i, j + 1});
    for (const int stop = i + run; i < stop; ++i, --j) {
      const int x = tour_[i], y = tour_[j];
      tour_[i] = y, pos_[y] = i;
      tour_[j] = x, pos_[x] = j;
    }
    left -= run;
    if (i == n) i = 0;
    if (j < 0) j = n - 1;
  }
  // Each swap moves two cities, so the count is about the cities moved.
  return len / 2 + 1;
}

void TwoLevelTour::Reset(const std::vector<int>& order, int group) {
  const int n = static_cast<int>(order.size());
  // For n = 10,000 the default group is 50, which gives 200 segments of 50 cities each.
  group_ = group > 0 ? group : std::max(2, static_cast<int>(kGroupPerRoot * std::sqrt(static_cast<double>(n))));
  const int count = std::max(2, (n + group_ - 1) / group_);
  seg_.assign(n, 0);
  seq_.assign(n, 0);
  link_.assign(n, Link{});
  segments_.assign(count, Segment{});
  free_.clear();
  live_ = count;
  start_ = order.empty() ? 0 : order[0];
  for (int s = 0; s < count; ++s) {
    Segment& g = segments_[s];
    // The bounds are computed in 64 bits so that s * n cannot overflow, and they split the order
    // as evenly as possible.
    const int from = static_cast<int>(std::int64_t{s} * n / count);
    const int to = static_cast<int>(std::int64_t{s + 1} * n / count);
    g.first = order[from];
    g.last = order[to - 1];
    g.rank = s;
    g.prev = s == 0 ? count - 1 : s - 1;
    g.next = s + 1 == count ? 0 : s + 1;
    g.size = to - from;
    for (int i = from; i < to; ++i) {
      const int c = order[i];
      seg_[c] = s;
      seq_[c] = i - from;
      link_[c].prev = i == from ? -1 : order[i - 1];
      link_[c].next = i + 1 == to ? -1 : order[i + 1];
    }
  }
}

std::int64_t TwoLevelTour::Key(int c) const {
  // Rank forms the high half. The oriented number, offset by 2^31, forms the low half, so a
  // negative number still sorts within its segment's rank.
  return (std::int64_t{segments_[seg_[c]].rank} << 32) + (std::int64_t{Oriented(c)} + (1LL << 31));
}

bool TwoLevelTour::Between(int a, int b, int c) const {
  const std::int64_t ka = Key(a), kb = Key(b), kc = Key(c);
  // This is the same cyclic test as ArrayTour::Between, applied to keys instead of positions.
  return ka <= kc ? ka <= kb && kb <= kc : kb >= ka || kb <= kc;
}

int TwoLevelTour::Distance(int a, int b, int limit) const {
  // Across segments the count is the rest of a's segment, plus the sizes of the whole segments
  // between, plus b's offset in its own segment. The loop stops once the count passes the limit.
  if (InOrder(a, b)) return std::min(limit + 1, Oriented(b) - Oriented(a));
  int s = seg_[a];
  int d = Oriented(Tail(s)) - Oriented(a) + 1;
  for (s = segments_[s].next; s != seg_[b] && d <= limit; s = segments_[s].next)
    d += segments_[s].size;
  if (d > limit) return limit + 1;
  return std::min(limit + 1, d + Oriented(b) - Oriented(Head(s)));
}

const std::vector<int>& TwoLevelTour::Order() const {
  // The order is rebuilt by a full walk from start_ on every call, which costs O(n).
  order_.resize(seg_.size());
  int c = start_;
  for (int& slot : order_) slot = c, c = Next(c);
  return order_;
}

int TwoLevelTour::Flip(int a, int b) {
  // Either the path has a single city, or it is the whole tour, which is the same cycle.
  if (a == b || Next(b) == a) return 1;
  if (InOrder(a, b)) return ReverseInside(a, b);
  // The rest of the tour gives the same cycle; it is taken when it spans fewer segments.
  const int p = Prev(a), s = Next(b);
  if (InOrder(s, p)) return ReverseInside(s, p);
  const int span = Span(a, b);
  if (Span(s, p) < span) {
    a = s;
    b = p;
  }
  // After a is made a head, a and b may share a segment, in which case a single in-segment
  // reversal is enough.
  int work = MakeHead(a);
  if (InOrder(a, b)) {
    changed_[2] = changed_[3] = -1;
    work += ReverseInside(a, b);
  } else {
    work += MakeTail(b, seg_[a]);
    const int sa = seg_[a], sb = seg_[b];
    const int path = Span(a, b) + 1;
    // Reversing the run of segments and reversing the complementary run of live_ - path segments
    // give the same cycle, so the shorter one is reversed.
    if (2 * path <= live_) {
      ReverseSegments(sa, sb, path);
    } else {
      ReverseSegments(segments_[sb].next, segments_[sa].prev, live_ - path);
    }
    work += std::min(path, live_ - path);
  }
  for (int t : changed_)
    if (t >= 0) work += Rebalance(t);
  return work;
}

int TwoLevelTour::ReverseInside(int a, int b) {
  Segment& g = segments_[seg_[a]];
  // x is the first and y the last of the path in list order, whatever the segment's orientation.
  const int x = g.reversed ? b : a, y = g.reversed ? a : b;  // x..y by sequence number
  const int before = link_[x].prev, after = link_[y].next;
  const int sum = seq_[x] + seq_[y];
  for (int c = x;;) {
    Link& link = link_[c];
    const int next = link.next;
    std::swap(link.prev, link.next);
    // Each sequence number is mirrored within the path's range, so numbers outside the path keep
    // their order. For example, 3..7 with sum 10 becomes 7..3.
    seq_[c] = sum - seq_[c];
    if (c == y) break;
    c = next;
  }
  link_[y].prev = before;
  link_[x].next = after;
  if (before >= 0) {
    link_[before].next = y;
  } else {
    g.first = y;
  }
  if (after >= 0) {
    link_[after].prev = x;
  } else {
    g.last = x;
  }
  // x now holds y's old number, so this is the path's length.
  return seq_[x] - seq_[y] + 1;
}

int TwoLevelTour::MakeHead(int a) {
  const int s = seg_[a];
  changed_[0] = changed_[1] = -1;
  if (Head(s) == a) return 0;
  const int before = Oriented(a) - Oriented(Head(s));
  changed_[0] = s;
  // The side with fewer cities is moved. Either the cities before a go to the previous segment, or
  // a and the cities after it go to the next segment, where a then becomes that segment's head.
  if (before <= segments_[s].size - before) {
    changed_[1] = segments_[s].prev;
    return MoveRun(s, Head(s), Prev(a), false);
  }
  changed_[1] = segments_[s].next;
  return MoveRun(s, a, Tail(s), true);
}

int TwoLevelTour::MakeTail(int b, int keep) {
  const int s = seg_[b];
  changed_[2] = changed_[3] = -1;
  if (Tail(s) == b) return 0;
  const int upto = Oriented(b) - Oriented(Head(s)) + 1;
  changed_[2] = s;
  // Cities put before the head of segment `keep` would take its place.
  if (segments_[s].size - upto < upto && segments_[s].next != keep) {
    changed_[3] = segments_[s].next;
    return MoveRun(s, Next(b), Tail(s), true);
  }
  changed_[3] = segments_[s].prev;
  return MoveRun(s, Head(s), b, false);
}

void TwoLevelTour::Collect(int from, int to) {
  run_.clear();
  for (int c = from;; c = Next(c)) {
    run_.push_back(c);
    if (c == to) break;
  }
}

int TwoLevelTour::MoveRun(int s, int from, int to, bool at_tail) {
  Collect(from, to);
  Segment& g = segments_[s];
  const int k = static_cast<int>(run_.size());
  g.size -= k;
  // The city left at the segment's end loses its link into the run.
  const int end = at_tail ? Prev(from) : Next(to);
  // A tour-order tail is the list's last city unless the segment is reversed.
  if (at_tail != g.reversed) {
    g.last = end;
    link_[end].next = -1;
  } else {
    g.first = end;
    link_[end].prev = -1;
  }
  if (at_tail) {
    const int t = g.next;
    // The run is pushed onto the head in reverse so that its tour order is kept.
    for (int i = k - 1; i >= 0; --i) PushHead(t, run_[i]);
    Renumber(t);
  } else {
    const int t = g.prev;
    for (int c : run_) PushTail(t, c);
    Renumber(t);
  }
  return k;
}

void TwoLevelTour::PushTail(int s, int c) {
  if (segments_[s].reversed) {
    LinkFirst(s, c);
  } else {
    LinkLast(s, c);
  }
}

void TwoLevelTour::PushHead(int s, int c) {
  if (segments_[s].reversed) {
    LinkLast(s, c);
  } else {
    LinkFirst(s, c);
  }
}

void TwoLevelTour::LinkLast(int s, int c) {
  Segment& g = segments_[s];
  seg_[c] = s;
  ++g.size;
  link_[c] = {g.last, -1};
  link_[g.last].next = c;
  // A pushed city's number is one beyond its neighbour's. Repeated pushes drift outwards until
  // Renumber resets them.
  seq_[c] = seq_[g.last] + 1;
  g.last = c;
}

void TwoLevelTour::LinkFirst(int s, int c) {
  Segment& g = segments_[s];
  seg_[c] = s;
  ++g.size;
  link_[c] = {-1, g.first};
  link_[g.first].prev = c;
  seq_[c] = seq_[g.first] - 1;
  g.first = c;
}

void TwoLevelTour::Renumber(int s) {
  const Segment& g = segments_[s];
  // Only the list's first and last cities need to be checked, because the numbers rise along the
  // list.
  if (seq_[g.first] > -kSeqLimit && seq_[g.last] < kSeqLimit) return;
  int seq = 0;
  for (int c = g.first; c >= 0; c = link_[c].next) seq_[c] = seq++;
}

void TwoLevelTour::ReverseSegments(int first, int last, int count) {
  ring_.clear();
  for (int s = first;; s = segments_[s].next) {
    ring_.push_back(segments_[s].rank);
    if (s == last) break;
  }
  const int before = segments_[first].prev, after = segments_[last].next;
  int s = last;
  for (int i = 0; i < count; ++i) {
    Segment& g = segments_[s];
    const int next_old = g.prev;  // the next segment of the reversed run
    g.reversed = !g.reversed;
    // The run's old ranks are given back in their original order, so the reversed run takes the
    // same places in the ring.
    g.rank = ring_[i];
    g.prev = i == 0 ? before : g.next;
    g.next = i + 1 == count ? after : next_old;
    s = next_old;
  }
  // The neighbours outside the run are joined to its new ends, with last now first and first now
  // last.
  segments_[before].next = last;
  segments_[after].prev = first;
}

int TwoLevelTour::Rebalance(int s) {
  const int size = segments_[s].size;
  if (size > 2 * group_) return SplitHalf(s);
  // A segment is merged only while more than two are live, so that the ring keeps at least two
  // segments.
  if (size > 0 && 4 * size < group_ && live_ > 2) return Merge(s);
  return 0;
}

int TwoLevelTour::SplitHalf(int s) {
  int u;
  if (free_.empty()) {
    u = static_cast<int>(segments_.size());
    segments_.emplace_back();
  } else {
    u = free_.back();
    free_.pop_back();
  }
  Segment& g = segments_[s];
  int from = Tail(s);
  // The tail half of the segment is split off. With size 9, for example, the run is the last 4
  // cities.
  for (int i = g.size / 2; i > 1; --i) from = Prev(from);
  Collect(from, Tail(s));
  const int k = static_cast<int>(run_.size());
  const int end = Prev(from);
  g.size -= k;
  if (g.reversed) {
    g.first = end;
    link_[end].prev = -1;
  } else {
    g.last = end;
    link_[end].next = -1;
  }
  Segment& h = segments_[u];
  h = Segment{};
  h.first = h.last = run_[0];
  h.size = 1;
  seg_[run_[0]] = u;
  seq_[run_[0]] = 0;
  link_[run_[0]] = {-1, -1};
  for (int i = 1; i < k; ++i) PushTail(u, run_[i]);
  h.prev = s;
  h.next = segments_[s].next;
  segments_[h.next].prev = u;
  segments_[s].next = u;
  ++live_;
  // Every rank is renumbered from start_'s segment, which costs O(live_) on each split or merge.
  Rank();
  return k + live_;
}

int TwoLevelTour::Merge(int s) {
  const Segment& g = segments_[s];
  const int before = g.prev, after = g.next;
  // The cities go to the smaller neighbour, at its tail if it comes before s and at its head if it
  // comes after.
  const bool back = segments_[before].size <= segments_[after].size;
  Collect(Head(s), Tail(s));
  if (back) {
    for (int c : run_) PushTail(before, c);
  } else {
    for (int i = static_cast<int>(run_.size()) - 1; i >= 0; --i) PushHead(after, run_[i]);
  }
  const int t = back ? before : after;
  Renumber(t);
  segments_[before].next = after;
  segments_[after].prev = before;
  segments_[s] = Segment{};
  free_.push_back(s);
  --live_;
  Rank();
  const int k = static_cast<int>(run_.size()) + live_;
  // The neighbour that received the cities may now exceed twice the group size, so it is
  // rebalanced in turn.
  return k + Rebalance(t);
}

void TwoLevelTour::Rank() {
  int s = seg_[start_];
  for (int r = 0; r < live_; ++r, s = segments_[s].next) segments_[s].rank = r;
}

}  // namespace ravlen
