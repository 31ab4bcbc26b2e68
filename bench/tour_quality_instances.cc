/*
 * Builds and measures the benchmark's maps: it reads "x y" point files, makes clustered maps, maps
 * padded with copies and seeded random maps, and computes closed tour lengths and the exact
 * optimum by Held-Karp. LoadPublicInstances finds files in the table of a folder's README.md
 * through TableCells and loads them with ReadPoints. RandomInstance calls HeldKarp, which falls
 * back to TourLength below four points. Each generator draws from its own engine seeded by its
 * caller.
 */
#include "tour_quality_instances.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <set>
#include <sstream>
#include <cstdio>
#include <utility>

namespace ravlen::bench {
namespace {

double Dist(const TourPoint& a, const TourPoint& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Cells of a markdown table row, blanks trimmed: "| a | b |" gives a, b.
std::vector<std::string> TableCells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream row(line);
  std::string cell;
  std::getline(row, cell, '|');  // text before the first bar
  while (std::getline(row, cell, '|')) {
    const auto first = cell.find_first_not_of(' ');
    const auto last = cell.find_last_not_of(' ');
    // A cell of blanks only has no non-blank character, so it becomes the empty string.
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  // Blanks after the closing bar leave an empty last cell, which is dropped here.
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

}  // namespace

std::vector<TourPoint> ReadPoints(const std::string& path) {
  std::ifstream in(path);
  std::vector<TourPoint> points;
  std::string line;
  while (std::getline(in, line)) {
    double x = 0, y = 0;
    // Lines that do not start with two numbers are skipped; any text after the two numbers is
    // ignored.
    if (std::sscanf(line.c_str(), "%lf %lf", &x, &y) == 2) points.push_back({x, y});
  }
  return points;
}

std::vector<TourPoint> ClusteredPoints(int n, int width, int height, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  struct Cluster {
    double x, y, spread, weight;
  };
  std::vector<Cluster> clusters;
  double total = 0;
  while (total < 1) {
    // The product of two uniforms favours small clusters, giving weights from 0.01 up to 0.2; the
    // cap at 1 - total makes the weights sum to exactly 1 and ends the loop.
    const double weight = std::min(1 - total, 0.01 + 0.19 * unit(rng) * unit(rng));
    const double spread = (0.005 + 0.055 * unit(rng) * unit(rng)) * std::min(width, height);
    clusters.push_back({unit(rng) * width, unit(rng) * height, spread, weight});
    total += weight;
  }
  std::vector<TourPoint> points;
  for (const Cluster& c : clusters) {
    std::normal_distribution<double> dx(c.x, c.spread), dy(c.y, c.spread);
    // Rounded counts need not add up to n: the cap below stops at n, and a shortfall is filled
    // with uniform points at the end.
    const int count = static_cast<int>(std::lround(c.weight * n));
    for (int i = 0; i < count && static_cast<int>(points.size()) < n; ++i) {
      // Rounding then clamping keeps whole coordinates inside 0..width-1, so spread past the edge
      // piles points on the border.
      const double x = std::clamp(std::round(dx(rng)), 0.0, width - 1.0);
      const double y = std::clamp(std::round(dy(rng)), 0.0, height - 1.0);
      points.push_back({x, y});
    }
  }
  while (static_cast<int>(points.size()) < n)
    points.push_back({std::floor(unit(rng) * width), std::floor(unit(rng) * height)});
  return points;
}

std::vector<TourPoint> WithDuplicates(const std::vector<TourPoint>& points, double share,
                                      std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<TourPoint> result = points;
  // Copies c with c / (n + c) = share: 100 points at share 0.2 give 25 copies, 25 of 125.
  const auto copies = static_cast<std::size_t>(points.size() * share / (1 - share));
  for (std::size_t i = 0; i < copies; ++i) result.push_back(points[rng() % points.size()]);
  // Shuffled so that the copies are not all at the end.
  std::shuffle(result.begin(), result.end(), rng);
  return result;
}

std::vector<int> Identity(std::size_t n) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

double TourLength(const std::vector<TourPoint>& points, const std::vector<int>& order) {
  if (order.empty()) return 0;
  double total = 0;
  // Starting from the last point counts the leg that closes the tour.
  int prev = order.back();
  for (int cur : order) {
    total += Dist(points[prev], points[cur]);
    prev = cur;
  }
  return total;
}

double HeldKarp(const std::vector<TourPoint>& points) {
  const int n = static_cast<int>(points.size());
  // With three or fewer points every order gives the same closed length.
  if (n < 4) return TourLength(points, Identity(n));
  // Paths from point 0 over the set `mask` of the others, ending at `last`.
  const int m = n - 1;
  const std::size_t sets = std::size_t{1} << m;
  std::vector<double> best(sets * m, std::numeric_limits<double>::infinity());
  // Point j + 1 is bit j, and best[mask * m + last] is the row for set mask; point 0 is the fixed
  // start.
  for (int j = 0; j < m; ++j) best[(std::size_t{1} << j) * m + j] = Dist(points[0], points[j + 1]);
  // A set with one more bit always has a larger mask, so each set is complete before any set that
  // extends it is read.
  for (std::size_t mask = 1; mask < sets; ++mask) {
    for (int last = 0; last < m; ++last) {
      const double here = best[mask * m + last];
      if (!(mask >> last & 1) || here == std::numeric_limits<double>::infinity()) continue;
      for (int next = 0; next < m; ++next) {
        if (mask >> next & 1) continue;
        double& there = best[(mask | std::size_t{1} << next) * m + next];
        there = std::min(there, here + Dist(points[last + 1], points[next + 1]));
      }
    }
  }
  double shortest = std::numeric_limits<double>::infinity();
  for (int last = 0; last < m; ++last) {
    // Each path over all the others is closed back to point 0.
    shortest = std::min(shortest, best[(sets - 1) * m + last] + Dist(points[last + 1], points[0]));
  }
  return shortest;
}

std::vector<Instance> LoadPublicInstances(const std::string& folder) {
  std::vector<Instance> instances;
  std::ifstream readme(folder + "/README.md");
  std::string line;
  while (std::getline(readme, line)) {
    const std::vector<std::string> cells = TableCells(line);
    // Only rows whose first cell is a name ending in ".txt" are taken.
    if (cells.size() < 2 || cells.front().size() < 5 ||
        cells.front().compare(cells.front().size() - 4, 4, ".txt") != 0) {
      continue;
    }
    Instance instance;
    instance.name = cells.front().substr(0, cells.front().size() - 4);
    instance.points = ReadPoints(folder + "/" + cells.front());
    instance.optimum = std::strtod(cells.back().c_str(), nullptr);
    // A missing file gives no points and a non-numeric last cell gives optimum 0; both rows are
    // dropped.
    if (!instance.points.empty() && instance.optimum > 0) instances.push_back(std::move(instance));
  }
  return instances;
}

Instance RandomInstance(const std::string& name, int n, int width, int height,
                        std::uint64_t seed, bool with_optimum) {
  std::mt19937_64 engine(seed);
  std::set<std::pair<int, int>> used;
  Instance instance{name, {}, 0};
  while (static_cast<int>(instance.points.size()) < n) {
    const int x = static_cast<int>(engine() % width);
    const int y = static_cast<int>(engine() % height);
    // A coordinate pair drawn twice is discarded, so the points are distinct.
    if (used.insert({x, y}).second) instance.points.push_back({double(x), double(y)});
  }
  if (with_optimum) instance.optimum = HeldKarp(instance.points);
  return instance;
}

}  // namespace ravlen::bench
