// The first tour of the local search: the greedy tour and its improvement by Or-opt.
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
#include "route/or_opt.h"
#include "route/tour_engine.h"
#include "tour_checks.h"

namespace ravlen {
namespace {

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

struct Improved {
  std::vector<int> order;
  std::int64_t work = 0;
  bool done = false;
};
Improved ImproveByOrOpt(const std::vector<TourPoint>& points, std::vector<int> order,
                        const std::atomic<bool>* cancel = nullptr) {
  TourEngine engine;
  EXPECT_TRUE(engine.Prepare(points));
  Improved improved{std::move(order)};
  improved.done =
      OrOptImprove(points, engine.candidates(), &improved.order, &improved.work, cancel);
  return improved;
}

// The list order of `points`.
std::vector<int> ListOrder(const std::vector<TourPoint>& points) {
  std::vector<int> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  return order;
}

TEST(OrOptTest, ShortensWithoutLosingAPoint) {
  const struct {
    std::string name;
    std::vector<TourPoint> points;
    bool from_greedy;
  } cases[] = {
      {"three points", {{5, 5}, {9, 1}, {0, 3}}, false},
      {"nine points", Uniform(9, 21, 20), false},
      {"uniform, list order", Uniform(2000, 22), false},
      {"uniform, greedy", Uniform(5000, 23), true},
      {"clusters, greedy", Clusters(10, 200, 24), true},
      {"grid, greedy", Grid(40, 10, 25), true},
      {"line, list order", Line(1000, 3, 1), false},
  };
  for (const auto& c : cases) {
    const std::vector<int> start = c.from_greedy ? MakeGreedy(c.points).order : ListOrder(c.points);
    const Improved improved = ImproveByOrOpt(c.points, start);
    EXPECT_TRUE(improved.done) << c.name;
    ASSERT_TRUE(IsPermutation(improved.order, c.points.size())) << c.name;
    EXPECT_EQ(improved.order.front(), start.front()) << c.name;
    const double before = Length(c.points, start), after = Length(c.points, improved.order);
    EXPECT_LE(after, before + 1e-9 * before) << c.name;
    if (c.points.size() >= 1000) {
      EXPECT_LT(after, (c.from_greedy ? 0.98 : 0.5) * before) << c.name;
      EXPECT_LT(improved.work, std::int64_t{1000} * static_cast<std::int64_t>(c.points.size()))
          << c.name << ": about linear work";
    }
  }
}

TEST(OrOptTest, PutsStrayRunsBackInPlace) {
  // Points along a line, visited in turn; one point and one run of three taken
  // out of their places (the run reversed) and put elsewhere. Or-opt puts them back:
  // the tour is then the shortest, out along the line and back.
  std::vector<TourPoint> points;
  for (int i = 0; i < 60; ++i) points.push_back({i * 10.0, 100});
  std::vector<int> order = ListOrder(points);
  order.erase(order.begin() + 10);                 // point 10 ...
  order.insert(order.begin() + 40, 10);            // ... between 41 and 42
  order.erase(order.begin() + 20, order.begin() + 23);  // points 21, 22, 23 ...
  order.insert(order.begin() + 45, {23, 22, 21});  // ... reversed, further on
  ASSERT_TRUE(IsPermutation(order, points.size()));
  const Improved improved = ImproveByOrOpt(points, order);
  EXPECT_NEAR(Length(points, improved.order), Length(points, ListOrder(points)), 1e-9);
}

TEST(OrOptTest, ACancelledImprovementLeavesTheTourAsItWas) {
  const std::vector<TourPoint> points = Uniform(20000, 26);
  const std::atomic<bool> cancel{true};
  const Improved cancelled = ImproveByOrOpt(points, ListOrder(points), &cancel);
  EXPECT_FALSE(cancelled.done);
  EXPECT_EQ(cancelled.order, ListOrder(points));
  EXPECT_LT(cancelled.work, 10000);
}

}  // namespace
}  // namespace ravlen
