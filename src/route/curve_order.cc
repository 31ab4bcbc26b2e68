#include "route/curve_order.h"

#include <algorithm>
#include <cmath>

namespace ravlen {
namespace {

// The curve runs through a grid of 2^kOrder x 2^kOrder cells over the points' box.
constexpr int kOrder = 10;
constexpr std::uint32_t kCells = 1u << kOrder;

// Distance along the Hilbert curve of order kOrder to the cell (x, y).
std::uint32_t CurveDistance(std::uint32_t x, std::uint32_t y) {
  std::uint32_t distance = 0;
  for (std::uint32_t s = kCells / 2; s > 0; s >>= 1) {
    const std::uint32_t rx = (x & s) ? 1 : 0;
    const std::uint32_t ry = (y & s) ? 1 : 0;
    distance += s * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - (x & (s - 1));
        y = s - 1 - (y & (s - 1));
      }
      std::swap(x, y);
    }
  }
  return distance;
}

// Where a coordinate falls among kCells cells from `low` over `span`; values that are
// not numbers fall into the first.
std::uint32_t Cell(double value, double low, double span) {
  const double scaled = (value - low) / span * kCells;
  if (!(scaled > 0)) return 0;
  return scaled >= kCells - 1 ? kCells - 1 : static_cast<std::uint32_t>(scaled);
}

// One pass of a stable counting sort of `from` into `to` by `bits` bits of the key
// from bit `shift` on.
void SortPass(const std::vector<std::uint64_t>& from, std::vector<std::uint64_t>& to,
              int shift, int bits) {
  std::vector<std::uint32_t> start((std::size_t{1} << bits) + 1, 0);
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  for (std::uint64_t key : from) ++start[((key >> shift) & mask) + 1];
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  for (std::uint64_t key : from) to[start[(key >> shift) & mask]++] = key;
}

}  // namespace

std::vector<int> CurveOrder(const std::vector<TourPoint>& points) {
  const std::size_t n = points.size();
  double low_x = HUGE_VAL, low_y = HUGE_VAL, high_x = -HUGE_VAL, high_y = -HUGE_VAL;
  for (const TourPoint& p : points) {
    if (std::isfinite(p.x)) low_x = std::min(low_x, p.x), high_x = std::max(high_x, p.x);
    if (std::isfinite(p.y)) low_y = std::min(low_y, p.y), high_y = std::max(high_y, p.y);
  }
  // One square box, so that the curve keeps the map's proportions.
  double span = std::max(high_x - low_x, high_y - low_y);
  if (!(span > 0) || !std::isfinite(span)) span = 1;
  std::vector<std::uint64_t> keys(n), sorted(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t d =
        CurveDistance(Cell(points[i].x, low_x, span), Cell(points[i].y, low_y, span));
    keys[i] = d << 32 | i;
  }
  // Distances have 2 * kOrder bits: two passes of kOrder bits, stable, so ties keep
  // index order.
  SortPass(keys, sorted, 32, kOrder);
  SortPass(sorted, keys, 32 + kOrder, kOrder);
  std::vector<int> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<int>(keys[i] & 0xffffffffu);
  return order;
}

std::int64_t CurveOrderWork(int n) { return std::int64_t{12} * n + 2 * kCells; }

}  // namespace ravlen
