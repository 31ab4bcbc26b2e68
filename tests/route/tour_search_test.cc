/*
 * Drives SearchStep, CountIdleTick and PauseSearch against FakeSearchHost, whose queued orders or
 * random numbers decide each candidate order and whose event log records timer, caption, draw and
 * checkbox calls. A step draws one position per point, redraws positions already taken and whole
 * orders that hold a leg of length zero, and measures only the labels it can read. A candidate
 * replaces the list only when its truncated length is strictly below BestLength. Adoption writes
 * the candidates as index and label, cuts each point label at its first X, clears the selection
 * and shows the gain in the caption.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_search_host.h"
#include "route/tour_search.h"

namespace ravlen {
namespace {

using testing::FakeSearchHost;
using Texts = std::vector<std::string>;

// After an adoption the caption is this prefix followed by the old best minus the new one, as in
// 10000 - 48 = 9952 below.
const std::string kGainCaption = std::string(kCaption) + kImprovementCaption;

// A square of side 10 with its corners listed as L0 (0,0), L1 (10,0), L2 (10,10),
// L3 (0,10).
const Texts kSquare = {"X0Y0 A", "X10Y0 B", "X10Y10 C", "X0Y10 D"};

TEST(SearchStepTest, FewerThanFourPointsOnlyCycleTheTimer) {
  for (int n = 0; n < 4; ++n) {
    VectorList points(Texts(kSquare.begin(), kSquare.begin() + n));
    VectorList candidates({"7 | old"});
    // BestLength starts at 10000 and an old entry sits in the candidates, so the checks below show
    // that nothing is drawn, measured or rewritten.
    SearchState state{10000, 2};
    FakeSearchHost host;
    SearchStep(points, candidates, state, host);
    EXPECT_EQ(host.events(), (Texts{"timer off", "timer on"})) << n << " points";
    EXPECT_EQ(host.RandomsDrawn(), 0) << n << " points";
    EXPECT_EQ(points.items(), Texts(kSquare.begin(), kSquare.begin() + n)) << n << " points";
    EXPECT_EQ(candidates.items(), Texts{"7 | old"}) << n << " points";
    EXPECT_EQ(state.BestLength, 10000) << n << " points";
  }
}

TEST(SearchStepTest, AdoptsAShorterTourInCandidateOrder) {
  VectorList points(kSquare);
  points.Select(1);
  VectorList candidates;
  SearchState state{10000, 0};
  FakeSearchHost host;
  // The fake host turns the queued order into four draws, one per position, so the candidate
  // visits the corners as C, A, D, B.
  host.QueueOrder({2, 0, 3, 1});
  SearchStep(points, candidates, state, host);

  // Legs 1->2, 2->0, 0->3, 3->1: 10 + 14.14 + 10 + 14.14 = 48.28, truncated to 48.
  EXPECT_EQ(state.BestLength, 48);
  EXPECT_EQ(host.caption(), kGainCaption + "9952");
  EXPECT_EQ(candidates.items(),
            (Texts{"2 | X10Y10 C", "0 | X0Y0 A", "3 | X0Y10 D", "1 | X10Y0 B"}));
  EXPECT_EQ(points.items(), (Texts{"X10Y10 C", "X0Y0 A", "X0Y10 D", "X10Y0 B"}));
  EXPECT_EQ(points.Selected(), -1);
  // The caption is set before the draw, and the timer stays off around both.
  EXPECT_EQ(host.events(), (Texts{"timer off", "caption", "draw", "timer on"}));
  EXPECT_EQ(host.RandomsDrawn(), 4);
}

TEST(SearchStepTest, AdoptsOnlyStrictlyShorterTours) {
  const struct {
    std::int16_t best;
    bool adopted;
  } cases[] = {{0, false}, {47, false}, {48, false}, {49, true}, {10000, true}};
  for (const auto& c : cases) {
    VectorList points(kSquare);
    VectorList candidates;
    SearchState state{c.best, 0};
    FakeSearchHost host;
    host.QueueOrder({2, 0, 3, 1});
    SearchStep(points, candidates, state, host);
    EXPECT_EQ(state.BestLength, c.adopted ? 48 : c.best) << "best " << c.best;
    if (c.adopted) continue;
    EXPECT_EQ(points.items(), kSquare) << "best " << c.best;
    // A rejected candidate is still left in the candidates as bare indices without labels, and the
    // caption keeps the text the host started with.
    EXPECT_EQ(candidates.items(), (Texts{"2", "0", "3", "1"})) << "best " << c.best;
    EXPECT_EQ(host.caption(), "start") << "best " << c.best;
    EXPECT_EQ(host.events(), (Texts{"timer off", "timer on"})) << "best " << c.best;
  }
}

TEST(SearchStepTest, CaptionShowsTheGainOverTheTruncatedLength) {
  // The tour in list order measures 8765.84.
  VectorList points({"X0Y0 A", "X2618Y354 B", "X2618Y1961 C", "X63Y1961 D"});
  VectorList candidates;
  SearchState state{10000, 0};
  FakeSearchHost host;
  host.QueueOrder({0, 1, 2, 3});
  SearchStep(points, candidates, state, host);
  // 8765.84 truncates to 8765, so the gain is 10000 - 8765 = 1235; rounding would have given 1234.
  EXPECT_EQ(host.caption(), "ZOR Ravlen GUI program v210 -- Last improovement:1235");
  EXPECT_EQ(state.BestLength, 8765);
}

TEST(SearchStepTest, RedrawsAPositionAlreadyTaken) {
  VectorList points(kSquare);
  VectorList candidates;
  // With a best of 0 nothing can be adopted, so only the draws are checked.
  SearchState state{0, 0};
  FakeSearchHost host;
  // k = floor(r * 4): 2, 2 (again), 0, 0 (again), 2 (again), 3, 1.
  host.QueueRandom({0.6, 0.74, 0.0, 0.2499, 0.5, 0.75, 0.25});
  SearchStep(points, candidates, state, host);
  EXPECT_EQ(candidates.items(), (Texts{"2", "0", "3", "1"}));
  EXPECT_EQ(host.RandomsDrawn(), 7);
}

TEST(SearchStepTest, DropsACandidateWithALegOfLengthZero) {
  // P0 and P1 stand at one position.
  const Texts labels = {"X0Y0 P0", "X0Y0 P1", "X10Y0 P2", "X10Y10 P3"};
  const std::vector<std::vector<int>> dropped = {
      {0, 1, 2, 3},  // leg 0 -> 1
      {1, 2, 3, 0},  // the closing leg, from the last entry 0 to the first entry 1
  };
  for (const auto& first : dropped) {
    VectorList points(labels);
    VectorList candidates;
    SearchState state{10000, 0};
    FakeSearchHost host;
    host.QueueOrder(first);
    host.QueueOrder({0, 2, 1, 3});
    SearchStep(points, candidates, state, host);
    // Eight draws: the first queued order is dropped for its zero-length leg, and the second is
    // drawn and adopted.
    EXPECT_EQ(host.RandomsDrawn(), 8);
    EXPECT_EQ(points.items(), (Texts{"X0Y0 P0", "X10Y0 P2", "X0Y0 P1", "X10Y10 P3"}));
    EXPECT_EQ(candidates.items(),
              (Texts{"0 | X0Y0 P0", "2 | X10Y0 P2", "1 | X0Y0 P1", "3 | X10Y10 P3"}));
    EXPECT_EQ(state.BestLength, 48);  // 14.14 + 10 + 10 + 14.14
  }
}

TEST(SearchStepTest, GivesUpWhenEveryOrderHasALegOfLengthZero) {
  // Three of four points at one position: every closed order puts two of them together.
  VectorList points({"X5Y5 A", "X5Y5 B", "X5Y5 C", "X9Y9 D"});
  VectorList candidates;
  SearchState state{10000, 0};
  FakeSearchHost host;
  for (int i = 0; i < 100; ++i) host.QueueOrder({3, 1, 0, 2});
  SearchStep(points, candidates, state, host);
  EXPECT_EQ(host.events(), (Texts{"timer off", "timer on"}));
  EXPECT_GT(host.RandomsDrawn(), 4);  // it did draw again
  EXPECT_LT(host.RandomsDrawn(), 400);
  // Each retry draws a whole new order of four, so the count stays a multiple of four, and the
  // retries end before the 100 queued orders are used up.
  EXPECT_EQ(host.RandomsDrawn() % 4, 0);
  EXPECT_EQ(candidates.items(), (Texts{"3", "1", "0", "2"}));
  EXPECT_EQ(state.BestLength, 10000);
}

TEST(SearchStepTest, AdoptionCutsEachLabelAtItsFirstX) {
  VectorList points({"FOO X0Y0", "X10Y0 B", "10Y10 C", "7 NO LETTERS"});
  VectorList candidates;
  SearchState state{10000, 0};
  FakeSearchHost host;
  host.QueueOrder({3, 2, 1, 0});
  SearchStep(points, candidates, state, host);
  // Text before the first "X" goes; a label without "X" is carried over whole.
  EXPECT_EQ(points.items(), (Texts{"7 NO LETTERS", "10Y10 C", "X10Y0 B", "X0Y0"}));
  // The candidates keep each label uncut, including any text before its first X.
  EXPECT_EQ(candidates.items(),
            (Texts{"3 | 7 NO LETTERS", "2 | 10Y10 C", "1 | X10Y0 B", "0 | FOO X0Y0"}));
}

TEST(SearchStepTest, UnreadableLabelsAddNoLegAndAreKept) {
  // "X12 E" and "Y1X1" cannot be read; the tour runs through the readable square.
  // Adoption still cuts every label at its first "X", so "Y1X1" becomes "X1".
  VectorList points({"X0Y0 A", "X12 E", "X10Y0 B", "X10Y10 C", "Y1X1", "X0Y10 D"});
  VectorList candidates;
  SearchState state{10000, 0};
  FakeSearchHost host;
  host.QueueOrder({1, 0, 2, 4, 3, 5});
  SearchStep(points, candidates, state, host);
  // Skipping E and Y1X1, the legs run A, B, C, D and back to A: four sides of 10, so 40.
  EXPECT_EQ(state.BestLength, 40);
  EXPECT_EQ(points.items(),
            (Texts{"X12 E", "X0Y0 A", "X10Y0 B", "X1", "X10Y10 C", "X0Y10 D"}));
}

TEST(SearchStepTest, NoTourWithoutTwoReadablePoints) {
  // Labels with an "X" and no "Y" cannot be read.
  for (const Texts& labels :
       {Texts{"X1 a", "X2 b", "X3 c", "X4 d"}, Texts{"X1 a", "X1Y1 b", "X3 c", "X4 d"}}) {
    VectorList points(labels);
    VectorList candidates;
    SearchState state{10000, 0};
    FakeSearchHost host;
    host.QueueOrder({3, 2, 1, 0});
    host.QueueOrder({0, 1, 2, 3});
    SearchStep(points, candidates, state, host);
    // With at most one readable point the candidate is dropped without a redraw, so the second
    // queued order is never used.
    EXPECT_EQ(host.RandomsDrawn(), 4) << labels[1];  // one candidate, no redraw
    EXPECT_EQ(points.items(), labels) << labels[1];
    EXPECT_EQ(candidates.items(), (Texts{"3", "2", "1", "0"})) << labels[1];
    EXPECT_EQ(state.BestLength, 10000) << labels[1];
  }
}

TEST(IdleRuleTest, FourthQuietTickSwitchesTheSearchOn) {
  SearchState state;
  FakeSearchHost host;
  for (int tick = 1; tick <= 3; ++tick) {
    CountIdleTick(state, host);
    EXPECT_EQ(state.IdleTicks, tick);
  }
  EXPECT_TRUE(host.events().empty());
  // The fourth call resets the count and emits the checkbox and timer events.
  CountIdleTick(state, host);
  EXPECT_EQ(state.IdleTicks, 0);
  EXPECT_EQ(host.events(), (Texts{"optseq on", "timer on"}));
  // It switches on at every fourth tick, also when the search already runs.
  host.ClearEvents();
  for (int tick = 0; tick < 4; ++tick) CountIdleTick(state, host);
  EXPECT_EQ(host.events(), (Texts{"optseq on", "timer on"}));
  EXPECT_EQ(state.IdleTicks, 0);
}

TEST(IdleRuleTest, MouseMovementPausesAndRestartsTheCount) {
  SearchState state;
  FakeSearchHost host;
  for (int tick = 0; tick < 4; ++tick) CountIdleTick(state, host);
  // Two more ticks leave the count at 2, so the pause below is seen to reset a partial count.
  CountIdleTick(state, host);
  CountIdleTick(state, host);
  host.ClearEvents();
  PauseSearch(state, host);
  EXPECT_EQ(state.IdleTicks, 0);
  EXPECT_FALSE(host.OptSeqChecked());
  EXPECT_FALSE(host.timer());
  EXPECT_EQ(host.events(), (Texts{"optseq off", "timer off"}));
  // Counting restarts from zero: three ticks keep the timer off and the fourth turns it on.
  for (int tick = 0; tick < 3; ++tick) CountIdleTick(state, host);
  EXPECT_FALSE(host.timer());
  CountIdleTick(state, host);
  EXPECT_TRUE(host.timer());
}

TEST(IdleRuleTest, OptSeqClickRunsTheTimerWhileChecked) {
  FakeSearchHost host;
  host.SetOptSeq(true);
  EXPECT_TRUE(host.timer());
  host.SetOptSeq(false);
  EXPECT_FALSE(host.timer());
  EXPECT_EQ(host.events(), (Texts{"optseq on", "timer on", "optseq off", "timer off"}));
}

// Forty random steps over nine points from a seeded generator, against what the random
// orders drew and adopted before the local search learnt its kicks: the same draws,
// the same adopted order, the same entries.
TEST(SearchStepTest, RandomOrdersDrawAndAdoptAsTheyAlwaysHave) {
  // Nine points, two of them at (0,0) and one label with text before its X, so zero legs, redraws
  // and label cutting all take part.
  VectorList points({"X0Y0 A", "X50Y7 B", "X13Y90 C", "X70Y70 D", "X33Y33 E", "X90Y10 F",
                     "FOO X5Y60 G", "X60Y45 H", "X0Y0 I"});
  VectorList candidates;
  SearchState state{10000, 0};
  FakeSearchHost host;
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The 1266 seeded draws are exactly what the forty steps consume.
  std::vector<double> draws(1266);
  for (double& r : draws) r = unit(rng);
  host.QueueRandom(draws);
  for (int step = 0; step < 40; ++step) SearchStep(points, candidates, state, host);
  EXPECT_EQ(host.RandomsLeft(), 0u) << "1266 draws in 40 steps";
  // 493 is the last adopted truncated length, and 9 is the gain of that adoption over the one
  // before it.
  EXPECT_EQ(state.BestLength, 493);
  EXPECT_EQ(host.caption(), kGainCaption + "9");
  EXPECT_EQ(points.items(), (Texts{"X0Y0 I", "X33Y33 E", "X70Y70 D", "X60Y45 H", "X0Y0 A",
                                   "X50Y7 B", "X90Y10 F", "X13Y90 C", "X5Y60 G"}));
  EXPECT_EQ(candidates.items(), (Texts{"4", "1", "0", "7", "2", "8", "5", "3", "6"}));
}

}  // namespace
}  // namespace ravlen
