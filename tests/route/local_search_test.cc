/*
 * Tests the tour improver: Start takes points and an order that must be a permutation of them.
 * Each Improve call spends a budget of work units and returns true once the tour is a local
 * optimum, while order(), Length(), work() and moves() report where it stands. The helpers build
 * random points and shuffled orders, find brute-force optima, and run whole descents, checking
 * that every result is a permutation no longer than its start. Together the tests check optimality
 * on small inputs, resuming in small pieces, that each move shortens the tour, restarts, refused
 * orders and degenerate inputs.
 */
#include "route/local_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ravlen {
namespace {

// hypot avoids overflowing the squares, which the "squares overflow" case needs.
double Dist(const TourPoint& a, const TourPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Closed tour: the modulo joins the last point back to the first. An empty order gives 0.
double TourLength(const std::vector<TourPoint>& points, const std::vector<int>& order) {
  double total = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    total += Dist(points[order[i]], points[order[(i + 1) % order.size()]]);
  }
  return total;
}

// Every index of n points exactly once.
void ExpectPermutation(const std::vector<int>& order, std::size_t n, const std::string& what) {
  // The sorted copy must read 0, 1, ..., n-1, which catches repeated, missing and out-of-range
  // indices.
  ASSERT_EQ(order.size(), n) << what;
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], static_cast<int>(i)) << what;
}

std::vector<int> Shuffled(std::size_t n, std::mt19937& rng) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

std::vector<TourPoint> RandomPoints(int n, double size, std::mt19937& rng) {
  std::uniform_real_distribution<double> coordinate(0, size);
  std::vector<TourPoint> points;
  for (int i = 0; i < n; ++i) points.push_back({coordinate(rng), coordinate(rng)});
  return points;
}

// Shortest closed tour by trying every order that starts at point 0.
double BruteForceOptimum(const std::vector<TourPoint>& points) {
  // Point 0 stays first while the rest are permuted, so 9 points give 8! = 40320 orders.
  std::vector<int> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  double best = std::numeric_limits<double>::infinity();
  do {
    best = std::min(best, TourLength(points, order));
  } while (std::next_permutation(order.begin() + 1, order.end()));
  return best;
}

// Runs a whole descent and checks what every descent must give.
std::vector<int> Descend(TourImprover& improver, const std::vector<TourPoint>& points,
                         const std::vector<int>& start, const std::string& what) {
  // Runs the descent in calls of 10^7 units and fails after 1000 calls. The result must not exceed
  // the start beyond rounding slack of 1e-12, and Length() must match a fresh sum.
  improver.Start(points, start);
  const double before = TourLength(points, start);
  int calls = 0;
  while (!improver.Improve(10'000'000)) {
    if (++calls == 1000) {
      ADD_FAILURE() << what << ": no local optimum after 10^10 units";
      break;
    }
  }
  ExpectPermutation(improver.order(), points.size(), what);
  const double after = TourLength(points, improver.order());
  EXPECT_LE(after, before * (1 + 1e-12)) << what;
  EXPECT_NEAR(improver.Length(), after, 1e-9 * std::max(1.0, after)) << what;
  return improver.order();
}

TEST(TourImproverTest, SmallInstancesReachTheBruteForceOptimum) {
  std::mt19937 rng(42);
  // Points in convex position: every descent must end on the hull, the optimum.
  std::vector<TourPoint> ring;
  std::uniform_real_distribution<double> angle(0, 2 * M_PI);
  for (int i = 0; i < 9; ++i) {
    const double a = angle(rng);
    ring.push_back({500 + 300 * std::cos(a), 400 + 200 * std::sin(a)});
  }
  const double ring_optimum = BruteForceOptimum(ring);
  TourImprover improver;
  for (int trial = 0; trial < 30; ++trial) {
    Descend(improver, ring, Shuffled(ring.size(), rng), "ring trial " + std::to_string(trial));
    EXPECT_NEAR(improver.Length(), ring_optimum, 1e-9) << "ring trial " << trial;
  }
  // Scattered points: the best of a few descents is optimal.
  for (int instance = 0; instance < 5; ++instance) {
    const std::vector<TourPoint> points = RandomPoints(9, 1000, rng);
    const double optimum = BruteForceOptimum(points);
    double best = std::numeric_limits<double>::infinity();
    for (int trial = 0; trial < 10; ++trial) {
      Descend(improver, points, Shuffled(points.size(), rng), "instance " + std::to_string(instance));
      best = std::min(best, improver.Length());
    }
    EXPECT_NEAR(best, optimum, 1e-9) << "instance " << instance;
  }
}

// With at most 11 points the neighbour lists hold all others, so no 2-opt move at all
// may shorten a finished tour.
TEST(TourImproverTest, FinishedSmallToursAdmitNoImprovingTwoOptMove) {
  std::mt19937 rng(7);
  TourImprover improver;
  for (int n = 4; n <= 11; ++n) {
    for (int trial = 0; trial < 20; ++trial) {
      const std::vector<TourPoint> points = RandomPoints(n, 500, rng);
      const std::vector<int> order =
          Descend(improver, points, Shuffled(n, rng), "n=" + std::to_string(n));
      // Tries every pair of edges (i, i+1) and (j, j+1) that share no point. A 2-opt swap to (i,
      // j) and (i+1, j+1) changes the length by `delta`. With n = 4 that checks the pairs (0,2)
      // and (1,3).
      for (int i = 0; i < n; ++i) {
        for (int j = i + 2; j < n; ++j) {
          // The first and last edges meet at order[0], so swapping them is no move.
          if (i == 0 && j == n - 1) continue;
          const TourPoint &a = points[order[i]], &b = points[order[i + 1]];
          const TourPoint &c = points[order[j]], &d = points[order[(j + 1) % n]];
          const double delta = Dist(a, c) + Dist(b, d) - Dist(a, b) - Dist(c, d);
          EXPECT_GE(delta, -1e-7) << "n=" << n << " trial " << trial << " edges " << i << "," << j;
        }
      }
    }
  }
}

TEST(TourImproverTest, LargerToursImproveAndStayPermutations) {
  std::mt19937 rng(3);
  TourImprover improver;
  for (const int n : {12, 50, 200, 1000}) {
    const std::vector<TourPoint> points = RandomPoints(n, 2000, rng);
    const std::vector<int> start = Shuffled(n, rng);
    Descend(improver, points, start, "n=" + std::to_string(n));
    // A random order of many uniform points is several times longer than a good tour.
    if (n >= 50) {
      // A random start over 50 or more points must at least halve.
      EXPECT_LT(improver.Length(), 0.5 * TourLength(points, start)) << "n=" << n;
    }
    EXPECT_GT(improver.moves(), 0) << "n=" << n;
  }
}

// Cutting the work into small calls gives the same tour as one call, and no call
// spends more than its budget plus the stated overshoot.
TEST(TourImproverTest, ResumesWhereItStopped) {
  std::mt19937 rng(11);
  // One call with a large budget gives the reference tour and total work. The same start is then
  // resumed with budgets 1, 37 and 5000, which must use exactly the same work and end on the same
  // order.
  for (const int n : {60, 700}) {
    const std::vector<TourPoint> points = RandomPoints(n, 1000, rng);
    const std::vector<int> start = Shuffled(n, rng);
    TourImprover whole;
    const std::vector<int> expected = Descend(whole, points, start, "whole");
    for (const long budget : {1L, 37L, 5000L}) {
      const std::string what = "n=" + std::to_string(n) + " budget " + std::to_string(budget);
      TourImprover pieces;
      pieces.Start(points, start);
      int calls = 0;
      bool done = false;
      while (!done) {
        const std::int64_t before = pieces.work();
        done = pieces.Improve(budget);
        ++calls;
        // A call may pass its budget only by MaxOvershoot(n).
        ASSERT_LE(pieces.work() - before, budget + TourImprover::MaxOvershoot(n)) << what;
        ExpectPermutation(pieces.order(), n, what);
        // Caps the calls at about 10^8 units of work, so a stalled improver fails instead of
        // hanging.
        ASSERT_LT(calls, 100'000'000 / budget) << what;
      }
      EXPECT_GT(calls, 1) << what;
      EXPECT_EQ(pieces.order(), expected) << what;
      EXPECT_EQ(pieces.work(), whole.work()) << what;
      // Once finished, a further call still reports done and keeps the order.
      EXPECT_TRUE(pieces.Improve(budget)) << what;
      EXPECT_EQ(pieces.order(), expected) << what;
    }
  }
}

// One unit at a time, a call makes at most one move; each must shorten the tour.
TEST(TourImproverTest, EveryMoveShortensTheTour) {
  // With a budget of 1, a call that makes a move must make exactly one and shorten the tour by
  // more than 1e-9. A call without a move must leave Length() bit-for-bit equal.
  std::mt19937 rng(29);
  for (const int n : {5, 8, 30, 120, 400}) {
    for (int trial = 0; trial < 3; ++trial) {
      const std::vector<TourPoint> points = RandomPoints(n, 1000, rng);
      TourImprover improver;
      improver.Start(points, Shuffled(n, rng));
      double length = improver.Length();
      std::int64_t moves = 0;
      while (!improver.Improve(1)) {
        const double now = improver.Length();
        if (improver.moves() != moves) {
          ASSERT_EQ(improver.moves(), moves + 1) << "n=" << n;
          ASSERT_LT(now, length - 1e-9) << "n=" << n << " move " << moves;
        } else {
          ASSERT_EQ(now, length) << "n=" << n << " after move " << moves;
        }
        length = now;
        moves = improver.moves();
      }
      EXPECT_GT(moves, 0) << "n=" << n;
    }
  }
}

TEST(TourImproverTest, ZeroBudgetDoesNothing) {
  std::mt19937 rng(5);
  const std::vector<TourPoint> points = RandomPoints(30, 100, rng);
  const std::vector<int> start = Shuffled(30, rng);
  TourImprover improver;
  improver.Start(points, start);
  // Budgets of zero or below report not finished, spend no work and keep the given order.
  EXPECT_FALSE(improver.Improve(0));
  EXPECT_FALSE(improver.Improve(-5));
  EXPECT_EQ(improver.work(), 0);
  EXPECT_EQ(improver.order(), start);
}

// Neighbour lists kept from an earlier start, or rebuilt for new points, give the same
// tours as a fresh improver.
TEST(TourImproverTest, RestartsMatchAFreshImprover) {
  std::mt19937 rng(13);
  const std::vector<TourPoint> first = RandomPoints(150, 800, rng);
  const std::vector<TourPoint> second = RandomPoints(40, 800, rng);
  TourImprover reused;
  // The reused improver sees 150 points, the same 150 again, 40 others, then the first 150. Each
  // descent must equal a fresh improver's descent from the same start.
  for (const auto* points : {&first, &first, &second, &first}) {
    const std::vector<int> start = Shuffled(points->size(), rng);
    TourImprover fresh;
    const std::vector<int> expected = Descend(fresh, *points, start, "fresh");
    EXPECT_EQ(Descend(reused, *points, start, "reused"), expected);
  }
}

TEST(TourImproverTest, RefusesAnOrderThatIsNotAPermutation) {
  const std::vector<TourPoint> points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 20}};
  TourImprover improver;
  // A valid order is set first so the test can check that a refused order leaves it in place.
  improver.Start(points, {4, 3, 2, 1, 0});
  const std::vector<std::vector<int>> bad = {
      {0, 1, 2, 3}, {0, 1, 2, 3, 4, 0}, {0, 1, 2, 3, 3}, {0, 1, 2, 3, 5}, {-1, 1, 2, 3, 4}};
  for (const auto& order : bad) {
    EXPECT_THROW(improver.Start(points, order), std::invalid_argument) << ::testing::PrintToString(order);
    EXPECT_EQ(improver.order(), (std::vector<int>{4, 3, 2, 1, 0}));
  }
}

struct DegenerateCase {
  std::string name;
  std::vector<TourPoint> points;
};

// Five small fixed cases and six 60-point ones drawn from seed 17: one shared position, every
// other point at (50,50), integer x on the line y = 7, coordinates up to about 5e149 in size,
// coordinates near 1e300 whose squares pass the double range, and a NaN x at every seventh point
// (i = 0, 7, ..., 56).
std::vector<DegenerateCase> DegenerateCases() {
  std::vector<DegenerateCase> cases = {
      {"none", {}},
      {"one", {{3, 4}}},
      {"two", {{0, 0}, {3, 4}}},
      {"three", {{0, 0}, {3, 4}, {-7, 1}}},
      {"four", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}},
  };
  DegenerateCase same{"all at one position", {}};
  DegenerateCase half{"half at one position", {}};
  DegenerateCase line{"collinear", {}};
  DegenerateCase huge{"huge coordinates", {}};
  DegenerateCase overflow{"squares overflow", {}};
  DegenerateCase nan{"not a number", {}};
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 60; ++i) {
    same.points.push_back({123, 456});
    half.points.push_back(i % 2 == 0 ? TourPoint{50, 50} : TourPoint{unit(rng) * 100, unit(rng) * 100});
    line.points.push_back({std::floor(unit(rng) * 40), 7});
    huge.points.push_back({(unit(rng) - 0.5) * 1e150, (unit(rng) - 0.5) * 1e150});
    overflow.points.push_back({(unit(rng) - 0.5) * 1e300, unit(rng) * 1e300});
    nan.points.push_back({i % 7 == 0 ? std::nan("") : unit(rng), unit(rng)});
  }
  for (auto* c : {&same, &half, &line, &huge, &overflow, &nan}) cases.push_back(*c);
  return cases;
}

TEST(TourImproverTest, DegenerateInputsTerminate) {
  std::mt19937 rng(19);
  for (const DegenerateCase& c : DegenerateCases()) {
    const std::size_t n = c.points.size();
    for (int trial = 0; trial < 3; ++trial) {
      const std::vector<int> start = Shuffled(n, rng);
      TourImprover improver;
      improver.Start(c.points, start);
      int calls = 0;
      while (!improver.Improve(1000)) ASSERT_LT(++calls, 100'000) << c.name;
      ExpectPermutation(improver.order(), n, c.name);
      // Below four points the given order comes back unchanged.
      if (n < 4) {
        EXPECT_EQ(improver.order(), start) << c.name;
      }
    }
  }
}

TEST(TourImproverTest, DegenerateInputsGetGoodTours) {
  for (const DegenerateCase& c : DegenerateCases()) {
    if (c.name == "four") {
      TourImprover improver;
      // (0,0), (10,10), (10,0), (0,10) in this order is 2 * 14.14 + 20. One call of 10^6 units
      // must uncross it to the square's 40.
      improver.Start(c.points, {0, 1, 2, 3});  // the two diagonals cross
      improver.Improve(1'000'000);
      EXPECT_DOUBLE_EQ(improver.Length(), 40) << c.name;
    }
    if (c.name == "collinear") {
      // Out to one end and back is the shortest tour over points on a line.
      double low = INFINITY, high = -INFINITY;
      for (const TourPoint& p : c.points) {
        low = std::min(low, p.x);
        high = std::max(high, p.x);
      }
      std::mt19937 rng(23);
      TourImprover improver;
      for (int trial = 0; trial < 10; ++trial) {
        improver.Start(c.points, Shuffled(c.points.size(), rng));
        // The largest long budget finishes the descent in one call.
        improver.Improve(std::numeric_limits<long>::max());
        EXPECT_NEAR(improver.Length(), 2 * (high - low), 1e-9) << c.name << " trial " << trial;
      }
    }
  }
}

// Length() is read straight after Start. (0,0) and (3,4) give 5 each way, 10. The order 2, 0, 1
// runs 5 + 3 + 4 = 12.
TEST(TourImproverTest, LengthClosesTheTour) {
  TourImprover improver;
  improver.Start({}, {});
  EXPECT_EQ(improver.Length(), 0);
  improver.Start({{5, 5}}, {0});
  EXPECT_EQ(improver.Length(), 0);
  improver.Start({{0, 0}, {3, 4}}, {1, 0});
  EXPECT_EQ(improver.Length(), 10);
  improver.Start({{0, 0}, {3, 0}, {3, 4}}, {2, 0, 1});
  EXPECT_EQ(improver.Length(), 12);
}

}  // namespace
}  // namespace ravlen
