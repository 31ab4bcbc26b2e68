// Maps and checks shared by the tests of the local search's tours.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <random>
#include <vector>

#include "route/local_search.h"

namespace ravlen {

// n distinct points with whole coordinates drawn uniformly from [0, side)^2.
inline std::vector<TourPoint> Uniform(int n, unsigned seed, int side = 2000) {
  std::mt19937 rng(seed);
  std::vector<TourPoint> points;
  std::vector<char> taken(static_cast<std::size_t>(side) * side, 0);
  while (static_cast<int>(points.size()) < n) {
    const auto x = static_cast<int>(rng() % side);
    const auto y = static_cast<int>(rng() % side);
    if (taken[static_cast<std::size_t>(y) * side + x]++) continue;
    points.push_back({static_cast<double>(x), static_cast<double>(y)});
  }
  return points;
}

// The length of the closed tour through `points` in `order`.
inline double Length(const std::vector<TourPoint>& points, const std::vector<int>& order) {
  double total = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TourPoint& a = points[order[i]];
    const TourPoint& b = points[order[(i + 1) % order.size()]];
    total += std::hypot(a.x - b.x, a.y - b.y);
  }
  return total;
}

inline bool IsPermutation(std::vector<int> order, std::size_t n) {
  std::sort(order.begin(), order.end());
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  return order == all;
}

}  // namespace ravlen
