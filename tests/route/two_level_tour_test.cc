// The tour representations of the search engine against a plain array reference.
#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "route/two_level_tour.h"

namespace ravlen {
namespace {

// A cycle as a plain array; a flip reverses exactly the forward path a..b.
struct Reference {
  std::vector<int> tour, pos;

  explicit Reference(const std::vector<int>& order) : tour(order), pos(order.size()) { Index(); }
  int n() const { return static_cast<int>(tour.size()); }
  void Index() {
    for (int i = 0; i < n(); ++i) pos[tour[i]] = i;
  }
  int Next(int c) const { return tour[(pos[c] + 1) % n()]; }
  int Prev(int c) const { return tour[(pos[c] + n() - 1) % n()]; }
  int Steps(int a, int b) const { return (pos[b] - pos[a] + n()) % n(); }
  bool Between(int a, int b, int c) const { return Steps(a, b) <= Steps(a, c); }
  void Flip(int a, int b) {
    for (int i = pos[a], j = pos[b], k = (Steps(a, b) + 1) / 2; k > 0; --k) {
      std::swap(tour[i], tour[j]);
      i = (i + 1) % n();
      j = (j + n() - 1) % n();
    }
    Index();
  }
  // The same cycle seen the other way round.
  void Mirror() {
    std::reverse(tour.begin(), tour.end());
    Index();
  }
};

// The engine's 2-opt step: t1-t2 and t4-t3 out, t2-t3 and t1-t4 in, where t2 follows
// t1 and t4 precedes t3 in one direction.
template <class Tour>
void Move2Opt(Tour& tour, int t1, int t2, int t4) {
  if (tour.Next(t1) == t2) {
    tour.Flip(t2, t4);
  } else {
    tour.Flip(t4, t2);
  }
}

// Checks that `tour` is `ref`'s cycle, turning `ref` round when `tour` runs the other
// way; every city's neighbours, the order, and sampled Between and Distance answers.
template <class Tour>
void ExpectSame(const Tour& tour, Reference& ref, std::mt19937& rng, const char* what) {
  const int n = ref.n();
  if (tour.Next(ref.tour[0]) != ref.tour[1]) ref.Mirror();
  for (int c = 0; c < n; ++c) {
    ASSERT_EQ(tour.Next(c), ref.Next(c)) << what << " n=" << n << " city " << c;
    ASSERT_EQ(tour.Prev(c), ref.Prev(c)) << what << " n=" << n << " city " << c;
  }
  const std::vector<int>& order = tour.Order();
  ASSERT_EQ(static_cast<int>(order.size()), n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(order[i], ref.tour[(ref.pos[order[0]] + i) % n]) << what;
  for (int k = 0; k < 3 * n; ++k) {
    const int a = static_cast<int>(rng() % n), b = static_cast<int>(rng() % n),
              c = static_cast<int>(rng() % n);
    ASSERT_EQ(tour.Between(a, b, c), ref.Between(a, b, c)) << what << " n=" << n;
    const int limit = static_cast<int>(rng() % n);
    ASSERT_EQ(tour.Distance(a, b, limit), std::min(ref.Steps(a, b), limit + 1)) << what;
  }
}

std::vector<int> Shuffled(int n, std::mt19937& rng) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// Random flips, piece exchanges as the kicks make them, and chains of flips undone
// flip by flip, each checked against the reference.
template <class Tour, class ResetFn>
void RunDifferential(int n, int steps, unsigned seed, ResetFn reset, const char* what) {
  std::mt19937 rng(seed);
  const std::vector<int> start = Shuffled(n, rng);
  Tour tour;
  reset(tour, start);
  Reference ref(start);
  ExpectSame(tour, ref, rng, what);
  for (int step = 0; step < steps && !testing::Test::HasFatalFailure(); ++step) {
    const int kind = static_cast<int>(rng() % 4);
    if (kind <= 1 || n < 8) {
      const int a = static_cast<int>(rng() % n), b = static_cast<int>(rng() % n);
      // The flip's contract: Prev(a)-a and b-Next(b) become Prev(a)-b and a-Next(b).
      const int p = tour.Prev(a), s = tour.Next(b);
      ASSERT_GE(tour.Flip(a, b), 0) << what;
      if (ref.Next(b) != a && a != b) {
        ref.Flip(a, b);
        EXPECT_TRUE(tour.Next(p) == b || tour.Prev(p) == b) << what;
        EXPECT_TRUE(tour.Next(s) == a || tour.Prev(s) == a) << what;
      }
    } else if (kind == 2) {
      // Pieces Next(a)..c and Next(c)..e exchanged by three 2-opt steps.
      const int a = static_cast<int>(rng() % n);
      const int first = 1 + static_cast<int>(rng() % ((n - 2) / 2));
      const int second = 1 + static_cast<int>(rng() % ((n - 2) / 2));
      if (tour.Next(ref.tour[0]) != ref.tour[1]) ref.Mirror();
      const int c = ref.tour[(ref.pos[a] + first) % n], e = ref.tour[(ref.pos[c] + second) % n];
      const int b = tour.Next(a), d = tour.Next(c);
      Move2Opt(tour, a, b, e);
      Move2Opt(tour, a, e, d);
      Move2Opt(tour, e, c, b);
      std::vector<int> swapped{a};
      const auto append = [&](int from, int to) {
        for (int x = from; x != to; x = ref.Next(x)) swapped.push_back(x);
      };
      append(d, ref.Next(e));
      append(b, d);
      append(ref.Next(e), a);
      ref = Reference(swapped);
    } else {
      // A chain of 2-opt moves journalled by cities, then undone from the last.
      const Reference before = ref;
      struct Done { int p, a, b; };
      std::vector<Done> journal;
      for (int k = static_cast<int>(rng() % 6); k >= 0; --k) {
        const int a = static_cast<int>(rng() % n), b = static_cast<int>(rng() % n);
        if (a == b || tour.Next(b) == a) continue;
        journal.push_back({tour.Prev(a), a, b});
        tour.Flip(a, b);
      }
      for (auto it = journal.rbegin(); it != journal.rend(); ++it) Move2Opt(tour, it->p, it->b, it->a);
      ref = before;
    }
    ExpectSame(tour, ref, rng, what);
  }
}

void ResetArray(ArrayTour& tour, const std::vector<int>& order) { tour.Reset(order); }

TEST(TwoLevelTourTest, AgreesWithAnArrayThroughFlipsSwapsAndUndos) {
  const struct {
    int n, group, steps;
  } cases[] = {
      {3, 0, 50},    {4, 0, 100},   {5, 0, 300},   {6, 0, 300},  {7, 2, 300},
      {8, 0, 300},   {9, 3, 300},   {12, 0, 300},  {16, 0, 300}, {20, 0, 300},
      {20, 2, 300},  {100, 4, 500}, {257, 0, 500}, {1000, 0, 300}, {1000, 16, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " group=" << c.group);
    RunDifferential<TwoLevelTour>(
        c.n, c.steps, 100 + c.n,
        [&](TwoLevelTour& tour, const std::vector<int>& order) { tour.Reset(order, c.group); },
        "two-level");
    RunDifferential<ArrayTour>(c.n, c.steps, 200 + c.n, ResetArray, "array");
    if (HasFatalFailure()) return;
  }
}

TEST(TwoLevelTourTest, SegmentsSplitAndMergeAndStayBounded) {
  std::mt19937 rng(5);
  const int n = 2000, group = 16;
  TwoLevelTour tour;
  const std::vector<int> start = Shuffled(n, rng);
  tour.Reset(start, group);
  Reference ref(start);
  const int initial = tour.segments();
  int fewest = initial, most = initial;
  for (int step = 0; step < 20000; ++step) {
    // Short paths, as Lin-Kernighan mostly makes, and long ones.
    const int a = static_cast<int>(rng() % n);
    const int b = step % 2 ? static_cast<int>(rng() % n) : ref.tour[(ref.pos[a] + rng() % 40) % n];
    if (tour.Next(ref.tour[0]) != ref.tour[1]) ref.Mirror();
    const int work = tour.Flip(a, b);
    if (a != b && ref.Next(b) != a) ref.Flip(a, b);
    // Segments of at most about twice the group: a flip moves a few segments' worth of
    // cities and walks the ring of segments a few times, never the whole tour.
    ASSERT_LE(work, 12 * group + 9 * tour.segments() + 4) << step;
    fewest = std::min(fewest, tour.segments());
    most = std::max(most, tour.segments());
  }
  EXPECT_LT(fewest, initial) << "segments merged";
  EXPECT_GT(most, initial) << "segments split";
  EXPECT_LT(most, 4 * initial);
  ExpectSame(tour, ref, rng, "after the run");
}

}  // namespace
}  // namespace ravlen
