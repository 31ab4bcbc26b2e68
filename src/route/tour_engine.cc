#include "route/tour_engine.h"

#include <algorithm>
#include <stdexcept>

namespace ravlen {
namespace {

// A move or kick counts as a gain only beyond this, far above the rounding of sums of
// map-sized distances, so that no two moves undo each other and every descent ends.
constexpr double kMinGain = 1e-7;
// Breadth of the move's first steps: candidates tried at step 1, 2, and from 3 on.
constexpr int kBreadth[] = {5, 3, 1};
// A segment swap moves runs of up to this many positions.
constexpr int kMaxSwapRun = 50;
// A double bridge whose two pieces hold more positions than this is not made.
constexpr int kMaxBridgeSpan = 1000;
// Kicks of each kind before the measured gains decide; share of the kicks that go to
// the kind that measures worse, so that its figure stays fresh; decay of the figures.
constexpr int kTrialKicks = 50;
constexpr int kExplorePercent = 10;
constexpr double kStatsDecay = 0.995;

std::uint64_t Mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

bool TourEngine::Start(const std::vector<TourPoint>& points, std::vector<int> order,
                       std::uint64_t seed, const std::atomic<bool>* cancel) {
  if (order.size() != points.size()) throw std::invalid_argument("TourEngine: order size differs");
  if (!Prepare(points, cancel)) return false;
  Begin(std::move(order), seed);
  return true;
}

bool TourEngine::Prepare(const std::vector<TourPoint>& points, const std::atomic<bool>* cancel) {
  const int count = static_cast<int>(points.size());
  work_ = 0;
  tour_.clear();
  x_.resize(count);
  y_.resize(count);
  for (int i = 0; i < count; ++i) x_[i] = points[i].x, y_[i] = points[i].y;
  // Small maps keep every other point as a candidate, so that every edge of the
  // shortest tour can be made.
  return candidates_.Build(x_, y_, count <= 25 ? count - 1 : Candidates::kPerPoint, &work_,
                           cancel);
}

void TourEngine::Begin(std::vector<int> order, std::uint64_t seed, std::int64_t order_work) {
  const int count = static_cast<int>(x_.size());
  if (static_cast<int>(order.size()) != count)
    throw std::invalid_argument("TourEngine: order size differs");
  std::vector<int> pos(count, -1);
  for (int i = 0; i < count; ++i) {
    const int c = order[i];
    if (c < 0 || c >= count || pos[c] != -1)
      throw std::invalid_argument("TourEngine: order is not a permutation");
    pos[c] = i;
  }
  work_ += std::max<std::int64_t>(0, order_work);
  tour_ = std::move(order);
  pos_ = std::move(pos);
  journal_.clear();
  queue_ = tour_;
  queued_.assign(count, 1);
  queue_head_ = 0;
  queue_size_ = count;
  length_ = Length();
  descending_ = count >= 4;
  kicked_ = false;
  kind_stats_[0] = kind_stats_[1] = KindStats{};
  random_ = Mix(seed) | 1;
  kicks_ = 0;
}

double TourEngine::Length() const {
  if (tour_.empty()) return 0;
  double total = 0;
  int prev = tour_.back();
  for (int c : tour_) total += Dist(prev, c), prev = c;
  return total;
}

std::uint64_t TourEngine::Random() {
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  return random_ * 0x2545F4914F6CDD1DULL;
}

void TourEngine::Run(std::int64_t budget, const std::atomic<bool>& cancel, bool stop_at_judge) {
  const std::int64_t limit = work_ + std::max<std::int64_t>(0, budget);
  while (work_ < limit && !cancel.load(std::memory_order_relaxed)) {
    if (descending_) {
      if (queue_size_ == 0) {
        descending_ = false;
        if (!kicked_) return;  // the first descent has ended: its tour is the best
        const double before = length_before_kick_;
        Judge();
        if (stop_at_judge || length_ < before - kMinGain) return;
        continue;
      }
      const int c = queue_[queue_head_];
      queue_head_ = queue_head_ + 1 == n() ? 0 : queue_head_ + 1;
      --queue_size_;
      queued_[c] = 0;
      ++work_;
      if (ImproveCity(c)) Activate(c);
      continue;
    }
    if (n() < 8) return;
    Kick();
  }
}

void TourEngine::Activate(int c) {
  if (queued_[c]) return;
  queued_[c] = 1;
  int tail = queue_head_ + queue_size_;
  if (tail >= n()) tail -= n();
  queue_[tail] = c;
  ++queue_size_;
}

void TourEngine::ReverseRange(int i, int j) {
  journal_.push_back({i, j});
  const int size = n();
  const int len = (j - i + size) % size + 1;
  for (int k = len / 2; k > 0; --k) {
    const int a = tour_[i], b = tour_[j];
    tour_[i] = b, pos_[b] = i;
    tour_[j] = a, pos_[a] = j;
    i = i + 1 == size ? 0 : i + 1;
    j = j == 0 ? size - 1 : j - 1;
  }
  work_ += len / 2 + 1;
}

void TourEngine::ReversePath(int a, int b) {
  const int size = n();
  const int i = pos_[a], j = pos_[b];
  const int len = (j - i + size) % size + 1;
  if (2 * len <= size) return ReverseRange(i, j);
  if (len < size) ReverseRange(j + 1 == size ? 0 : j + 1, i == 0 ? size - 1 : i - 1);
}

void TourEngine::Move2Opt(int t1, int t2, int t4) {
  if (Next(t1) == t2) {
    ReversePath(t2, t4);
  } else {
    ReversePath(t4, t2);
  }
}

void TourEngine::UndoTo(std::size_t mark) {
  while (journal_.size() > mark) {
    const Reversal r = journal_.back();
    ReverseRange(r.i, r.j);
    journal_.pop_back();  // the undoing reversal
    journal_.pop_back();  // the reversal undone
  }
}

bool TourEngine::Tabu(int a, int b) const {
  for (const auto& [p, q] : added_)
    if ((p == a && q == b) || (p == b && q == a)) return true;
  return false;
}

bool TourEngine::ImproveCity(int t1) {
  for (const int t2 : {Next(t1), Prev(t1)}) {
    removed_.assign(1, {t1, t2});
    added_.clear();
    best_close_ = kMinGain;
    const std::size_t mark = journal_.size();
    best_mark_ = mark;
    touched_.clear();
    best_touched_ = 0;
    if (!Deepen(1, t1, t2, Dist(t1, t2))) continue;
    // Keep the chain up to its best closing; wake the ends of every edge it changed.
    UndoTo(best_mark_);
    length_ -= best_close_;
    touched_.resize(best_touched_);
    Activate(t1);
    for (int c : touched_) Activate(c);
    if (!kicked_) journal_.clear();
    return true;
  }
  return false;
}

bool TourEngine::Deepen(int level, int t1, int t2, double gain) {
  const bool forward = Next(t1) == t2;
  struct Alternative {
    double gain;  // removed minus added once t3-t4 is out
    int t3, t4;
  };
  Alternative alternatives[Candidates::kMostPerPoint];
  int count = 0;
  for (int i = 0; i < candidates_.count(t2) && count < Candidates::kMostPerPoint; ++i) {
    const int t3 = candidates_.at(t2, i);
    const double g1 = gain - candidates_.distance(t2, i);
    ++work_;
    if (!(g1 > kMinGain)) break;
    if (t3 == Next(t2) || t3 == Prev(t2)) continue;
    const int t4 = forward ? Prev(t3) : Next(t3);
    if (Tabu(t3, t4)) continue;
    bool was_removed = false;
    for (const auto& [p, q] : removed_) was_removed |= (p == t2 && q == t3) || (p == t3 && q == t2);
    if (was_removed) continue;
    Alternative alternative{g1 + Dist(t3, t4), t3, t4};
    int k = count++;
    for (; k > 0 && alternatives[k - 1].gain < alternative.gain; --k)
      alternatives[k] = alternatives[k - 1];
    alternatives[k] = alternative;
  }
  const int breadth = kBreadth[std::min(level, 3) - 1];
  for (int k = 0; k < std::min(count, breadth); ++k) {
    const auto [g2, t3, t4] = alternatives[k];
    const std::size_t mark = journal_.size(), touched = touched_.size();
    Move2Opt(t1, t2, t4);
    touched_.insert(touched_.end(), {t2, t3, t4});
    const double close = g2 - Dist(t4, t1);
    if (close > best_close_) {
      best_close_ = close;
      best_mark_ = journal_.size();
      best_touched_ = touched_.size();
    }
    if (level < kMaxDepth) {
      added_.push_back({t2, t3});
      removed_.push_back({t3, t4});
      Deepen(level + 1, t1, t4, g2);
      added_.pop_back();
      removed_.pop_back();
    }
    if (best_close_ > kMinGain) return true;
    UndoTo(mark);
    touched_.resize(touched);
  }
  return false;
}

void TourEngine::Kick() {
  const int worse =
      kind_stats_[0].gain / kind_stats_[0].work < kind_stats_[1].gain / kind_stats_[1].work ? 0 : 1;
  int kind;
  if (kind_stats_[0].count < kTrialKicks || kind_stats_[1].count < kTrialKicks) {
    kind = static_cast<int>(kicks_ & 1);
  } else {
    kind = RandomBelow(100) < kExplorePercent ? worse : 1 - worse;
  }
  length_before_kick_ = length_;
  kick_work_from_ = work_;
  kick_kind_ = kind;
  kicked_ = true;
  journal_.clear();
  if (kind == 1) {
    DoubleBridgeKick();
  } else {
    SegmentSwapKick();
  }
  ++kicks_;
  descending_ = true;
}

void TourEngine::SegmentSwapKick() {
  const int longest = std::min(kMaxSwapRun, (n() - 2) / 2);
  const int first = 1 + RandomBelow(longest);
  const int second = 1 + RandomBelow(longest);
  const int p1 = RandomBelow(n());
  SwapPieces(p1, (p1 + first) % n(), (p1 + first + second) % n());
}

void TourEngine::DoubleBridgeKick() {
  const int v = RandomBelow(n());
  int ends[2];
  for (int e = 0; e < 2; ++e) {
    const auto taken = [&](int w) { return w == v || (e == 1 && w == ends[0]); };
    int w = v;
    for (int steps = 1 + RandomBelow(3), tries = 0; (steps > 0 || taken(w)) && tries < 20;
         --steps, ++tries) {
      if (candidates_.count(w) == 0) break;
      w = candidates_.at(w, RandomBelow(candidates_.count(w)));
    }
    if (taken(w)) return SegmentSwapKick();
    ends[e] = w;
  }
  const int p1 = pos_[v];
  int a = (pos_[ends[0]] - p1 + n()) % n(), b = (pos_[ends[1]] - p1 + n()) % n();
  if (a > b) std::swap(a, b);
  if (b > kMaxBridgeSpan || b + 2 > n()) return SegmentSwapKick();
  SwapPieces(p1, (p1 + a) % n(), (p1 + b) % n());
}

void TourEngine::SwapPieces(int p1, int p2, int p3) {
  const int size = n();
  const auto at = [&](int p) { return tour_[(p % size + size) % size]; };
  const int second = (p3 - p2 + size) % size;
  const int a = at(p1), b = at(p1 + 1), c = at(p2), d = at(p2 + 1), e = at(p3), f = at(p3 + 1);
  length_ += Dist(a, d) + Dist(e, b) + Dist(c, f) - Dist(a, b) - Dist(c, d) - Dist(e, f);
  const int start = (p1 + 1) % size;
  ReverseRange(start, p3);
  ReverseRange(start, (start + second - 1) % size);
  ReverseRange((start + second) % size, p3);
  for (int city : {a, b, c, d, e, f}) Activate(city);
}

void TourEngine::Judge() {
  kicked_ = false;
  KindStats& stats = kind_stats_[kick_kind_];
  stats.gain *= kStatsDecay;
  stats.work *= kStatsDecay;
  stats.work += static_cast<double>(work_ - kick_work_from_);
  ++stats.count;
  if (length_ <= length_before_kick_ + kMinGain) {
    if (length_ < length_before_kick_ - kMinGain) stats.gain += length_before_kick_ - length_;
    journal_.clear();
    return;
  }
  UndoTo(0);
  length_ = length_before_kick_;
}

}  // namespace ravlen
