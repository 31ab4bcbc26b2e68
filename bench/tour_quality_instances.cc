#include "tour_quality_instances.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <set>
#include <sstream>
#include <utility>

namespace ravlen::bench {
namespace {

double Dist(const TourPoint& a, const TourPoint& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

std::vector<TourPoint> ReadPoints(const std::string& path) {
  std::ifstream in(path);
  std::vector<TourPoint> points;
  double x = 0, y = 0;
  while (in >> x >> y) points.push_back({x, y});
  return points;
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
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

}  // namespace

std::vector<int> Identity(std::size_t n) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

double TourLength(const std::vector<TourPoint>& points, const std::vector<int>& order) {
  if (order.empty()) return 0;
  double total = 0;
  int prev = order.back();
  for (int cur : order) {
    total += Dist(points[prev], points[cur]);
    prev = cur;
  }
  return total;
}

double HeldKarp(const std::vector<TourPoint>& points) {
  const int n = static_cast<int>(points.size());
  if (n < 4) return TourLength(points, Identity(n));
  // Paths from point 0 over the set `mask` of the others, ending at `last`.
  const int m = n - 1;
  const std::size_t sets = std::size_t{1} << m;
  std::vector<double> best(sets * m, std::numeric_limits<double>::infinity());
  for (int j = 0; j < m; ++j) best[(std::size_t{1} << j) * m + j] = Dist(points[0], points[j + 1]);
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
    if (cells.size() < 2 || cells.front().size() < 5 ||
        cells.front().compare(cells.front().size() - 4, 4, ".txt") != 0) {
      continue;
    }
    Instance instance;
    instance.name = cells.front().substr(0, cells.front().size() - 4);
    instance.points = ReadPoints(folder + "/" + cells.front());
    instance.optimum = std::strtod(cells.back().c_str(), nullptr);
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
    if (used.insert({x, y}).second) instance.points.push_back({double(x), double(y)});
  }
  if (with_optimum) instance.optimum = HeldKarp(instance.points);
  return instance;
}

}  // namespace ravlen::bench
