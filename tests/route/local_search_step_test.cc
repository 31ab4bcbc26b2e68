// The search's "Local search" mode: SearchStep with SearchMode::kLocalSearch, the mouse
// edit rule and the switch between the modes.
#include <algorithm>
#include <cmath>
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
using testing::QueueSeeded;
using Texts = std::vector<std::string>;

const std::string kGainCaption = std::string(kCaption) + kImprovementCaption;
const Texts kSquare = {"X0Y0 A", "X10Y0 B", "X10Y10 C", "X0Y10 D"};
const double kDiagonal = std::sqrt(200.0);

SearchState LocalState(double local_best) {
  SearchState state;
  state.Mode = SearchMode::kLocalSearch;
  state.LocalBest = local_best;
  return state;
}

// Runs steps until one adopts (the caption changes) or `limit` steps have run.
int StepUntilAdopted(VectorList& points, VectorList& candidates, SearchState& state,
                     FakeSearchHost& host, int limit) {
  const std::string caption = host.caption();
  for (int step = 1; step <= limit; ++step) {
    SearchStep(points, candidates, state, host);
    if (host.caption() != caption) return step;
  }
  return 0;
}

TEST(LocalSearchStepTest, ImprovesTheDrawnCandidateAndAdoptsIt) {
  VectorList points(kSquare);
  points.Select(2);
  VectorList candidates;
  SearchState state = LocalState(10000.5);
  FakeSearchHost host;
  host.QueueOrder({2, 0, 3, 1});  // crossing order: 20 + 2 * 14.14
  SearchStep(points, candidates, state, host);

  EXPECT_EQ(host.RandomsDrawn(), 4) << "the candidate is drawn as in the random mode";
  EXPECT_EQ(host.events(), (Texts{"timer off", "caption", "draw", "timer on"}));
  EXPECT_EQ(host.caption(), kGainCaption + "9960") << "10000.5 - 40, rounded";
  EXPECT_DOUBLE_EQ(state.LocalBest, 40.0);
  EXPECT_EQ(state.BestLength, 40);
  EXPECT_DOUBLE_EQ(ClosedTourLength(points), 40.0) << "the improved tour does not cross";
  EXPECT_EQ(points.Selected(), -1);
  ExpectAdoptedForm(kSquare, points, candidates, "square");
}

TEST(LocalSearchStepTest, NothingIsAdoptedBeforeTheFirstMouseEdit) {
  VectorList points(kSquare);
  VectorList candidates({"7 | old"});
  SearchState state = LocalState(0);
  FakeSearchHost host;
  host.QueueOrder({2, 0, 3, 1});
  SearchStep(points, candidates, state, host);
  EXPECT_EQ(host.events(), (Texts{"timer off", "timer on"}));
  EXPECT_EQ(points.items(), kSquare);
  EXPECT_EQ(state.LocalBest, 0);
  // The candidate order holds the improved order in plain entries.
  ASSERT_EQ(candidates.Count(), 4);
  std::vector<int> order;
  for (const std::string& entry : candidates.items()) order.push_back(std::stoi(entry));
  VectorList reordered;
  for (int k : order) reordered.Append(kSquare[k]);
  EXPECT_DOUBLE_EQ(ClosedTourLength(reordered), 40.0)
      << ::testing::PrintToString(candidates.items());
}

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

TEST(LocalSearchStepTest, ListsWithoutATourAdoptNothing) {
  const struct {
    const char* name;
    Texts labels;
  } cases[] = {
      {"no label readable", {"X1 a", "X2 b", "Y3X3 c", "X99999Y0 d"}},
      {"one label readable", {"X1 a", "X5Y5 b", "Y3X3 c", "X99999Y0 d"}},
  };
  for (const auto& c : cases) {
    VectorList points(c.labels);
    VectorList candidates;
    SearchState state = LocalState(1000);
    FakeSearchHost host;
    host.QueueOrder({3, 1, 0, 2});
    SearchStep(points, candidates, state, host);
    EXPECT_EQ(host.events(), (Texts{"timer off", "timer on"})) << c.name;
    EXPECT_EQ(points.items(), c.labels) << c.name;
    EXPECT_EQ(candidates.items(), (Texts{"3", "1", "0", "2"})) << c.name;
    EXPECT_EQ(state.Descent.phase, LocalDescent::Phase::kStart)
        << c.name << ": the next step draws anew";
  }
}

// 50 points of a 10 x 5 grid, 200 pixels apart across and 450 down, listed in a
// scattered order: the shortest tour is far above 10000 and the listed one above the
// 16-bit limit.
Texts WideGrid() {
  Texts labels;
  for (int i = 0; i < 50; ++i) {
    const int cell = i * 17 % 50;
    labels.push_back(Declarations::MakeLabel(50 + cell % 10 * 200, 50 + cell / 10 * 450,
                                             "P" + std::to_string(cell)));
  }
  return labels;
}

TEST(LocalSearchStepTest, AdoptsToursBeyondTheRandomModesLimits) {
  const Texts grid = WideGrid();
  VectorList points(grid);
  VectorList candidates;
  SearchState state = LocalState(0);
  NoteMouseEdit(state, points);
  ASSERT_GT(state.LocalBest, 32767.0);
  const double listed = state.LocalBest;
  FakeSearchHost host;
  QueueSeeded(host, 200000, 7);

  ASSERT_EQ(StepUntilAdopted(points, candidates, state, host, 5), 1)
      << "a descent at 50 points ends within one step";
  ExpectAdoptedForm(grid, points, candidates, "grid");
  EXPECT_DOUBLE_EQ(state.LocalBest, ClosedTourLength(points));
  EXPECT_GT(state.LocalBest, 10000.0);
  EXPECT_LT(state.LocalBest, 0.5 * listed);
  EXPECT_EQ(state.BestLength, static_cast<std::int16_t>(std::trunc(state.LocalBest)));
  EXPECT_EQ(host.caption(),
            kGainCaption + std::to_string(std::lround(listed - state.LocalBest)));

  // Later steps adopt only shorter tours; the best never grows.
  for (int step = 0; step < 30; ++step) {
    const double before = state.LocalBest;
    const Texts labels = points.items();
    SearchStep(points, candidates, state, host);
    if (points.items() != labels) {
      EXPECT_LT(state.LocalBest, before);
      ExpectAdoptedForm(labels, points, candidates, "step " + std::to_string(step));
    }
    EXPECT_DOUBLE_EQ(state.LocalBest, ClosedTourLength(points));
  }
}

TEST(LocalSearchStepTest, ADescentSpreadOverStepsTouchesNothingUntilItEnds) {
  VectorList points(WideGrid());
  VectorList candidates;
  SearchState state = LocalState(0);
  NoteMouseEdit(state, points);
  state.Descent.work_per_step = 200;
  FakeSearchHost host;
  QueueSeeded(host, 5000, 3);

  // The list is read in slices of the budget before the candidate is drawn.
  int steps = 0;
  while (host.RandomsDrawn() == 0) {
    ASSERT_LT(++steps, 100) << "the list was never read";
    SearchStep(points, candidates, state, host);
    ASSERT_EQ(host.events(), (Texts{"timer off", "timer on"}));
    host.ClearEvents();
  }
  EXPECT_GT(steps, 5) << "reading 50 labels takes several steps of 200 units";
  const int drawn = host.RandomsDrawn();
  ASSERT_GE(drawn, 50);
  const Texts plain = candidates.items();
  host.ClearEvents();
  while (host.events().empty() || host.events() == Texts{"timer off", "timer on"}) {
    ASSERT_LT(++steps, 10000) << "the descent never ended";
    host.ClearEvents();
    SearchStep(points, candidates, state, host);
    if (host.events() == Texts{"timer off", "timer on"}) {
      ASSERT_EQ(host.RandomsDrawn(), drawn) << "step " << steps << " drew a new candidate";
      // The drawn entries stay until the descent ends, which writes its order in plain
      // entries as well.
      if (!state.Descent.first_descent) continue;
      ASSERT_EQ(candidates.items(), plain) << "step " << steps;
      ASSERT_EQ(points.items(), WideGrid()) << "step " << steps;
    }
  }
  EXPECT_GT(steps, 20) << "200 units a step spread the descent";
  EXPECT_EQ(host.events(), (Texts{"timer off", "caption", "draw", "timer on"}));
  ExpectAdoptedForm(WideGrid(), points, candidates, "spread descent");
}

TEST(LocalSearchStepTest, AChangedPointListRestartsTheDescent) {
  const struct {
    const char* name;
    void (*change)(VectorList&);
  } cases[] = {
      {"point moved", [](VectorList& l) { l.Replace(3, "X1234Y99 moved"); }},
      {"point renamed", [](VectorList& l) { l.Replace(3, l.At(3) + "x"); }},
      {"point added", [](VectorList& l) { l.Append("X1999Y1999 new"); }},
      {"point removed", [](VectorList& l) { l.Remove(0); }},
      {"list reordered",
       [](VectorList& l) {
         const std::string first = l.At(0);
         l.Replace(0, l.At(1));
         l.Replace(1, first);
       }},
  };
  for (const auto& c : cases) {
    VectorList points(WideGrid());
    VectorList candidates;
    SearchState state = LocalState(0);
    NoteMouseEdit(state, points);
    state.Descent.work_per_step = 200;
    FakeSearchHost host;
    QueueSeeded(host, 20000, 11);
    for (int step = 0; host.RandomsDrawn() == 0; ++step) {
      ASSERT_LT(step, 100) << c.name;
      SearchStep(points, candidates, state, host);
    }
    ASSERT_EQ(state.Descent.phase, LocalDescent::Phase::kSearch) << c.name;
    ASSERT_FALSE(state.Descent.improver.done()) << c.name << ": the descent is under way";
    c.change(points);
    NoteMouseEdit(state, points);
    const Texts changed = points.items();
    const int drawn = host.RandomsDrawn();
    for (int step = 0; host.RandomsDrawn() == drawn; ++step) {
      ASSERT_LT(step, 100) << c.name << ": no new candidate was drawn";
      SearchStep(points, candidates, state, host);
      ASSERT_EQ(points.items(), changed) << c.name << ": nothing adopted meanwhile";
    }
    EXPECT_EQ(candidates.Count(), points.Count()) << c.name;
    state.Descent.work_per_step = 100000000;
    ASSERT_EQ(StepUntilAdopted(points, candidates, state, host, 1), 1) << c.name;
    ExpectAdoptedForm(changed, points, candidates, c.name);
  }
}

TEST(LocalSearchStepTest, PointsAtOnePositionDoNotBlockTheSearch) {
  // Four of six points at one position: every order has a leg of length 0.
  const Texts points_texts = {"X0Y0 A", "X10Y0 E", "X0Y0 B", "X10Y10 F", "X0Y0 C", "X0Y0 D"};
  VectorList points(points_texts);
  VectorList candidates;
  SearchState state = LocalState(0);
  NoteMouseEdit(state, points);
  EXPECT_DOUBLE_EQ(state.LocalBest, 20 + 2 * kDiagonal);
  FakeSearchHost host;
  QueueSeeded(host, 1000, 5);
  ASSERT_EQ(StepUntilAdopted(points, candidates, state, host, 20), 1);
  EXPECT_DOUBLE_EQ(state.LocalBest, 20 + kDiagonal);
  ExpectAdoptedForm(points_texts, points, candidates, "points at one position");
}

TEST(LocalSearchStepTest, UnreadableLabelsKeepTheirDrawnPlaces) {
  // "X7 half" has no y, "X99999Y1 far" an x beyond 16 bits: neither can be read.
  const Texts labels = {"X0Y0 A", "X99999Y1 far", "X10Y10 C", "X10Y0 B", "X7 half", "X0Y10 D"};
  VectorList points(labels);
  VectorList candidates;
  SearchState state = LocalState(1000);
  FakeSearchHost host;
  host.QueueOrder({1, 0, 2, 4, 3, 5});  // A, C, B, D: a crossing tour
  SearchStep(points, candidates, state, host);
  ExpectAdoptedForm(labels, points, candidates, "unreadable labels");
  EXPECT_EQ(candidates.At(0), "1 | X99999Y1 far");
  EXPECT_EQ(candidates.At(3), "4 | X7 half");
  EXPECT_DOUBLE_EQ(state.LocalBest, 40.0) << "unreadable labels add no leg";
}

TEST(LocalSearchStepTest, TheSameTourFoundAgainIsNotAdoptedAgain) {
  VectorList points(WideGrid());
  VectorList candidates;
  SearchState state = LocalState(0);
  NoteMouseEdit(state, points);
  FakeSearchHost host;
  QueueSeeded(host, 300000, 9);
  int adoptions = 0;
  for (int step = 0; step < 200; ++step) {
    const double before = state.LocalBest;
    host.ClearEvents();
    SearchStep(points, candidates, state, host);
    if (host.events().size() > 2) {
      ++adoptions;
      EXPECT_LT(state.LocalBest, before * (1 - 1e-9)) << "step " << step;
    }
  }
  EXPECT_GE(adoptions, 1);
  EXPECT_LT(adoptions, 20) << "adoptions stop once no descent finds a shorter tour";
}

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
    SearchState state = LocalState(5);
    state.BestLength = 7;
    NoteMouseEdit(state, VectorList(c.labels));
    EXPECT_EQ(state.BestLength, 10000) << c.name;
    EXPECT_DOUBLE_EQ(state.LocalBest, c.local_best) << c.name;
  }
}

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
