// The greedy first tour of the local search.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "route/curve_order.h"
#include "route/greedy_order.h"
#include "route/tour_engine.h"

namespace ravlen {
namespace {

std::vector<TourPoint> Uniform(int n, unsigned seed, int side = 2000) {
  std::mt19937 rng(seed);
  std::vector<TourPoint> points;
  std::vector<char> taken(static_cast<std::size_t>(side) * side, 0);
  while (static_cast<int>(points.size()) < n) {
    const int x = static_cast<int>(rng() % side), y = static_cast<int>(rng() % side);
    if (taken[static_cast<std::size_t>(y) * side + x]++) continue;
    points.push_back({static_cast<double>(x), static_cast<double>(y)});
  }
  return points;
}

// Tight Gaussian clusters far apart, as a map of towns.
std::vector<TourPoint> Clusters(int clusters, int per_cluster, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> spread(0, 15);
  std::vector<TourPoint> points;
  for (int c = 0; c < clusters; ++c) {
    const double cx = 100 + rng() % 1800, cy = 100 + rng() % 1800;
    while (static_cast<int>(points.size()) < (c + 1) * per_cluster) {
      const TourPoint p{std::round(cx + spread(rng)), std::round(cy + spread(rng))};
      if (std::find(points.begin(), points.end(), p) == points.end()) points.push_back(p);
    }
  }
  return points;
}

// A side x side grid of points `step` apart, in a shuffled order.
std::vector<TourPoint> Grid(int side, double step, unsigned seed) {
  std::vector<TourPoint> points;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) points.push_back({i * step, j * step});
  std::shuffle(points.begin(), points.end(), std::mt19937(seed));
  return points;
}

std::vector<TourPoint> Line(int n, double dx, double dy) {
  std::vector<TourPoint> points;
  for (int i = 0; i < n; ++i) points.push_back({(i * 7919 % n) * dx, (i * 7919 % n) * dy});
  return points;
}

double Length(const std::vector<TourPoint>& points, const std::vector<int>& order) {
  double total = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TourPoint& a = points[order[i]];
    const TourPoint& b = points[order[(i + 1) % order.size()]];
    total += std::hypot(a.x - b.x, a.y - b.y);
  }
  return total;
}

bool IsPermutation(std::vector<int> order, std::size_t n) {
  std::sort(order.begin(), order.end());
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  return order == all;
}

// The greedy tour over the candidates that the engine builds for the points.
struct Greedy {
  std::vector<int> order;
  std::int64_t work = 0;
  bool done = false;
};
Greedy MakeGreedy(const std::vector<TourPoint>& points, const std::atomic<bool>* cancel = nullptr) {
  TourEngine engine;
  EXPECT_TRUE(engine.Prepare(points));
  Greedy greedy;
  greedy.done = GreedyOrder(points, engine.candidates(), &greedy.order, &greedy.work, cancel);
  return greedy;
}

TEST(GreedyOrderTest, APermutationOnEveryKindOfMap) {
  const struct {
    std::string name;
    std::vector<TourPoint> points;
  } cases[] = {
      {"no point", {}},
      {"one point", {{5, 5}}},
      {"two points", {{5, 5}, {9, 1}}},
      {"three points", {{5, 5}, {9, 1}, {0, 3}}},
      {"nine points", Uniform(9, 1, 20)},
      {"26 points", Uniform(26, 2, 30)},
      {"uniform", Uniform(3000, 3)},
      {"clusters", Clusters(12, 150, 4)},
      {"one cluster and strays", [] {
         std::vector<TourPoint> p = Clusters(1, 500, 5);
         for (TourPoint q : Uniform(20, 6)) p.push_back({q.x + 3000, q.y});
         return p;
       }()},
      {"horizontal line", Line(1000, 3, 0)},
      {"diagonal line", Line(1000, 2, 2)},
      {"two parallel lines", [] {
         std::vector<TourPoint> p = Line(500, 4, 0);
         for (TourPoint q : Line(500, 4, 0)) p.push_back({q.x + 2, 900});
         return p;
       }()},
      {"grid", Grid(40, 10, 7)},
  };
  for (const auto& c : cases) {
    const Greedy greedy = MakeGreedy(c.points);
    EXPECT_TRUE(greedy.done) << c.name;
    EXPECT_TRUE(IsPermutation(greedy.order, c.points.size())) << c.name;
    EXPECT_LE(greedy.work, std::int64_t{200} * static_cast<std::int64_t>(c.points.size()) + 20000)
        << c.name << ": about linear work";
    if (c.points.size() > 8) {
      // Never longer than the space-filling curve's tour by much, usually shorter.
      EXPECT_LT(Length(c.points, greedy.order), 1.2 * Length(c.points, CurveOrder(c.points)))
          << c.name;
    }
  }
}

TEST(GreedyOrderTest, NearTheShortestTourWhereItIsKnown) {
  const struct {
    std::string name;
    std::vector<TourPoint> points;
    double shortest;
    double factor;
  } cases[] = {
      // An even grid's shortest tour goes from each point to a next one step away.
      {"grid 40 x 40", Grid(40, 10, 8), 1600 * 10.0, 1.2},
      {"grid 64 x 64", Grid(64, 3, 9), 4096 * 3.0, 1.2},
      // A line's shortest tour runs along it and back.
      {"line", Line(2000, 1, 3), 2 * 1999 * std::sqrt(10.0), 1.0 + 1e-9},
      // On uniformly spread points the shortest tour is near 0.7124 * sqrt(n * area)
      // (a few percent more for the map's edges); greedy tours come out about a fifth
      // above it, the space-filling curve's about two fifths.
      {"uniform", Uniform(10000, 10), 0.7124 * std::sqrt(10000.0 * 2000 * 2000), 1.2},
  };
  for (const auto& c : cases) {
    const Greedy greedy = MakeGreedy(c.points);
    ASSERT_TRUE(IsPermutation(greedy.order, c.points.size())) << c.name;
    EXPECT_LE(Length(c.points, greedy.order), c.factor * c.shortest) << c.name;
  }
}

TEST(GreedyOrderTest, TheSameMapGivesTheSameTour) {
  const std::vector<TourPoint> points = Grid(50, 4, 11);  // many edges of one length
  const Greedy first = MakeGreedy(points), second = MakeGreedy(points);
  EXPECT_EQ(first.order, second.order);
  EXPECT_EQ(first.work, second.work);
}

TEST(GreedyOrderTest, ACancelledOrderStopsWithinAFewThousandUnits) {
  const std::vector<TourPoint> points = Uniform(20000, 12);
  const std::atomic<bool> cancel{true};
  const Greedy cancelled = MakeGreedy(points, &cancel);
  EXPECT_FALSE(cancelled.done);
  EXPECT_LT(cancelled.work, 10000);
  const Greedy whole = MakeGreedy(points);
  EXPECT_TRUE(whole.done);
  EXPECT_GT(whole.work, 20000) << "the work is counted";
}

}  // namespace
}  // namespace ravlen
