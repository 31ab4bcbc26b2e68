// The local search on longer lists: kicks after the first descent, the curve's first
// tour, the bounded steps, and changes of the list while a descent or a kick is under
// way.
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

// n labels at distinct random positions of a 2,000 x 2,000 map, in random order.
Texts RandomLabels(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<int, int>> used;
  Texts labels;
  while (static_cast<int>(labels.size()) < n) {
    const int x = static_cast<int>(rng() % 2000), y = static_cast<int>(rng() % 2000);
    if (std::find(used.begin(), used.end(), std::pair{x, y}) != used.end() && n < 5000) continue;
    used.push_back({x, y});
    labels.push_back(Declarations::MakeLabel(x, y, "P" + std::to_string(labels.size())));
  }
  return labels;
}

Texts Sorted(Texts texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A local search just after a mouse edit on `labels`.
struct LocalRun {
  explicit LocalRun(const Texts& labels, unsigned seed = 1) : points(labels) {
    state.Mode = SearchMode::kLocalSearch;
    NoteMouseEdit(state, points);
    QueueSeeded(host, 1000, seed);
  }
  // One step; checks what every step must leave: every label once, and the best so
  // far the length of the listed tour; an adoption in its form and shorter.
  void Step(const std::string& what) {
    const Texts before = points.items();
    const double best = state.LocalBest;
    const std::string caption = host.caption();
    SearchStep(points, candidates, state, host);
    ASSERT_EQ(Sorted(points.items()), Sorted(before)) << what << ": a label lost or doubled";
    if (host.caption() != caption) {
      ++adoptions;
      ExpectAdoptedForm(before, points, candidates, what);
      EXPECT_LT(state.LocalBest, best) << what;
    } else {
      ASSERT_EQ(points.items(), before) << what << ": reordered without adoption";
    }
    EXPECT_NEAR(state.LocalBest, ClosedTourLength(points), 1e-9 * state.LocalBest) << what;
  }

  VectorList points;
  VectorList candidates;
  SearchState state;
  FakeSearchHost host;
  int adoptions = 0;
};

TEST(IteratedSearchTest, KicksGoOnShorteningTheTourAndNoStepLosesALabel) {
  LocalRun run(RandomLabels(300, 5));
  const double listed = run.state.LocalBest;
  double after_first_descent = 0;
  for (int step = 1; step <= 300; ++step) {
    run.Step("step " + std::to_string(step));
    if (after_first_descent == 0 && run.state.Descent.kicks > 0)
      after_first_descent = run.state.LocalBest;
  }
  EXPECT_GT(run.state.Descent.kicks, 1000);
  EXPECT_GT(run.state.Descent.kicks_kept, 5);
  EXPECT_LT(run.state.LocalBest, after_first_descent) << "kicks found shorter tours";
  EXPECT_LT(run.state.LocalBest, 0.2 * listed);
  EXPECT_LE(run.host.RandomsDrawn(), 3) << "long lists draw one seed per search";
}

TEST(IteratedSearchTest, LongListsAdoptACurvesTourWithinTheirFirstSteps) {
  for (const int n : {1000, 32767}) {
    LocalRun run(RandomLabels(n, 7));
    const double listed = run.state.LocalBest;
    int step = 0;
    while (run.adoptions == 0) {
      ASSERT_LT(++step, 100) << n << " points: nothing adopted in the first second";
      run.Step(std::to_string(n) + " points, step " + std::to_string(step));
    }
    EXPECT_LT(run.state.LocalBest, 0.1 * listed) << n << " points";
  }
}

TEST(IteratedSearchTest, EveryStepStaysWithinItsWork) {
  const struct {
    int n;
    long budget;
    int steps;
  } cases[] = {{300, kLocalSearchWorkPerStep, 200},
               {2000, 5000, 400},
               {2000, kLocalSearchWorkPerStep, 100},
               {32767, kLocalSearchWorkPerStep, 60}};
  for (const auto& c : cases) {
    LocalRun run(RandomLabels(c.n, 3));
    run.state.Descent.work_per_step = c.budget;
    const std::int64_t bound = MaxStepWork(c.budget, c.n);
    std::int64_t busiest = 0;
    for (int step = 1; step <= c.steps; ++step) {
      SearchStep(run.points, run.candidates, run.state, run.host);
      busiest = std::max(busiest, run.state.Descent.last_step_work);
      ASSERT_LE(run.state.Descent.last_step_work, bound)
          << c.n << " points, budget " << c.budget << ", step " << step;
    }
    EXPECT_GE(busiest, c.budget) << c.n << " points: steps use their budget";
  }
}

// A point added or removed while the first descent, or a kick's descent, is under way:
// the search starts again on the list as it is then, and adopts only its labels.
TEST(IteratedSearchTest, AChangeInTheMiddleOfADescentOrAKickStartsAgain) {
  enum class When { kDescent, kKick, kAdoption };
  const struct {
    const char* name;
    When when;
    bool add;
  } cases[] = {{"added during the descent", When::kDescent, true},
               {"removed during the descent", When::kDescent, false},
               {"added during a kick", When::kKick, true},
               {"removed during a kick", When::kKick, false},
               {"added while an adoption's texts are written", When::kAdoption, true},
               {"removed while an adoption's texts are written", When::kAdoption, false}};
  for (const auto& c : cases) {
    LocalRun run(RandomLabels(400, 11));
    LocalDescent& local = run.state.Descent;
    local.work_per_step = c.when == When::kKick ? 150 : 3000;
    const auto under_way = [&] {
      if (c.when == When::kAdoption)
        return !local.adopting.empty() && local.adopting_written < local.adopting.size();
      if (local.phase != LocalDescent::Phase::kSearch || local.improver.done()) return false;
      return c.when == When::kKick ? local.improver.kicked() : local.kicks == 0;
    };
    for (int step = 0; !under_way(); ++step) {
      ASSERT_LT(step, 200000) << c.name;
      run.Step(c.name);
    }
    if (c.add) {
      run.points.Append("X1999Y1999 new");
    } else {
      run.points.Remove(7);
    }
    NoteMouseEdit(run.state, run.points);
    local.work_per_step = kLocalSearchWorkPerStep;
    const int adoptions = run.adoptions;
    for (int step = 1; step <= 100; ++step) run.Step(std::string(c.name) + ", after the change");
    EXPECT_GT(run.adoptions, adoptions) << c.name << ": the search went on";
    EXPECT_EQ(run.points.Count(), c.add ? 401 : 399) << c.name;
  }
}

}  // namespace
}  // namespace ravlen
