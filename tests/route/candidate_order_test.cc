/*
 * Tests how a random candidate order is drawn and how its closed tour is measured. DrawCandidate
 * is compared draw for draw against a reference that takes floor(r * n) and draws again on a
 * repeat. Out-of-range values are clamped, and a stuck generator must still end with a full order.
 * MeasureCandidate sums a closed tour over the readable points and truncates the sum, reporting
 * zero-length legs and too few points.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_search_host.h"
#include "route/candidate_order.h"

namespace ravlen {
namespace {

using testing::FakeSearchHost;
using Texts = std::vector<std::string>;

// A host whose Random() is a seeded generator.
class SeededHost : public FakeSearchHost {
 public:
  explicit SeededHost(std::uint64_t seed) : engine_(seed) {}
  double Random() override {
    ++draws_;
    // Keeps the top 53 bits of the 64-bit draw and scales them by 2^-53, which gives a double in
    // [0, 1).
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
  }
  int draws() const { return draws_; }

 private:
  std::mt19937_64 engine_;
  int draws_ = 0;
};

// The candidate drawn exactly as described: k = floor(r * n), drawn again while the
// decimal text of k is already an entry of the candidate order.
Texts ReferenceDraw(int n, SearchHost& host) {
  // A plain linear scan over the entries, so both the order and the number of Random calls can be
  // checked against it.
  Texts entries;
  for (int i = 0; i < n; ++i) {
    for (;;) {
      const std::string k = std::to_string(static_cast<int>(host.Random() * n));
      bool present = false;
      for (const std::string& entry : entries) present = present || entry == k;
      if (present) continue;
      entries.push_back(k);
      break;
    }
  }
  return entries;
}

// The candidate list starts with "stale", so DrawCandidate must replace the list rather than
// append to it; order must hold the same positions as integers.
TEST(DrawCandidateTest, SameDrawsSameOrderAsScanningTheEntries) {
  for (int n : {1, 2, 4, 7, 50, 300}) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      SeededHost reference_host(seed), host(seed);
      const Texts expected = ReferenceDraw(n, reference_host);
      VectorList candidates({"stale"});
      std::vector<int> order;
      ASSERT_TRUE(DrawCandidate(n, host, candidates, &order));
      ASSERT_EQ(candidates.items(), expected) << "n " << n << " seed " << seed;
      ASSERT_EQ(host.draws(), reference_host.draws()) << "n " << n << " seed " << seed;
      for (int i = 0; i < n; ++i) ASSERT_EQ(std::to_string(order[i]), expected[i]);
    }
  }
}

TEST(DrawCandidateTest, ValuesOutsideTheRangeGiveTheNearestPosition) {
  FakeSearchHost host;
  // With n = 3, each value below is traced to its position or to a redraw.
  host.QueueRandom({1.0, -0.5, std::numeric_limits<double>::quiet_NaN(), 7.0, 0.5});
  VectorList candidates;
  std::vector<int> order;
  ASSERT_TRUE(DrawCandidate(3, host, candidates, &order));
  // 1.0 -> 2, -0.5 -> 0, NaN -> 0 (taken), 7.0 -> 2 (taken), 0.5 -> 1.
  EXPECT_EQ(candidates.items(), (Texts{"2", "0", "1"}));
}

// Every draw gives 0.5, so position 2 is taken first and then never again. DrawCandidate must stop
// redrawing, fill the rest in rising order and return false, well within 100000 draws.
TEST(DrawCandidateTest, AStuckGeneratorEndsTheDrawWithAFullOrder) {
  struct StuckHost : FakeSearchHost {
    double Random() override {
      ++draws;
      return 0.5;
    }
    long draws = 0;
  } host;
  VectorList candidates;
  std::vector<int> order;
  EXPECT_FALSE(DrawCandidate(4, host, candidates, &order));
  EXPECT_EQ(candidates.items(), (Texts{"2", "0", "1", "3"}));
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1, 3}));
  EXPECT_LT(host.draws, 100000);
}

StepPoints Points(const Texts& labels) { return ReadStepPoints(VectorList(labels)); }

// On the 10 by 10 square, the perimeter in either direction is 40. Crossing both diagonals gives
// 14.14 + 10 + 14.14 + 10 = 48.28, which is kept as 48.
TEST(MeasureCandidateTest, ClosedTourTruncated) {
  const StepPoints square = Points({"X0Y0", "X10Y0", "X10Y10", "X0Y10"});
  const struct {
    std::vector<int> order;
    TourResult result;
    std::int64_t length;
  } cases[] = {
      {{0, 1, 2, 3}, TourResult::kMeasured, 40},
      {{0, 2, 1, 3}, TourResult::kMeasured, 48},  // 48.28
      {{3, 2, 1, 0}, TourResult::kMeasured, 40},
  };
  for (const auto& c : cases) {
    const TourLength tour = MeasureCandidate(c.order, square);
    EXPECT_EQ(tour.result, c.result) << ::testing::PrintToString(c.order);
    EXPECT_EQ(tour.length, c.length) << ::testing::PrintToString(c.order);
  }
  // The sum is truncated, not rounded: 1 + 1.414 + 1 + 1.414 = 4.83.
  const StepPoints unit = Points({"X0Y0", "X1Y0", "X1Y1", "X0Y1"});
  EXPECT_EQ(MeasureCandidate({0, 2, 1, 3}, unit).length, 4);
}

TEST(MeasureCandidateTest, ZeroLegsAndUnreadableLabels) {
  // "X12" has no Y and is unreadable; positions 0 and 1 share a point.
  const StepPoints points = Points({"X0Y0", "X0Y0", "X12", "X5Y5", "X9Y0"});
  EXPECT_EQ(MeasureCandidate({0, 1, 3, 4}, points).result, TourResult::kZeroLeg);
  // Here the zero leg is the closing one, from 0 back to 1, so the tour's return leg is measured
  // too.
  EXPECT_EQ(MeasureCandidate({1, 3, 4, 0}, points).result, TourResult::kZeroLeg);
  // The unreadable label 2 stands between 0 and 1: they are joined directly.
  EXPECT_EQ(MeasureCandidate({3, 0, 2, 1, 4}, points).result, TourResult::kZeroLeg);
  // Readable 0, 3, 1, 4: 9 + 7.07 + 7.07 + 9 = 32.14.
  const TourLength tour = MeasureCandidate({0, 2, 3, 1, 4}, points);
  EXPECT_EQ(tour.result, TourResult::kMeasured);
  EXPECT_EQ(tour.length, 32);
  // With fewer than two readable points there is no tour.
  EXPECT_EQ(MeasureCandidate({0, 1, 2}, Points({"X1", "X2", "X3Y3"})).result, TourResult::kNoTour);
  EXPECT_EQ(MeasureCandidate({0, 1, 2}, Points({"X1", "X2", "X3"})).result, TourResult::kNoTour);
}

}  // namespace
}  // namespace ravlen
