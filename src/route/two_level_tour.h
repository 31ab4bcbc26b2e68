// Two tour representations with one small interface, for the search engine
// (tour_engine.h): a cycle through the cities 0..n-1 with Next, Prev, Between,
// Distance, Flip and Order.
//
// ArrayTour keeps the cities in an array with each city's position: a flip costs the
// length of the side it reverses, O(n), but walking is a single look-up.
//
// TwoLevelTour keeps them in segments of about sqrt(n) / 2 cities. Each segment is a
// doubly linked list with consecutive sequence numbers and a reverse bit; the segments
// form a ring with ranks. Next, Prev and Between take constant time. A flip makes the
// path's ends segment ends, moving the shorter part of their segments into the
// neighbouring segment, then reverses the run of whole segments (or the rest of the
// ring, if it holds fewer) by their reverse bits and links, O(sqrt n) in all. A path
// within one segment is reversed in place. Segments grown past twice the size are
// halved; ones shrunk below a quarter join a neighbour.
//
// Flip(a, b) reverses the forward path from a to b or, when the representation finds
// that cheaper, the rest of the tour: the same cycle, seen the other way round. Either
// way the edges Prev(a)-a and b-Next(b) become Prev(a)-b and a-Next(b). It returns the
// work done, in cities and segments touched.
#pragma once

#include <cstdint>
#include <vector>

namespace ravlen {

class ArrayTour {
 public:
  // `order`: a permutation of 0..n-1 (not checked).
  void Reset(const std::vector<int>& order);
  int size() const { return static_cast<int>(tour_.size()); }
  int Next(int c) const { return tour_[pos_[c] + 1 == size() ? 0 : pos_[c] + 1]; }
  int Prev(int c) const { return tour_[pos_[c] == 0 ? size() - 1 : pos_[c] - 1]; }
  // Whether b lies on the forward path from a to c, ends included.
  bool Between(int a, int b, int c) const;
  // Forward steps from a to b, or limit + 1 when there are more.
  int Distance(int a, int b, int limit) const;
  int Flip(int a, int b);
  // A number that grows along the tour from some city on (to sort cities in tour order).
  std::int64_t Place(int c) const { return pos_[c]; }
  // A city for each r in 0..n-1: the one at position r.
  int CityAt(int r) const { return tour_[r]; }
  // The cities in tour order, from some city.
  const std::vector<int>& Order() const { return tour_; }

 private:
  std::vector<int> tour_, pos_;
};

class TwoLevelTour {
 public:
  // `order`: a permutation of 0..n-1, n >= 3 (not checked). Segments of `group` cities
  // (0: about sqrt(n) / 2).
  void Reset(const std::vector<int>& order, int group = 0);
  int size() const { return static_cast<int>(seg_.size()); }
  int Next(int c) const {
    const Segment& s = segments_[seg_[c]];
    if (!s.reversed) {
      if (c != s.last) return link_[c].next;
    } else if (c != s.first) {
      return link_[c].prev;
    }
    return Head(s.next);
  }
  int Prev(int c) const {
    const Segment& s = segments_[seg_[c]];
    if (!s.reversed) {
      if (c != s.first) return link_[c].prev;
    } else if (c != s.last) {
      return link_[c].next;
    }
    return Tail(s.prev);
  }
  bool Between(int a, int b, int c) const;
  int Distance(int a, int b, int limit) const;
  int Flip(int a, int b);
  std::int64_t Place(int c) const { return Key(c); }
  // A city for each r in 0..n-1: city r.
  int CityAt(int r) const { return r; }
  // Materialised on each call, from the first city of the order given to Reset.
  const std::vector<int>& Order() const;
  // Segments in the ring (for tests).
  int segments() const { return live_; }

 private:
  struct Segment {
    int first = -1, last = -1;  // lowest and highest sequence number
    bool reversed = false;
    int rank = 0;
    int prev = -1, next = -1;  // neighbours in tour order
    int size = 0;
  };
  struct Link {
    int prev = -1, next = -1;  // within the segment, by sequence number
  };

  int Head(int s) const { return segments_[s].reversed ? segments_[s].last : segments_[s].first; }
  int Tail(int s) const { return segments_[s].reversed ? segments_[s].first : segments_[s].last; }
  // Sequence number in tour order within the segment.
  int Oriented(int c) const { return segments_[seg_[c]].reversed ? -seq_[c] : seq_[c]; }
  std::int64_t Key(int c) const;
  // Whether a comes before b (or is b) within one segment.
  bool InOrder(int a, int b) const { return seg_[a] == seg_[b] && Oriented(a) <= Oriented(b); }
  // Segments from a's forward to b's, not counting a's.
  int Span(int a, int b) const {
    return (segments_[seg_[b]].rank - segments_[seg_[a]].rank + live_) % live_;
  }

  int ReverseInside(int a, int b);
  int MakeHead(int a);
  int MakeTail(int b, int keep);
  // Moves the cities from..to, which end segment s in tour order (`at_tail`) or begin
  // it, to the neighbouring segment on that side.
  int MoveRun(int s, int from, int to, bool at_tail);
  void Collect(int from, int to);
  void PushTail(int s, int c);
  void PushHead(int s, int c);
  // c joins segment s as the last (first) city of its stored order, whatever the
  // segment's reverse bit.
  void LinkLast(int s, int c);
  void LinkFirst(int s, int c);
  void Renumber(int s);
  void ReverseSegments(int first, int last, int count);
  int Rebalance(int s);
  int SplitHalf(int s);
  int Merge(int s);
  void Rank();

  std::vector<int> seg_, seq_;
  std::vector<Link> link_;
  std::vector<Segment> segments_;
  std::vector<int> free_;
  int live_ = 0, group_ = 1, start_ = 0;
  std::vector<int> run_, ring_;
  int changed_[4] = {};
  mutable std::vector<int> order_;
};

}  // namespace ravlen
