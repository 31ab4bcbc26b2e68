/*
 * Builds each point's candidate list in one pass per point: MakeGrid buckets the points by cell,
 * then a ring-by-ring scan around the point keeps the nearest point of each quadrant and a sorted
 * list of the nearest others. Distances stay squared throughout the search, and only the stored
 * ones are turned into square roots. A point's scan stops once no unscanned cell can improve what
 * it still needs. One far-search allowance is shared by all points and is never refilled.
 */
#include "route/candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ravlen {
namespace {

// Rings of cells searched for a quadrant's nearest point in any case; beyond them the
// search goes on (points at the edge of a cluster, whose way out lies far off) while a
// shared allowance of kFarCellsPerPoint cells a point lasts. A quadrant still empty
// then keeps no candidate.
constexpr int kQuadrantRings = 8;
constexpr std::int64_t kFarCellsPerPoint = 200;

// The quadrant of the offset (dx, dy), half-open so that every offset but (0, 0)
// falls into exactly one.
int Quadrant(double dx, double dy) {
  // Worked example: (1, 0) gives 0, (0, 1) gives 1, (-1, 0) gives 2, (0, -1) gives 3.
  if (dx > 0 && dy >= 0) return 0;
  if (dx <= 0 && dy > 0) return 1;
  if (dx < 0 && dy <= 0) return 2;
  return 3;
}

// items holds point indices grouped by cell, and cells are numbered row by row (row * width +
// column).
struct Grid {
  double min_x = 0, min_y = 0, cell = 1;
  int width = 1, height = 1;
  std::vector<int> start;  // start[cell] .. start[cell + 1] in items
  std::vector<int> items;

  // The clamp keeps points on the box's upper edge, whose index would equal side, inside the grid.
  int Column(double x) const { return std::clamp(static_cast<int>((x - min_x) / cell), 0, width - 1); }
  int Row(double y) const { return std::clamp(static_cast<int>((y - min_y) / cell), 0, height - 1); }
};

// Reads x[0], so it needs at least one point; Build calls it only when n >= 2.
Grid MakeGrid(const std::vector<double>& x, const std::vector<double>& y) {
  Grid grid;
  const int n = static_cast<int>(x.size());
  double max_x = x[0], max_y = y[0];
  grid.min_x = x[0], grid.min_y = y[0];
  for (int i = 1; i < n; ++i) {
    grid.min_x = std::min(grid.min_x, x[i]), max_x = std::max(max_x, x[i]);
    grid.min_y = std::min(grid.min_y, y[i]), max_y = std::max(max_y, y[i]);
  }
  // The floor of 1 keeps cell above zero when all points coincide.
  const double span = std::max({max_x - grid.min_x, max_y - grid.min_y, 1.0});
  // Gives about two points a cell. For n = 100, ceil(sqrt(50)) = 8, so 64 cells.
  const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(n / 2.0))));
  grid.cell = span / side;
  // Trims the grid to each axis's extent. For an x range of 10, a y range of 0 and side 8, cell =
  // 1.25, width = 8 and height = 1.
  grid.width = std::min(side, static_cast<int>((max_x - grid.min_x) / grid.cell) + 1);
  grid.height = std::min(side, static_cast<int>((max_y - grid.min_y) / grid.cell) + 1);
  const int cells = grid.width * grid.height;
  grid.start.assign(cells + 1, 0);
  std::vector<int> cell_of(n);
  for (int i = 0; i < n; ++i) {
    cell_of[i] = grid.Row(y[i]) * grid.width + grid.Column(x[i]);
    // Counting sort: count each cell at start[cell + 1], take prefix sums, then place each point
    // through a moving cursor per cell.
    ++grid.start[cell_of[i] + 1];
  }
  for (int c = 0; c < cells; ++c) grid.start[c + 1] += grid.start[c];
  grid.items.resize(n);
  std::vector<int> fill(grid.start.begin(), grid.start.end() - 1);
  for (int i = 0; i < n; ++i) grid.items[fill[cell_of[i]]++] = i;
  return grid;
}

}  // namespace

bool Candidates::Build(const std::vector<double>& x, const std::vector<double>& y,
                       int per_point, std::int64_t* work, const std::atomic<bool>* cancel) {
  const int n = static_cast<int>(x.size());
  // The clamp bounds the count by kMostPerPoint, the size of the stack arrays below.
  per_point_ = std::clamp(per_point, 1, kMostPerPoint);
  const int kPerPoint = per_point_;
  city_.assign(static_cast<std::size_t>(n) * kPerPoint, 0);
  distance_.assign(static_cast<std::size_t>(n) * kPerPoint, 0.0);
  count_.assign(n, 0);
  if (n < 2) return true;
  const Grid grid = MakeGrid(x, y);
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // A point never lists itself, so at most n - 1 others.
  const int want = std::min(kPerPoint, n - 1);
  std::int64_t far_cells = kFarCellsPerPoint * n;
  for (int p = 0; p < n; ++p) {
    if (cancel != nullptr && p % 512 == 0 && cancel->load(std::memory_order_relaxed)) return false;
    double near_d[kMostPerPoint];
    int near_c[kMostPerPoint];
    int near_count = 0;
    double quad_d[4] = {kNone, kNone, kNone, kNone};
    int quad_c[4] = {-1, -1, -1, -1};
    const auto consider = [&](int q) {
      ++*work;
      const double dx = x[q] - x[p], dy = y[q] - y[p];
      const double d2 = dx * dx + dy * dy;
      // Skipping a distance of 0 keeps coincident points out of every list.
      if (q == p || d2 == 0) return;
      const int quadrant = Quadrant(dx, dy);
      if (d2 < quad_d[quadrant]) quad_d[quadrant] = d2, quad_c[quadrant] = q;
      if (near_count == want && !(d2 < near_d[want - 1])) return;
      // When the list is full, the new point overwrites the last entry and moves up to its sorted
      // place.
      int i = near_count < want ? near_count++ : want - 1;
      for (; i > 0 && d2 < near_d[i - 1]; --i) near_d[i] = near_d[i - 1], near_c[i] = near_c[i - 1];
      near_d[i] = d2, near_c[i] = q;
    };
    const int col = grid.Column(x[p]), row = grid.Row(y[p]);
    // The farthest grid edge, so the rings can cover every cell.
    const int last_ring = std::max({col, grid.width - 1 - col, row, grid.height - 1 - row});
    for (int r = 0; r <= last_ring; ++r) {
      const auto scan = [&](int gx, int gy) {
        if (gx < 0 || gx >= grid.width || gy < 0 || gy >= grid.height) return;
        const int cell = gy * grid.width + gx;
        for (int k = grid.start[cell]; k < grid.start[cell + 1]; ++k) consider(grid.items[k]);
      };
      if (r == 0) scan(col, row);
      for (int gx = col - r; r > 0 && gx <= col + r; ++gx) scan(gx, row - r), scan(gx, row + r);
      // The columns are done on the ring's top and bottom rows, so the sides skip the corners.
      for (int gy = row - r + 1; gy <= row + r - 1; ++gy) scan(col - r, gy), scan(col + r, gy);
      // Points of the next ring lie at least r cells away.
      double needed = near_count < want ? kNone : near_d[want - 1];
      // About 8(r + 1) cells lie in the next ring; only rings from kQuadrantRings on are charged
      // to the allowance.
      if (r >= kQuadrantRings) far_cells -= 8 * (r + 1);
      if (r < kQuadrantRings || far_cells > 0)
        for (double d : quad_d) needed = std::max(needed, d);
      const double bound = r * grid.cell;
      // The comparison is in squared units. For example, with cell 2 and r = 3, 36 > needed 30
      // ends the scan.
      if (bound * bound > needed) break;
    }
    // The quadrants' nearest first, then the nearest others, up to kPerPoint.
    int* out = &city_[static_cast<std::size_t>(p) * kPerPoint];
    double* out_d = &distance_[static_cast<std::size_t>(p) * kPerPoint];
    int count = 0;
    const auto add = [&](int c, double d2) {
      // A quadrant winner may also be among the nearest, so repeats are skipped.
      if (count == kPerPoint || std::find(out, out + count, c) != out + count) return;
      out[count] = c, out_d[count] = d2, ++count;
    };
    for (int q = 0; q < 4; ++q)
      if (quad_c[q] >= 0) add(quad_c[q], quad_d[q]);
    // Added after the quadrant winners, so the cap cuts only these.
    for (int i = 0; i < near_count; ++i) add(near_c[i], near_d[i]);
    // Nearest first.
    for (int i = 1; i < count; ++i)
      for (int j = i; j > 0 && out_d[j] < out_d[j - 1]; --j)
        std::swap(out[j], out[j - 1]), std::swap(out_d[j], out_d[j - 1]);
    for (int i = 0; i < count; ++i) out_d[i] = std::sqrt(out_d[i]);
    count_[p] = count;
  }
  return true;
}

}  // namespace ravlen
