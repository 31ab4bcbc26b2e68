// The search engine (chained Lin-Kernighan) and its candidate neighbours.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "route/candidates.h"
#include "route/curve_order.h"
#include "route/tour_engine.h"
#include "tour_checks.h"

namespace ravlen {
namespace {

std::vector<int> Identity(int n) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

TEST(TourEngineTest, KeepsAPermutationAndTracksItsLength) {
  const std::atomic<bool> go_on{false};
  // Both tour representations: the array below kTwoLevelFrom, the two-level list from it.
  for (int n : {9, 12, 50, 400, 1000, TourEngine::kTwoLevelFrom}) {
    const std::vector<TourPoint> points = Uniform(n, n);
    // The large map from the curve's tour, so that its first descent ends soon.
    const std::vector<int> first = n < 1000 ? Identity(n) : CurveOrder(points);
    TourEngine engine;
    engine.Start(points, first, 3);
    const double start = Length(points, first);
    double best = start;
    for (int slice = 0; slice < 200; ++slice) {
      engine.Run(20000 * (1 + n / 1000), go_on);
      ASSERT_TRUE(IsPermutation(engine.order(), n)) << n;
      ASSERT_NEAR(engine.tracked_length(), Length(points, engine.order()), 1e-6 * start) << n;
      if (!engine.kicked()) {
        // Between kicks the tour is the best so far: never longer than before.
        ASSERT_LE(engine.tracked_length(), best + 1e-9 * start) << n;
        best = engine.tracked_length();
      }
    }
    EXPECT_LT(engine.tracked_length(), start) << n;
    EXPECT_GT(engine.kicks(), 0) << n;
  }
}

TEST(TourEngineTest, ReachesAGoodTourOnAThousandPoints) {
  const std::atomic<bool> go_on{false};
  // On the array, and on the two-level list.
  for (int n : {1000, TourEngine::kTwoLevelFrom}) {
    const std::vector<TourPoint> points = Uniform(n, 7);
    TourEngine engine;
    engine.Start(points, CurveOrder(points), 1);
    while (engine.work() < 60'000'000 || engine.kicked()) engine.Run(1'000'000, go_on);
    // A random uniform map of n points in area A has a shortest tour near
    // 0.7124 * sqrt(n * A), a few percent more at 1,000 points (the map's edges); the
    // curve's tour is 25% above it, chained Lin-Kernighan within a few percent.
    const double expected = 0.7124 * std::sqrt(n * 2000.0 * 2000);
    EXPECT_LT(Length(points, engine.order()), expected * 1.05) << n;
    EXPECT_GT(engine.kicks_of(0), 0) << n << ": segment swaps";
    EXPECT_GT(engine.kicks_of(1), 0) << n << ": double bridges";
  }
}

// Points in `clusters` tight round clusters spread over the map.
std::vector<TourPoint> Clustered(int n, int clusters, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> place(100, 1900);
  std::normal_distribution<double> spread(0, 15);
  std::vector<TourPoint> centres;
  for (int c = 0; c < clusters; ++c) centres.push_back({place(random), place(random)});
  std::vector<TourPoint> points;
  std::set<std::pair<double, double>> taken;  // the engine needs distinct points
  while (static_cast<int>(points.size()) < n) {
    const TourPoint& centre = centres[points.size() % clusters];
    const TourPoint p{std::round(centre.x + spread(random)), std::round(centre.y + spread(random))};
    if (taken.insert({p.x, p.y}).second) points.push_back(p);
  }
  return points;
}

TEST(TourEngineTest, FarBridgesKeepAPermutationOnClusteredMaps) {
  // The kicks over the long edges between clusters flip long runs of the tour: on the
  // array and on the two-level list, the tour stays a permutation whose tracked length
  // is its length, and the best between kicks never grows.
  const std::atomic<bool> go_on{false};
  for (int n : {2000, TourEngine::kTwoLevelFrom}) {
    const std::vector<TourPoint> points = Clustered(n, 40, n);
    const std::vector<int> first = CurveOrder(points);
    TourEngine engine;
    engine.Start(points, first, 5);
    const double start = Length(points, first);
    double best = start;
    for (int slice = 0; slice < 100; ++slice) {
      engine.Run(200000 * (n / 1000), go_on);
      ASSERT_TRUE(IsPermutation(engine.order(), n)) << n;
      ASSERT_NEAR(engine.tracked_length(), Length(points, engine.order()), 1e-6 * start) << n;
      if (!engine.kicked()) {
        ASSERT_LE(engine.tracked_length(), best + 1e-9 * start) << n;
        best = engine.tracked_length();
      }
    }
    EXPECT_LT(engine.tracked_length(), start) << n;
    EXPECT_GT(engine.kicks_of(2), 0) << n << ": far double bridges, of " << engine.kicks() << " kicks";
  }
}

TEST(TourEngineTest, TheSameSeedGivesTheSameTour) {
  const std::atomic<bool> go_on{false};
  for (int n : {300, TourEngine::kTwoLevelFrom}) {
    const std::vector<TourPoint> points = Uniform(n, 11);
    std::vector<int> orders[3];
    for (int run = 0; run < 3; ++run) {
      TourEngine engine;
      engine.Start(points, CurveOrder(points), run < 2 ? 5 : 6);
      while (engine.kicks() < 200) engine.Run(50000, go_on);
      orders[run] = engine.order();
    }
    EXPECT_EQ(orders[0], orders[1]) << n;
    EXPECT_NE(orders[0], orders[2]) << n << ": another seed kicks elsewhere";
  }
}

TEST(TourEngineTest, ACancelledRunReturnsAtOnce) {
  const std::atomic<bool> cancel{true};
  const std::vector<TourPoint> points = Uniform(500, 2);
  TourEngine engine;
  engine.Start(points, Identity(500), 1);
  const std::int64_t before = engine.work();
  engine.Run(1'000'000'000, cancel);
  EXPECT_EQ(engine.work(), before);
  EXPECT_EQ(engine.order(), Identity(500));
}

TEST(TourEngineTest, RefusesAnOrderThatIsNotAPermutation) {
  const std::vector<TourPoint> points = Uniform(10, 1);
  TourEngine engine;
  EXPECT_THROW(engine.Start(points, {0, 1, 2}, 1), std::invalid_argument);
  std::vector<int> doubled = Identity(10);
  doubled[3] = 4;
  EXPECT_THROW(engine.Start(points, doubled, 1), std::invalid_argument);
}

TEST(CandidatesTest, NearestFirstAndEveryQuadrantServed) {
  const struct {
    const char* name;
    std::vector<TourPoint> points;
  } cases[] = {
      {"uniform", Uniform(3000, 4)},
      {"one line", [] {
         std::vector<TourPoint> line;
         for (int i = 0; i < 500; ++i) line.push_back({static_cast<double>(i * 3), 100});
         return line;
       }()},
      {"two far clusters", [] {
         std::vector<TourPoint> p = Uniform(200, 5, 50);
         for (TourPoint q : Uniform(200, 6, 50)) p.push_back({q.x + 1900, q.y + 1900});
         return p;
       }()},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.points.size());
    std::vector<double> x, y;
    for (const TourPoint& p : c.points) x.push_back(p.x), y.push_back(p.y);
    Candidates candidates;
    std::int64_t work = 0;
    const std::atomic<bool> cancelled{true}, going_on{false};
    EXPECT_FALSE(candidates.Build(x, y, Candidates::kPerPoint, &work, &cancelled))
        << c.name << ": a cancelled build ends at once";
    work = 0;
    EXPECT_TRUE(candidates.Build(x, y, Candidates::kPerPoint, &work, &going_on));
    EXPECT_LT(work, std::int64_t{1000} * n) << c.name << ": building is about linear";
    for (int p = 0; p < n; ++p) {
      ASSERT_GE(candidates.count(p), 2) << c.name;
      // The nearest other point comes first.
      double nearest = HUGE_VAL;
      for (int q = 0; q < n; ++q)
        if (q != p) nearest = std::min(nearest, std::hypot(x[q] - x[p], y[q] - y[p]));
      ASSERT_DOUBLE_EQ(candidates.distance(p, 0), nearest) << c.name << " point " << p;
      for (int i = 1; i < candidates.count(p); ++i)
        ASSERT_LE(candidates.distance(p, i - 1), candidates.distance(p, i)) << c.name;
    }
  }
  // On the line, the inner points keep a neighbour on each side.
  std::vector<double> x, y;
  for (int i = 0; i < 500; ++i) x.push_back(i * 3), y.push_back(100);
  Candidates line;
  std::int64_t work = 0;
  line.Build(x, y, Candidates::kPerPoint, &work);
  for (int p = 1; p < 499; ++p) {
    bool left = false, right = false;
    for (int i = 0; i < line.count(p); ++i) (x[line.at(p, i)] < x[p] ? left : right) = true;
    EXPECT_TRUE(left && right) << p;
  }
}

TEST(CandidatesTest, ClustersKeepAWayOut) {
  // Two tight clusters far apart: some point of each has a candidate in the other.
  std::vector<TourPoint> p = Uniform(300, 8, 40);
  for (TourPoint q : Uniform(300, 9, 40)) p.push_back({q.x + 1900, q.y});
  std::vector<double> x, y;
  for (const TourPoint& q : p) x.push_back(q.x), y.push_back(q.y);
  Candidates candidates;
  std::int64_t work = 0;
  candidates.Build(x, y, Candidates::kPerPoint, &work);
  bool bridged = false;
  for (int a = 0; a < 300; ++a)
    for (int i = 0; i < candidates.count(a); ++i) bridged |= candidates.at(a, i) >= 300;
  EXPECT_TRUE(bridged);
}

}  // namespace
}  // namespace ravlen
