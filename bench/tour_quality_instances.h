// Instances and helpers of the tour-quality benchmark: the public instances with their
// shortest known tours, seeded random instances (with their exact optimum when small),
// the generator of the search's random numbers and exact tour lengths.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "route/local_search.h"

namespace ravlen::bench {

struct Instance {
  std::string name;
  std::vector<TourPoint> points;
  double optimum = 0;  // length of the shortest known tour; 0 when unknown
};

// Uniform r with 0 <= r < 1 from a seeded generator.
class UnitRandom {
 public:
  explicit UnitRandom(std::uint64_t seed) : engine_(seed) {}
  double operator()() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

 private:
  std::mt19937_64 engine_;
};

// 0, 1, ..., n - 1.
std::vector<int> Identity(std::size_t n);

// Closed tour through points[order[0]], points[order[1]], ... (unrounded).
double TourLength(const std::vector<TourPoint>& points, const std::vector<int>& order);

// Length of the shortest closed tour, by Held-Karp dynamic programming (n <= 20).
double HeldKarp(const std::vector<TourPoint>& points);

// The instances "<name>.txt" (one "x y" a line) listed in the README.md of the folder,
// with the last column of its table as the optimum. Missing files are left out.
std::vector<Instance> LoadPublicInstances(const std::string& folder);

// The points of a file of "x y" lines (other lines are left out).
std::vector<TourPoint> ReadPoints(const std::string& path);

// n whole-number points in Gaussian clusters of different sizes and spreads on a
// width x height map (clusters of 1% to 20% of the points, spreads of 0.5% to 6% of
// the map; points may coincide).
std::vector<TourPoint> ClusteredPoints(int n, int width, int height, std::uint64_t seed);

// `points` with copies of randomly chosen points added until `share` of the result
// are copies, in random order.
std::vector<TourPoint> WithDuplicates(const std::vector<TourPoint>& points, double share,
                                      std::uint64_t seed);

// n distinct whole-number points on a width x height map; with_optimum runs Held-Karp.
Instance RandomInstance(const std::string& name, int n, int width, int height,
                        std::uint64_t seed, bool with_optimum);

}  // namespace ravlen::bench
