#include "route/local_search.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace ravlen {
namespace {

// Work charged per point for sorting n points: about log2(n) comparisons.
std::int64_t SortCharge(int n) {
  std::int64_t charge = 1;
  while ((std::int64_t{1} << charge) < n) ++charge;
  return charge;
}

// Units a kick costs besides the points it moves: drawing it, judging it and keeping
// or undoing it, which on small maps is most of a kick's time.
constexpr std::int64_t kKickWork = 30;

// Units per point and halving of the sort; per point of the sort by counting.
constexpr std::int64_t kSortWork = 1;
constexpr std::int64_t kCountSortWork = 3;

// Sorting key that keeps the order strict when a coordinate is not a number.
double SortKey(double x) { return std::isnan(x) ? HUGE_VAL : x; }

}  // namespace

void TourImprover::Start(std::vector<TourPoint> points, std::vector<int> order) {
  const std::size_t n = points.size();
  if (order.size() != n) throw std::invalid_argument("TourImprover: order size differs");
  std::vector<int> pos(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const int city = order[i];
    if (city < 0 || static_cast<std::size_t>(city) >= n || pos[city] != -1) {
      throw std::invalid_argument("TourImprover: order is not a permutation");
    }
    pos[city] = static_cast<int>(i);
  }
  if (points != points_) {
    points_ = std::move(points);
    by_x_.clear();
    next_to_build_ = 0;
    neighbours_.assign(n * kNeighbours, 0);
    neighbour_count_.assign(n, 0);
    neighbour_distance_.assign(n * kNeighbours, 0.0);
  }
  order_ = std::move(order);
  pos_ = std::move(pos);
  queue_.resize(n);
  std::copy(order_.begin(), order_.end(), queue_.begin());
  queued_.assign(n, true);
  queue_head_ = 0;
  queue_size_ = static_cast<int>(n);
  work_ = 0;
  moves_ = 0;
  journal_.clear();
  journaling_ = false;
  length_change_ = 0;
  phase_ = n < 4 ? Phase::kDone : Phase::kSortByX;
}

void TourImprover::Kick(int first_pos, int first_length, int second_length) {
  const int n = size();
  assert(ready() && first_length >= 1 && second_length >= 1 &&
         first_length + second_length + 2 <= n);
  const auto at = [&](int offset) { return order_[(first_pos + offset + n) % n]; };
  const int a = at(-1), b = at(0), c = at(first_length - 1);
  const int d = at(first_length), e = at(first_length + second_length - 1);
  const int f = at(first_length + second_length);
  length_before_kick_ = length_change_;
  length_change_ += Dist(a, d) + Dist(e, b) + Dist(c, f) - Dist(a, b) - Dist(c, d) - Dist(e, f);
  journal_.clear();
  journaling_ = true;
  scratch_.clear();
  for (int k = 0; k < second_length; ++k) scratch_.push_back(at(first_length + k));
  for (int k = 0; k < first_length; ++k) scratch_.push_back(at(k));
  for (std::size_t k = 0; k < scratch_.size(); ++k)
    Place(static_cast<int>((first_pos + k) % n), scratch_[k]);
  work_ += kKickWork + first_length + second_length;
  for (int city : {a, b, c, d, e, f}) Activate(city);
  phase_ = Phase::kDescent;
}

void TourImprover::Revert() {
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) order_[it->at] = it->city;
  for (const Rewrite& rewrite : journal_) pos_[order_[rewrite.at]] = rewrite.at;
  work_ += 2 * static_cast<std::int64_t>(journal_.size()) + queue_size_;
  for (; queue_size_ > 0; --queue_size_) {
    queued_[queue_[queue_head_]] = false;
    queue_head_ = queue_head_ + 1 == size() ? 0 : queue_head_ + 1;
  }
  length_change_ = length_before_kick_;
  phase_ = Phase::kDone;
  Keep();
}

void TourImprover::Keep() {
  journal_.clear();
  journaling_ = false;
}

bool TourImprover::Improve(long work_budget) {
  const std::int64_t budget = std::max<std::int64_t>(0, work_budget);
  const std::int64_t limit = budget > INT64_MAX - work_ ? INT64_MAX : work_ + budget;
  while (phase_ != Phase::kDone && work_ < limit) {
    switch (phase_) {
      case Phase::kSortByX:
        if (by_x_.size() != points_.size()) SortByX();
        phase_ = Phase::kNeighbours;
        break;
      case Phase::kNeighbours:
        if (next_to_build_ < size()) {
          FindNeighbours(next_to_build_++);
        } else {
          phase_ = Phase::kDescent;
        }
        break;
      case Phase::kDescent: {
        if (queue_size_ == 0) {
          phase_ = Phase::kDone;
          break;
        }
        const int city = queue_[queue_head_];
        queue_head_ = queue_head_ + 1 == size() ? 0 : queue_head_ + 1;
        --queue_size_;
        queued_[city] = false;
        ++work_;
        if (ImproveCity(city)) Activate(city);
        break;
      }
      case Phase::kDone:
        break;
    }
  }
  return done();
}

std::int64_t TourImprover::MaxOvershoot(int n) {
  const std::int64_t k = kNeighbours;
  // 3-opt: per direction k choices of t3, two of t4, k of t5 and two of t6; then the
  // 2-opt and Or-opt scans; then up to three reversals of half the tour each.
  const std::int64_t examination = 2 * k * (1 + 2 * k * 3) + 2 * k + 2 * kMaxSegment * (1 + 2 * k);
  const std::int64_t move = 3 * (static_cast<std::int64_t>(n) / 2 + 1);
  const std::int64_t sorting = kSortWork * static_cast<std::int64_t>(n) * SortCharge(n);
  return std::max(examination + move + 1, sorting);
}

double TourImprover::Length() const {
  if (order_.empty()) return 0;
  double total = 0;
  int prev = order_.back();
  for (int city : order_) {
    total += Dist(prev, city);
    prev = city;
  }
  return total;
}

void TourImprover::SortByX() {
  const int n = size();
  by_x_.resize(n);
  x_rank_.resize(n);
  if (CountSortByX()) {
    work_ += kCountSortWork * static_cast<std::int64_t>(n);
  } else {
    std::vector<std::pair<double, int>> keys(n);
    for (int i = 0; i < n; ++i) keys[i] = {SortKey(points_[i].x), i};
    std::sort(keys.begin(), keys.end());
    for (int i = 0; i < n; ++i) by_x_[i] = keys[i].second;
    work_ += kSortWork * static_cast<std::int64_t>(n) * SortCharge(n);
  }
  for (int i = 0; i < n; ++i) x_rank_[by_x_[i]] = i;
}

// Whole x coordinates over a span of at most a few times the number of points (every
// list the window holds) are sorted by counting, in the order std::sort gives pairs
// (x, index): ties in index order. False, touching nothing, for any other points.
bool TourImprover::CountSortByX() {
  const int n = size();
  double low = HUGE_VAL, high = -HUGE_VAL;
  for (const TourPoint& p : points_) {
    if (!(p.x == std::floor(p.x))) return false;
    low = std::min(low, p.x);
    high = std::max(high, p.x);
  }
  if (!(high - low <= 4.0 * n + 1024)) return false;
  std::vector<int>& count = scratch_;
  count.assign(static_cast<std::size_t>(high - low) + 2, 0);
  for (const TourPoint& p : points_) ++count[static_cast<std::size_t>(p.x - low) + 1];
  for (std::size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
  for (int i = 0; i < n; ++i) by_x_[count[static_cast<std::size_t>(points_[i].x - low)]++] = i;
  return true;
}

// Scans outwards from the city in x order and stops on each side once the x distance
// alone exceeds the farthest of the neighbours found so far.
void TourImprover::FindNeighbours(int city) {
  const int n = size();
  const int want = std::min(kNeighbours, n - 1);
  double best[kNeighbours];
  int* found = &neighbours_[static_cast<std::size_t>(city) * kNeighbours];
  int count = 0;
  const auto consider = [&](int other) {
    ++work_;
    const double dx = points_[other].x - points_[city].x;
    const double dy = points_[other].y - points_[city].y;
    const double d2 = dx * dx + dy * dy;
    if (count == want && !(d2 < best[want - 1])) return;
    int i = count < want ? count++ : want - 1;
    for (; i > 0 && d2 < best[i - 1]; --i) {
      best[i] = best[i - 1];
      found[i] = found[i - 1];
    }
    best[i] = d2;
    found[i] = other;
  };
  const auto beyond = [&](int other) {
    const double dx = points_[other].x - points_[city].x;
    return count == want && dx * dx > best[want - 1];
  };
  int left = x_rank_[city] - 1;
  int right = x_rank_[city] + 1;
  while (left >= 0 || right < n) {
    if (left >= 0) {
      if (beyond(by_x_[left])) {
        left = -1;
      } else {
        consider(by_x_[left--]);
      }
    }
    if (right < n) {
      if (beyond(by_x_[right])) {
        right = n;
      } else {
        consider(by_x_[right++]);
      }
    }
  }
  neighbour_count_[city] = count;
  double* distance = &neighbour_distance_[static_cast<std::size_t>(city) * kNeighbours];
  for (int i = 0; i < count; ++i) distance[i] = std::sqrt(best[i]);
}

void TourImprover::Activate(int city) {
  if (queued_[city]) return;
  queued_[city] = true;
  int tail = queue_head_ + queue_size_;
  if (tail >= size()) tail -= size();
  queue_[tail] = city;
  ++queue_size_;
}

}  // namespace ravlen
