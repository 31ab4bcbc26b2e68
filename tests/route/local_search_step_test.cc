// The search's "Local search" mode as the window's thread drives it: SearchStep with
// SearchMode::kLocalSearch over a worker in lockstep (each step lets the worker do the
// step's work and waits for it), the mouse edit rule and the switch between the modes.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adoption_checks.h"
#include "fake_search_host.h"
#include "route/labels.h"
#include "route/tour_search.h"

namespace ravlen {
namespace {

using testing::ExpectAdoptedForm;
using testing::FakeSearchHost;
using Texts = std::vector<std::string>;

const std::string kGainCaption = std::string(kCaption) + kImprovementCaption;
const Texts kSquare = {"X0Y0 A", "X10Y0 B", "X10Y10 C", "X0Y10 D"};
const double kDiagonal = std::sqrt(200.0);

// Builds a local-search state whose best is `local_best`; with `lockstep` set each SearchStep
// finishes its share of the search before it returns, so the tests can count adoptions by step.
SearchState LocalState(double local_best) {
  SearchState state;
  state.Mode = SearchMode::kLocalSearch;
  state.LocalBest = local_best;
  state.Descent.lockstep = true;
  return state;
}

// Runs steps until one adopts (the caption changes) or `limit` steps have run.
int StepUntilAdopted(VectorList& points, VectorList& candidates, SearchState& state,
                     FakeSearchHost& host, int limit) {
  // The caption before any step; a change is the only sign of an adoption, so the loop returns
  // that step's 1-based number, or 0 when `limit` steps pass without one.
  const std::string caption = host.caption();
  for (int step = 1; step <= limit; ++step) {
    SearchStep(points, candidates, state, host);
    if (host.caption() != caption) return step;
  }
  return 0;
}

// The length of the shortest closed tour, by Held-Karp dynamic programming (n <= 20).
double ShortestTour(const std::vector<std::pair<int, int>>& p) {
  // cost[set * m + j] holds the shortest path that leaves city 0, visits exactly the cities in
  // `set` and ends at city j + 1, where bit j stands for city j + 1. The table has 2^(n-1) * (n-1)
  // floats: for n = 20 that is 524288 * 19, about 10 million floats or 40 MB.
  const int n = static_cast<int>(p.size());
  const auto d = [&](int a, int b) { return std::hypot(p[a].first - p[b].first, p[a].second - p[b].second); };
  const int m = n - 1;  // city 0 is the start
  // 1e30f marks a state not reached yet.
  std::vector<float> cost((std::size_t{1} << m) * m, 1e30f);
  // Base case: each one-city set is reached straight from city 0.
  for (int j = 0; j < m; ++j) cost[(std::size_t{1} << j) * m + j] = static_cast<float>(d(0, j + 1));
  // Sets go in increasing numeric order, and adding a bit always makes a larger number, so every
  // state is final before it is extended.
  for (std::size_t set = 1; set < (std::size_t{1} << m); ++set)
    for (int j = 0; j < m; ++j) {
      if (!(set >> j & 1)) continue;
      const float here = cost[set * m + j];
      if (here >= 1e30f) continue;
      for (int k = 0; k < m; ++k) {
        if (set >> k & 1) continue;
        float& next = cost[(set | std::size_t{1} << k) * m + k];
        // The sums are kept in float, so the callers compare against this length with a relative
        // tolerance of 1e-6.
        next = std::min(next, here + static_cast<float>(d(j + 1, k + 1)));
      }
    }
  double best = 1e300;
  const std::size_t all = (std::size_t{1} << m) - 1;
  // Closes each full path back to city 0 and keeps the shortest.
  for (int j = 0; j < m; ++j) best = std::min(best, cost[all * m + j] + d(j + 1, 0));
  return best;
}

// Listed order C, A, D, B runs diagonal, side, diagonal, side: 20 + 2 * 14.14 = 48.28. The best of
// 10000.5 is far above this, so the first step adopts the square's 40.
TEST(LocalSearchStepTest, ImprovesTheListedTourAndAdoptsIt) {
  const Texts crossing = {"X10Y10 C", "X0Y0 A", "X0Y10 D", "X10Y0 B"};  // 20 + 2 * 14.14
  VectorList points(crossing);
  // A selection is set so the test can check that adoption clears it.
  points.Select(2);
  VectorList candidates;
  SearchState state = LocalState(10000.5);
  FakeSearchHost host;
  ASSERT_EQ(StepUntilAdopted(points, candidates, state, host, 3), 1);
  EXPECT_EQ(host.RandomsDrawn(), 0) << "the program's generator is left alone";
  // The timer goes off first and back on last, with the caption and the redraw in between.
  EXPECT_EQ(host.events(), (Texts{"timer off", "caption", "draw", "timer on"}));
  EXPECT_EQ(host.caption(), kGainCaption + "9960") << "10000.5 - 40, rounded";
  EXPECT_DOUBLE_EQ(state.LocalBest, 40.0);
  // The random mode's integer best follows the adopted length as well.
  EXPECT_EQ(state.BestLength, 40);
  EXPECT_DOUBLE_EQ(ClosedTourLength(points), 40.0);
  EXPECT_EQ(points.Selected(), -1);
  ExpectAdoptedForm(crossing, points, candidates, "crossing square");
}

// A LocalBest of 0 is the state before NoteMouseEdit has run. No tour is shorter than 0, so twenty
// steps must leave the caption, the candidates and the descent untouched.
TEST(LocalSearchStepTest, NothingIsAdoptedBeforeTheFirstMouseEdit) {
  VectorList points({"X10Y10 C", "X0Y0 A", "X0Y10 D", "X10Y0 B"});
  VectorList candidates({"7 | old"});
  SearchState state = LocalState(0);
  FakeSearchHost host;
  for (int step = 0; step < 20; ++step) SearchStep(points, candidates, state, host);
  EXPECT_EQ(host.caption(), "start") << "the caption is left as it was";
  EXPECT_EQ(std::count(host.events().begin(), host.events().end(), "draw"), 0);
  EXPECT_EQ(candidates.items(), Texts{"7 | old"});
  EXPECT_EQ(state.LocalBest, 0);
  EXPECT_EQ(state.Descent.restarts, 0) << "no search runs for a tour that cannot be adopted";
}

// Takes the first n points of the square for n from 0 to 3. Below four points a step only turns
// the timer off and on again.
TEST(LocalSearchStepTest, FewerThanFourPointsOnlyCycleTheTimer) {
  for (int n = 0; n < 4; ++n) {
    VectorList points(Texts(kSquare.begin(), kSquare.begin() + n));
    VectorList candidates({"7 | old"});
    SearchState state = LocalState(10000);
    FakeSearchHost host;
    SearchStep(points, candidates, state, host);
    EXPECT_EQ(host.events(), (Texts{"timer off", "timer on"})) << n << " points";
    EXPECT_EQ(candidates.items(), Texts{"7 | old"}) << n << " points";
  }
}

// Each list has at most two readable labels: "X1 a" and "X2 b" lack a y, and X99999 is beyond 16
// bits. With no tour to improve, the list and caption stay as they were even with a best of 1000.
TEST(LocalSearchStepTest, ListsWithoutATourAdoptNothing) {
  for (const Texts& labels : {Texts{"X1 a", "X2 b", "Y3X3 c", "X99999Y0 d"},
                              Texts{"X1 a", "X5Y5 b", "Y3X3 c", "X99999Y0 d"}}) {
    VectorList points(labels);
    VectorList candidates;
    SearchState state = LocalState(1000);
    FakeSearchHost host;
    for (int step = 0; step < 10; ++step) SearchStep(points, candidates, state, host);
    EXPECT_EQ(points.items(), labels);
    EXPECT_EQ(host.caption(), "start");
  }
}

// For n from 4 to 20 and three seeds, random distinct points on a 640 x 480 field are compared
// with the Held-Karp optimum. The loop stops early once LocalBest is within a relative 1e-6 of it.
// Every adoption along the way is checked for form and for a listed tour as long as LocalBest.
TEST(LocalSearchStepTest, EveryMapUpTo20PointsIsOptimalWithin100Ticks) {
  for (int n = 4; n <= 20; ++n) {
    for (unsigned seed : {1u, 2u, 3u}) {
      std::mt19937 rng(n * 10 + seed);
      std::vector<std::pair<int, int>> p;
      Texts labels;
      while (static_cast<int>(p.size()) < n) {
        const std::pair<int, int> xy{static_cast<int>(rng() % 640), static_cast<int>(rng() % 480)};
        // Repeated positions are drawn again, so all n points are distinct.
        if (std::find(p.begin(), p.end(), xy) != p.end()) continue;
        p.push_back(xy);
        labels.push_back(Declarations::MakeLabel(xy.first, xy.second, "P" + std::to_string(p.size())));
      }
      const double shortest = ShortestTour(p);
      VectorList points(labels);
      VectorList candidates;
      SearchState state = LocalState(0);
      // A fixed descent seed per run makes a failure repeat.
      state.Descent.seed = seed;
      // Sets LocalBest to the listed tour's length; without it the 0 from LocalState would block
      // every adoption.
      NoteMouseEdit(state, points);
      FakeSearchHost host;
      for (int tick = 0; tick < 100 && state.LocalBest > shortest * (1 + 1e-6); ++tick) {
        const Texts before = points.items();
        const std::string caption = host.caption();
        SearchStep(points, candidates, state, host);
        if (host.caption() != caption) {
          ExpectAdoptedForm(before, points, candidates, "n " + std::to_string(n));
          EXPECT_NEAR(ClosedTourLength(points), state.LocalBest, 1e-6);
        }
      }
      EXPECT_LE(state.LocalBest, shortest * (1 + 1e-6)) << n << " points, seed " << seed;
    }
  }
}

// 50 points of a 10 x 5 grid, 200 pixels apart across and 450 down, listed in a
// scattered order: the shortest tour is far above 10000 and the listed one above the
// 16-bit limit.
Texts WideGrid() {
  // cell = i * 17 % 50 visits each of 0..49 once because 17 and 50 share no factor; i = 0, 1, 2, 3
  // give cells 0, 17, 34, 1. Cell 17 lies at x = 50 + 7 * 200 = 1450, y = 50 + 1 * 450 = 500.
  Texts labels;
  for (int i = 0; i < 50; ++i) {
    const int cell = i * 17 % 50;
    labels.push_back(Declarations::MakeLabel(50 + cell % 10 * 200, 50 + cell / 10 * 450,
                                             "P" + std::to_string(cell)));
  }
  return labels;
}

// The listed tour is above 32767, which the assertion checks. The local mode must still adopt a
// tour within 50 steps and keep improving it over 100 more.
TEST(LocalSearchStepTest, AdoptsToursBeyondTheRandomModesLimits) {
  const Texts grid = WideGrid();
  VectorList points(grid);
  VectorList candidates;
  SearchState state = LocalState(0);
  NoteMouseEdit(state, points);
  ASSERT_GT(state.LocalBest, 32767);
  FakeSearchHost host;
  ASSERT_GT(StepUntilAdopted(points, candidates, state, host, 50), 0);
  ExpectAdoptedForm(grid, points, candidates, "wide grid");
  for (int step = 0; step < 100; ++step) SearchStep(points, candidates, state, host);
  EXPECT_GT(state.LocalBest, 10000);
  // BestLength is compared with the truncated length converted to 16 bits.
  EXPECT_EQ(state.BestLength, static_cast<std::int16_t>(std::trunc(state.LocalBest)));
  EXPECT_DOUBLE_EQ(ClosedTourLength(points), state.LocalBest);
}

// A, B, C and D sit at (0,0), E at (10,0) and F at (10,10). The listed order A E B F C D runs 10 +
// 10 + diagonal + diagonal + 0 + 0. Visiting the four copies together gives 20 + one diagonal.
TEST(LocalSearchStepTest, PointsAtOnePositionDoNotBlockTheSearch) {
  // Four of six points at one position: they are visited one after another.
  const Texts labels = {"X0Y0 A", "X10Y0 E", "X0Y0 B", "X10Y10 F", "X0Y0 C", "X0Y0 D"};
  VectorList points(labels);
  VectorList candidates;
  SearchState state = LocalState(0);
  NoteMouseEdit(state, points);
  EXPECT_DOUBLE_EQ(state.LocalBest, 20 + 2 * kDiagonal);
  FakeSearchHost host;
  ASSERT_EQ(StepUntilAdopted(points, candidates, state, host, 20), 1);
  EXPECT_DOUBLE_EQ(state.LocalBest, 20 + kDiagonal);
  ExpectAdoptedForm(labels, points, candidates, "points at one position");
}

// Copies add legs of length 0, so after 100 steps LocalBest must equal the tour round the 30
// distinct points. The shuffle uses a fixed seed, so the list is the same on every run.
TEST(LocalSearchStepTest, ManyDuplicatesSearchLikeTheirDistinctPoints) {
  // 30 distinct points on a circle, each listed four times, shuffled: the shortest
  // tour runs round the circle.
  Texts labels;
  for (int copy = 0; copy < 4; ++copy)
    for (int i = 0; i < 30; ++i)
      labels.push_back(Declarations::MakeLabel(std::lround(500 + 400 * std::cos(i * 0.20943951023931953)),
                                               std::lround(500 + 400 * std::sin(i * 0.20943951023931953)),
                                               "P" + std::to_string(i) + "-" + std::to_string(copy)));
  std::shuffle(labels.begin(), labels.end(), std::mt19937(4));
  VectorList points(labels);
  VectorList candidates;
  SearchState state = LocalState(0);
  NoteMouseEdit(state, points);
  FakeSearchHost host;
  for (int step = 0; step < 100; ++step) SearchStep(points, candidates, state, host);
  // The 30 distinct points in circle order, rounded exactly as the labels were, give the expected
  // length.
  Texts round;
  for (int i = 0; i < 30; ++i)
    round.push_back(Declarations::MakeLabel(std::lround(500 + 400 * std::cos(i * 0.20943951023931953)),
                                            std::lround(500 + 400 * std::sin(i * 0.20943951023931953)), "R"));
  EXPECT_NEAR(state.LocalBest, ClosedTourLength(VectorList(round)), 1e-6);
  ExpectAdoptedForm(labels, points, candidates, "duplicates");
}

// The readable labels list A, C, B, D, which run diagonal, side, diagonal, side. Against a best of
// 1000, the first step adopts the square's 40.
TEST(LocalSearchStepTest, UnreadableLabelsKeepTheirPlaces) {
  // "X7 half" has no y, "X99999Y1 far" an x beyond 16 bits: neither can be read.
  const Texts labels = {"X0Y0 A", "X99999Y1 far", "X10Y10 C", "X10Y0 B", "X7 half", "X0Y10 D"};
  VectorList points(labels);
  VectorList candidates;
  SearchState state = LocalState(1000);
  FakeSearchHost host;
  ASSERT_EQ(StepUntilAdopted(points, candidates, state, host, 5), 1);
  ExpectAdoptedForm(labels, points, candidates, "unreadable labels");
  // Each candidate is "index | label". The unreadable labels keep their indices 1 and 4 in the
  // adopted candidates.
  EXPECT_EQ(candidates.At(1), "1 | X99999Y1 far");
  EXPECT_EQ(candidates.At(4), "4 | X7 half");
  EXPECT_DOUBLE_EQ(state.LocalBest, 40.0) << "unreadable labels add no leg";
}

// Two runs from the same grid with descent seed 77 must give identical lists after five steps.
TEST(LocalSearchStepTest, RunsRepeatForAGivenSeed) {
  const Texts grid = WideGrid();
  Texts results[2];
  for (Texts& result : results) {
    VectorList points(grid);
    VectorList candidates;
    SearchState state = LocalState(0);
    state.Descent.seed = 77;
    NoteMouseEdit(state, points);
    FakeSearchHost host;
    for (int step = 0; step < 5; ++step) SearchStep(points, candidates, state, host);
    result = points.items();
  }
  EXPECT_EQ(results[0], results[1]);
}

// Each edit resets BestLength to 10000 whatever it held, and sets LocalBest to the closed listed
// tour with unreadable labels skipped. Two points (0,0) and (3,4) give 5 out and 5 back, 10.
// "Beyond 16 bits" gives 30000 + 30000 + 30000 * sqrt(2), so LocalBest is not capped.
TEST(SearchModeTest, MouseEditSetsBothBests) {
  const struct {
    const char* name;
    Texts labels;
    double local_best;
  } cases[] = {
      {"empty list", {}, 0},
      {"one point", {"X5Y5 A"}, 0},
      {"two points", {"X0Y0 A", "X3Y4 B"}, 10},
      {"crossing square", {"X10Y10 C", "X0Y0 A", "X0Y10 D", "X10Y0 B"}, 20 + 2 * kDiagonal},
      {"unreadable label", {"X0Y0 A", "X7 nowhere", "X0Y10 B"}, 20},
      {"beyond 16 bits", {"X0Y0 A", "X30000Y0 B", "X30000Y30000 C"}, 60000 + 30000 * std::sqrt(2.0)},
  };
  for (const auto& c : cases) {
    // The starting values 5 and 7 only show that the edit overwrites both.
    SearchState state = LocalState(5);
    state.BestLength = 7;
    NoteMouseEdit(state, VectorList(c.labels));
    EXPECT_EQ(state.BestLength, 10000) << c.name;
    EXPECT_DOUBLE_EQ(state.LocalBest, c.local_best) << c.name;
  }
}

// The queued order 2, 0, 3, 1 lists the square as C, A, D, B, which is 48.28 long. It truncates to
// 48, below 10000, so the random step adopts it even though LocalBest is 1.
TEST(SearchModeTest, RandomStepsAreUnchangedByAnIdleLocalState) {
  // The random mode ignores LocalBest and adopts by BestLength alone.
  VectorList points(kSquare);
  VectorList candidates;
  SearchState state;
  state.BestLength = 10000;
  state.LocalBest = 1;
  FakeSearchHost host;
  host.QueueOrder({2, 0, 3, 1});
  SearchStep(points, candidates, state, host);
  EXPECT_EQ(state.BestLength, 48);
  EXPECT_EQ(points.items(), (Texts{"X10Y10 C", "X0Y0 A", "X0Y10 D", "X10Y0 B"}));
  EXPECT_EQ(state.LocalBest, 1);
}

// The shown square tour is 40 long. Switching into the local mode lowers LocalBest to that length
// when it is above it, and keeps a 0, which means no edit yet. Other switches leave LocalBest
// alone.
TEST(SearchModeTest, SwitchingModes) {
  VectorList points(kSquare);  // a tour of 40
  const struct {
    const char* name;
    SearchMode from, to;
    double local_best, expected;
  } cases[] = {
      {"to local, best above the shown tour", SearchMode::kRandomOrders, SearchMode::kLocalSearch,
       55, 40},
      {"to local, best below the shown tour", SearchMode::kRandomOrders, SearchMode::kLocalSearch,
       30, 30},
      {"to local before any edit", SearchMode::kRandomOrders, SearchMode::kLocalSearch, 0, 0},
      {"to random", SearchMode::kLocalSearch, SearchMode::kRandomOrders, 55, 55},
      {"to the same mode", SearchMode::kLocalSearch, SearchMode::kLocalSearch, 55, 55},
  };
  for (const auto& c : cases) {
    SearchState state;
    state.Mode = c.from;
    state.LocalBest = c.local_best;
    // The descent is put mid-search so the test can see whether the switch resets it.
    state.Descent.phase = LocalDescent::Phase::kSearch;
    SetSearchMode(state, c.to, points);
    EXPECT_EQ(state.Mode, c.to) << c.name;
    EXPECT_DOUBLE_EQ(state.LocalBest, c.expected) << c.name;
    EXPECT_EQ(state.Descent.phase == LocalDescent::Phase::kSearch, c.from == c.to)
        << c.name << ": a switch drops the search under way";
  }
}

}  // namespace
}  // namespace ravlen
