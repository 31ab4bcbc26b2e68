// The local search's worker thread as the steps drive it: every kind of edit during
// the search stops the work on the old points and restarts it on the new ones, no
// tour of old points is ever adopted, and the worker ends with its owner. The worker
// runs free here (no lockstep), so the steps meet it wherever it is; the checks hold
// for every interleaving.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adoption_checks.h"
#include "fake_search_host.h"
#include "route/curve_order.h"
#include "route/greedy_order.h"
#include "route/labels.h"
#include "route/or_opt.h"
#include "route/search_worker.h"
#include "route/tour_engine.h"
#include "route/tour_search.h"
#include "tour_checks.h"

namespace ravlen {
namespace {

using testing::ExpectAdoptedForm;
using testing::FakeSearchHost;
using Texts = std::vector<std::string>;

Texts RandomLabels(int n, unsigned seed, const std::string& prefix = "P") {
  std::mt19937 rng(seed);
  Texts labels;
  for (int i = 0; i < n; ++i)
    labels.push_back(Declarations::MakeLabel(rng() % 2000, rng() % 2000, prefix + std::to_string(i)));
  return labels;
}

Texts Sorted(Texts texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Steps until `done`, at most `limit` steps; every adoption must be a permutation of
// the list as it stood before the step, in the adopted form, of the length adopted.
template <typename Done>
// Steps until done() or, on a machine too busy to let the worker run, a minute has
// passed (the caller's assertions then fail).
void StepChecked(VectorList& points, VectorList& candidates, SearchState& state,
                 FakeSearchHost& host, const std::string& what, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    const Texts before = points.items();
    const std::string caption = host.caption();
    SearchStep(points, candidates, state, host);
    if (host.caption() == caption) continue;
    ExpectAdoptedForm(before, points, candidates, what);
    ASSERT_NEAR(ClosedTourLength(points), state.LocalBest, 1e-6 * state.LocalBest) << what;
  }
}

TEST(SearchWorkerTest, EveryEditStopsTheOldSearchAndRestartsOnTheNewPoints) {
  const struct {
    const char* name;
    bool mouse;  // a mouse edit (NoteMouseEdit) rather than a remote command
    std::function<void(VectorList&)> edit;
  } cases[] = {
      {"mouse add", true, [](VectorList& l) { l.Append("X5Y5 NEW"); }},
      {"mouse delete", true, [](VectorList& l) { l.Remove(3); }},
      {"remote ADD", false, [](VectorList& l) { l.Append("X1999Y1 ADDED"); }},
      {"remote REMOVE", false, [](VectorList& l) { l.Remove(0); }},
      {"LOAD", false,
       [](VectorList& l) {
         l.Clear();
         for (const std::string& label : RandomLabels(700, 99, "L")) l.Append(label);
       }},
      {"LOAD of fewer than four", false,
       [](VectorList& l) {
         l.Clear();
         for (const std::string& label : RandomLabels(3, 98, "S")) l.Append(label);
       }},
  };
  for (const auto& c : cases) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      VectorList points(RandomLabels(1500, 7 + repeat));
      VectorList candidates;
      SearchState state;
      state.Mode = SearchMode::kLocalSearch;
      NoteMouseEdit(state, points);
      FakeSearchHost host;
      // Until the worker's tours are adopted.
      int adoptions = 0;
      StepChecked(points, candidates, state, host, c.name, [&] {
        adoptions += host.events().size() > 0 && host.caption().size() > 0;
        return state.Descent.worker && state.Descent.worker->work() > 200000 && !host.caption().empty();
      });
      ASSERT_FALSE(host.caption().empty()) << c.name;
      SearchWorker& worker = *state.Descent.worker;
      c.edit(points);
      if (c.mouse) {
        NoteMouseEdit(state, points);
        // A mouse edit stops the worker at once: nothing is on offer any more.
        std::vector<int> order;
        double length = 0;
        EXPECT_FALSE(worker.Take(&order, &length)) << c.name;
      } else {
        // Another node's edit leaves the best as it is; a shorter tour of the new
        // points must be found first.
        state.LocalBest = ClosedTourLength(points) + 1;
      }
      const Texts edited = Sorted(points.items());
      const double best_after_edit = state.LocalBest;
      host.ClearEvents();
      const std::string caption = host.caption();
      StepChecked(points, candidates, state, host, c.name, [&] {
        return points.Count() < 4 || state.LocalBest < best_after_edit;
      });
      EXPECT_EQ(Sorted(points.items()), edited) << c.name;
      if (points.Count() >= 4) {
        EXPECT_LT(state.LocalBest, best_after_edit) << c.name << ": the new points are searched";
      }
    }
  }
}

TEST(SearchWorkerTest, AnOfferIsTakenOnlyForTheCurrentPoints) {
  SearchWorker worker;
  std::vector<TourPoint> points;
  for (int i = 0; i < 300; ++i) points.push_back({static_cast<double>(i * 7 % 300), static_cast<double>(i * 13 % 290)});
  for (int round = 0; round < 50; ++round) {
    const int n = 100 + round * 4;
    worker.Restart(std::vector<TourPoint>(points.begin(), points.begin() + n), round);
    std::vector<int> order;
    double length = 0;
    // Whatever is on offer now belongs to this generation.
    for (int look = 0; look < 20; ++look) {
      if (!worker.Take(&order, &length)) continue;
      ASSERT_EQ(static_cast<int>(order.size()), n) << round;
      std::vector<int> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
    }
    if (round % 7 == 0) {
      worker.Stop();
      ASSERT_FALSE(worker.Take(&order, &length));
    }
  }
}

TEST(SearchWorkerTest, EndsWithItsOwnerWhateverItIsDoing) {
  // The destructor cancels and joins: searching, held, stopped, or in lockstep.
  for (int kind = 0; kind < 4; ++kind) {
    for (int repeat = 0; repeat < 10; ++repeat) {
      auto worker = std::make_unique<SearchWorker>();
      if (kind == 3) worker->SetLockstep(true);
      std::vector<TourPoint> points;
      for (int i = 0; i < 5000; ++i) points.push_back({static_cast<double>(i * 37 % 2000), static_cast<double>(i * 91 % 1999)});
      worker->Restart(points, repeat);
      if (kind == 1) worker->Hold(true);
      if (kind == 2) worker->Stop();
      if (kind == 3) worker->Advance(10000);
      worker.reset();  // must return
    }
  }
}

TEST(SearchWorkerTest, HeldWorkerDoesNoWork) {
  SearchWorker worker;
  worker.SetLockstep(true);
  std::vector<TourPoint> points;
  for (int i = 0; i < 400; ++i) points.push_back({static_cast<double>(i * 37 % 500), static_cast<double>(i * 91 % 499)});
  worker.Restart(points, 1);
  // More than the worker's start (the candidates and the first tour, which count
  // against its first slice), so that no start work is owed after it.
  worker.Advance(200000);
  const std::int64_t done = worker.work();
  EXPECT_GE(done, 200000);
  worker.Hold(true);
  worker.Advance(100000);  // returns at once: a held worker is not waited for
  EXPECT_EQ(worker.work(), done);
  worker.Hold(false);
  worker.Advance(100000);
  // Each advance lets the worker finish the examination under way, which the next
  // one then owes: the work adds up to the advances that were not held.
  EXPECT_GE(worker.work(), 300000);
  EXPECT_GT(worker.work(), done);
}

TEST(SearchWorkerTest, OffersTheImprovedGreedyTourBeforeTheSearchGoesOn) {
  std::vector<TourPoint> points = Uniform(3000, 31);
  // The first tour as the worker makes it: greedy, then Or-opt.
  TourEngine engine;
  ASSERT_TRUE(engine.Prepare(points));
  std::vector<int> first;
  std::int64_t work = 0;
  ASSERT_TRUE(GreedyOrder(points, engine.candidates(), &first, &work));
  ASSERT_TRUE(OrOptImprove(points, engine.candidates(), &first, &work));
  const double first_length = Length(points, first);
  ASSERT_LT(first_length, 0.9 * Length(points, CurveOrder(points)));

  // In lockstep the worker makes its first tours at once and then does no more than
  // the one unit allowed (an examination of one city).
  const auto offer_after_one_unit = [](const std::vector<TourPoint>& map, double* length,
                                       std::int64_t* work_done) {
    SearchWorker worker;
    worker.SetLockstep(true);
    worker.Restart(map, 1);
    worker.Advance(1);
    std::vector<int> order;
    EXPECT_TRUE(worker.Take(&order, length));
    EXPECT_TRUE(IsPermutation(order, map.size()));
    EXPECT_NEAR(*length, Length(map, order), 1e-9 * *length);
    *work_done = worker.work();
    return order;
  };
  double length = 0;
  std::int64_t fresh_work = 0;
  offer_after_one_unit(points, &length, &fresh_work);
  EXPECT_LE(length, first_length * (1 + 1e-12));

  // A list already in a good order (the offered tour, searched on) goes on from there:
  // neither the greedy tour nor Or-opt is made again.
  SearchWorker searcher;
  searcher.SetLockstep(true);
  searcher.Restart(points, 2);
  searcher.Advance(30'000'000);
  std::vector<int> tour;
  double tour_length = 0;
  ASSERT_TRUE(searcher.Take(&tour, &tour_length));
  ASSERT_LT(tour_length, 0.97 * first_length);
  std::vector<TourPoint> reordered;
  for (int k : tour) reordered.push_back(points[k]);
  std::int64_t worked_work = 0;
  offer_after_one_unit(reordered, &length, &worked_work);
  EXPECT_LE(length, tour_length * (1 + 1e-9));
  EXPECT_LT(worked_work, fresh_work - work / 2);
}

TEST(SearchWorkerTest, BeginsNewTrialsOnceSettledAndKeepsTheBestTourOffered) {
  // 60 points settle within a few million units; a trial that has not shortened its
  // tour for about 60,000 units a point gives way to a new one.
  const std::vector<TourPoint> points = Uniform(60, 41);
  SearchWorker worker;
  worker.SetLockstep(true);
  worker.Restart(points, 1);
  double best = HUGE_VAL;
  for (int advance = 0; advance < 40; ++advance) {
    worker.Advance(2'000'000);
    std::vector<int> order;
    double length = 0;
    if (!worker.Take(&order, &length)) continue;
    ASSERT_TRUE(IsPermutation(order, points.size()));
    ASSERT_NEAR(length, Length(points, order), 1e-9 * length);
    // A new trial's tours are offered only once shorter than the best so far.
    ASSERT_LT(length, best) << "advance " << advance;
    best = length;
  }
  EXPECT_GE(worker.trials(), 4);
}

}  // namespace
}  // namespace ravlen
