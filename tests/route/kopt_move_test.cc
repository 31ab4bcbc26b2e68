// Sequential k-opt moves: whether the edges left make one tour, and the flips that make
// it, against the edge sets themselves.
#include "route/kopt_move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "route/two_level_tour.h"

namespace ravlen {
namespace {

using Edge = std::pair<int, int>;

Edge Sorted(int a, int b) { return a < b ? Edge{a, b} : Edge{b, a}; }

template <class Tour>
std::multiset<Edge> Edges(const Tour& tour) {
  std::multiset<Edge> edges;
  for (int c = 0; c < tour.size(); ++c) edges.insert(Sorted(c, tour.Next(c)));
  return edges;
}

// The tour's edges with the move's removed and added: one cycle through all n cities,
// or nothing when they are not.
std::multiset<Edge> EdgesAfter(std::multiset<Edge> edges, const std::vector<int>& t, int n) {
  const int k = static_cast<int>(t.size()) / 2;
  for (int i = 0; i < k; ++i) edges.erase(edges.find(Sorted(t[2 * i], t[2 * i + 1])));
  for (int i = 0; i < k; ++i) edges.insert(Sorted(t[2 * i + 1], t[(2 * i + 2) % (2 * k)]));
  std::vector<std::vector<int>> next(n);
  for (const auto& [a, b] : edges) {
    if (a == b) return {};
    next[a].push_back(b), next[b].push_back(a);
  }
  for (const auto& around : next)
    if (around.size() != 2) return {};
  int length = 0;
  for (int prev = -1, c = 0; length == 0 || c != 0; ++length) {
    const int to = next[c][0] != prev ? next[c][0] : next[c][1];
    prev = c, c = to;
    if (length > n) return {};
  }
  return length == n ? edges : std::multiset<Edge>{};
}

// A random sequential move of k edges: each removed edge a tour edge at a random city,
// no edge removed twice; the added edges whatever that makes them.
template <class Tour>
std::vector<int> RandomMove(const Tour& tour, int k, std::mt19937& random) {
  const int n = tour.size();
  for (;;) {
    std::vector<int> t;
    std::set<Edge> removed;
    for (int e = 0; e < k; ++e) {
      const int a = static_cast<int>(random() % n);
      const int b = random() % 2 ? tour.Next(a) : tour.Prev(a);
      if (!removed.insert(Sorted(a, b)).second) break;
      t.push_back(a), t.push_back(b);
    }
    if (static_cast<int>(t.size()) == 2 * k) return t;
  }
}

template <class Tour>
void CheckMoves(int n, Tour tour, const std::vector<int>& order) {
  std::mt19937 random(n);
  int one_tour = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const int k = 2 + trial % (kopt::kMaxK - 1);
    if constexpr (std::is_same_v<Tour, TwoLevelTour>) {
      tour.Reset(order, 3);  // segments of about three cities: runs cross segment ends
    } else {
      tour.Reset(order);
    }
    const std::vector<int> t = RandomMove(tour, k, random);
    const std::multiset<Edge> expected = EdgesAfter(Edges(tour), t, n);
    kopt::Plan plan;
    const bool made = kopt::MakePlan(tour, t.data(), k, &plan);
    ASSERT_EQ(made, !expected.empty()) << "n " << n << " trial " << trial;
    if (!made) continue;
    ++one_tour;
    kopt::Make(tour, plan, [&](int a, int b) { tour.Flip(a, b); });
    ASSERT_EQ(Edges(tour), expected) << "n " << n << " trial " << trial;
  }
  // Enough of the moves leave one tour for the flips to be tried on every kind.
  EXPECT_GT(one_tour, 400) << n;
}

TEST(KOptMoveTest, TellsOneTourAndMakesItOnBothTours) {
  for (int n : {5, 6, 8, 12, 40}) {
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(n + 1));
    CheckMoves(n, ArrayTour(), order);
    CheckMoves(n, TwoLevelTour(), order);
  }
}

}  // namespace
}  // namespace ravlen
