#include "route/tour_engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "route/tour_engine_search.h"

namespace ravlen {
namespace {

// A move or kick counts as a gain only beyond this, far above the rounding of sums of
// map-sized distances, so that no two moves undo each other and every descent ends.
constexpr double kMinGain = 1e-7;
// A chain's steps are sequential moves of this many edges, and at most kMaxSteps of
// them (the marks end a chain well before).
constexpr int kMoveEdges = 5;
constexpr int kMaxSteps = 30;
// A segment swap moves runs of up to this many cities.
constexpr int kMaxSwapRun = 50;
// A double bridge whose two pieces hold more cities than this is not made.
constexpr int kMaxBridgeSpan = 1000;
// Kicks of each kind before the measured gains decide; share of the kicks that go to
// the kind that measures worse, so that its figure stays fresh; decay of the figures.
constexpr int kTrialKicks = 50;
constexpr int kExplorePercent = 10;
constexpr double kStatsDecay = 0.995;
// Kept gains of kicks: a search that has kept none for this much work a point (a few
// hundredths of a second on 2,000 points) makes every other kick a far double bridge,
// which looks for long tour edges at up to kFarBridgeSamples random cities and weighs
// kFarBridgeTriples triples of them.
constexpr std::int64_t kFarBridgeAfter = 2000;
constexpr int kFarBridgeSamples = 256;
constexpr int kFarBridgeTriples = 24;

std::uint64_t Mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

bool TourEngine::Search::Prepare(const std::vector<TourPoint>& points,
                                 const std::atomic<bool>* cancel) {
  const int count = static_cast<int>(points.size());
  x_.resize(count);
  y_.resize(count);
  for (int i = 0; i < count; ++i) x_[i] = points[i].x, y_[i] = points[i].y;
  // Small maps keep every other point as a candidate, so that every edge of the
  // shortest tour can be made.
  return candidates_.Build(x_, y_, count <= 25 ? count - 1 : Candidates::kPerPoint, &work_,
                           cancel);
}

template <class Tour>
void TourEngine::SearchOn<Tour>::Begin(const std::vector<int>& order, std::uint64_t seed) {
  const int count = static_cast<int>(order.size());
  tour_.Reset(order);
  journal_.clear();
  queue_ = order;
  queued_.assign(count, 1);
  in_chain_.assign(count, 0);
  chain_ends_.assign(count, ChainEnds{});
  chain_ = 0;
  queue_head_ = 0;
  queue_size_ = count;
  length_ = Length();
  descending_ = count >= 4;
  kicked_ = false;
  kind_stats_[0] = kind_stats_[1] = KindStats{};
  gained_at_ = work_;
  far_bridges_ = 0;
  kicks_ = 0;
  random_ = Mix(seed) | 1;
  long_edges_.clear();
}

template <class Tour>
double TourEngine::SearchOn<Tour>::Length() const {
  const std::vector<int>& order = tour_.Order();
  if (order.empty()) return 0;
  double total = 0;
  int prev = order.back();
  for (int c : order) total += Dist(prev, c), prev = c;
  return total;
}

template <class Tour>
std::uint64_t TourEngine::SearchOn<Tour>::Random() {
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  return random_ * 0x2545F4914F6CDD1DULL;
}

template <class Tour>
void TourEngine::SearchOn<Tour>::Run(std::int64_t budget, const std::atomic<bool>& cancel, bool stop_at_judge) {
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
      const int c = Dequeue();
      ++work_;
      if (!ImproveCity(c)) continue;
      Activate(c);
      // Most kicks are undone by their descent. The tour is then the one the kick found,
      // in which the descent before it had found nothing more to improve: the rest of
      // the queue would only confirm that.
      if (kicked_ && Restored()) ClearQueue();
      continue;
    }
    if (n() < 8) return;
    Kick();
  }
}

template <class Tour>
void TourEngine::SearchOn<Tour>::Activate(int c) {
  if (queued_[c]) return;
  queued_[c] = 1;
  int tail = queue_head_ + queue_size_;
  if (tail >= n()) tail -= n();
  queue_[tail] = c;
  ++queue_size_;
}

template <class Tour>
int TourEngine::SearchOn<Tour>::Dequeue() {
  const int c = queue_[queue_head_];
  queue_head_ = queue_head_ + 1 == n() ? 0 : queue_head_ + 1;
  --queue_size_;
  queued_[c] = 0;
  return c;
}

template <class Tour>
void TourEngine::SearchOn<Tour>::ClearQueue() {
  while (queue_size_ > 0) Dequeue();
}

template <class Tour>
void TourEngine::SearchOn<Tour>::UndoTo(std::size_t mark) {
  while (journal_.size() > mark) {
    // p-b and a-s are now edges: flipping the path between b and a (seen from p)
    // restores p-a and b-s.
    const Flip f = journal_.back();
    journal_.pop_back();
    work_ += tour_.Next(f.p) == f.b ? tour_.Flip(f.b, f.a) : tour_.Flip(f.a, f.b);
  }
}

template <class Tour>
void TourEngine::SearchOn<Tour>::Join(int c) {
  if (in_chain_[c] == chain_) return;
  in_chain_[c] = chain_;
  chain_ends_[c] = ChainEnds{};
}

template <class Tour>
void TourEngine::SearchOn<Tour>::Mark(EdgeKind kind, int a, int b) {
  Join(a);
  Join(b);
  for (const auto& [end, other] : {std::pair{a, b}, std::pair{b, a}}) {
    int* slots = chain_ends_[end].other[kind];
    slots[slots[0] < 0 ? 0 : 1] = other;
  }
}

template <class Tour>
bool TourEngine::SearchOn<Tour>::ImproveCity(int t1) {
  for (const int t2 : {tour_.Next(t1), tour_.Prev(t1)}) {
    if (++chain_ == 0) {  // after 2^32 chains: no stamp may match the new chain by chance
      std::fill(in_chain_.begin(), in_chain_.end(), 0);
      chain_ = 1;
    }
    Mark(kRemoved, t1, t2);
    touched_.clear();
    if (!Chain(t1, t2)) continue;
    // Wake the ends of every edge the chain changed.
    length_ -= gain_;
    Activate(t1);
    for (int c : touched_) Activate(c);
    if (!kicked_) journal_.clear();
    return true;
  }
  return false;
}

template <class Tour>
bool TourEngine::SearchOn<Tour>::Chain(int t1, int t2) {
  const std::size_t mark = journal_.size();
  double gain = Dist(t1, t2);
  for (int step = 0; step < kMaxSteps; ++step) {
    move_[0] = t1, move_[1] = t2;
    leaf_count_ = 0;
    if (Extend(1, gain)) return true;
    kopt::Plan plan;
    const Leaf* best = BestLeaf(&plan);
    if (best == nullptr) break;
    // No closing gains yet: make the best full move, whose closing edge t1-t2 the next
    // step removes again.
    std::copy(best->t, best->t + 2 * kMoveEdges, move_);
    MakeMove(plan);
    for (int i = 0; i + 1 < kMoveEdges; ++i)
      MarkStep(move_[2 * i + 1], move_[2 * i + 2], move_[2 * i + 3]);
    gain = best->gain;
    t2 = move_[2 * kMoveEdges - 1];
  }
  UndoTo(mark);
  return false;
}

template <class Tour>
bool TourEngine::SearchOn<Tour>::Extend(int i, double gain) {
  const int from = move_[2 * i - 1];
  for (int c = 0; c < candidates_.count(from); ++c) {
    const int t3 = candidates_.at(from, c);
    const double g1 = gain - candidates_.distance(from, c);
    ++work_;
    if (!(g1 > kMinGain)) break;  // the candidates come nearest first
    if (t3 == tour_.Next(from) || t3 == tour_.Prev(from)) continue;
    // An edge the chain has removed stays out, one it has added stays in.
    if (Marked(kRemoved, from, t3) || InMove(kAdded, from, t3, i - 1)) continue;
    move_[2 * i] = t3;
    for (const int t4 : {tour_.Next(t3), tour_.Prev(t3)}) {
      work_ += 4;
      if (Marked(kAdded, t3, t4) || InMove(kRemoved, t3, t4, i)) continue;
      move_[2 * i + 1] = t4;
      const double g2 = g1 + Dist(t3, t4);
      const double close = g2 - Dist(t4, move_[0]);
      if (close > kMinGain && Close(i + 1, close)) return true;
      if (i + 1 < kMoveEdges) {
        if (Extend(i + 1, g2)) return true;
      } else if (g2 > kMinGain && leaf_count_ < kLeaves) {
        leaves_[leaf_count_].gain = g2;
        std::copy(move_, move_ + 2 * kMoveEdges, leaves_[leaf_count_++].t);
      }
    }
  }
  return false;
}

template <class Tour>
bool TourEngine::SearchOn<Tour>::Close(int k, double gain) {
  work_ += 2 * k;
  kopt::Plan plan;
  if (!MakePlan(tour_, move_, k, &plan)) return false;
  MakeMove(plan);
  gain_ = gain;
  return true;
}

template <class Tour>
const typename TourEngine::SearchOn<Tour>::Leaf* TourEngine::SearchOn<Tour>::BestLeaf(
    kopt::Plan* plan) {
  const auto less = [](const Leaf& a, const Leaf& b) { return a.gain < b.gain; };
  work_ += leaf_count_;
  std::make_heap(leaves_, leaves_ + leaf_count_, less);
  // Each leaf taken goes to the end, out of the heap but still readable.
  for (; leaf_count_ > 0; --leaf_count_) {
    std::pop_heap(leaves_, leaves_ + leaf_count_, less);
    work_ += 2 * kMoveEdges;
    const Leaf& leaf = leaves_[leaf_count_ - 1];
    if (MakePlan(tour_, leaf.t, kMoveEdges, plan)) return &leaf;
  }
  return nullptr;
}

template <class Tour>
void TourEngine::SearchOn<Tour>::MakeMove(const kopt::Plan& plan) {
  kopt::Make(tour_, plan, [this](int a, int b) { Reverse(a, b); });
  for (int j = 0; j < 2 * plan.k; ++j) touched_.push_back(move_[j]);
}

template <class Tour>
void TourEngine::SearchOn<Tour>::Kick() {
  length_before_kick_ = length_;
  kick_work_from_ = work_;
  journal_.clear();
  // A search whose kicks have kept no gain for a while may sit with the clusters of its
  // map visited in a poor order: every other kick is then a far double bridge.
  if (work_ - gained_at_ > kFarBridgeAfter * n() && (kicks_ & 1) && FarBridgeKick()) {
    kick_kind_ = 2;
  } else {
    const int worse = kind_stats_[0].gain / kind_stats_[0].work <
                              kind_stats_[1].gain / kind_stats_[1].work
                          ? 0
                          : 1;
    int kind;
    if (kind_stats_[0].count < kTrialKicks || kind_stats_[1].count < kTrialKicks) {
      kind = static_cast<int>(kicks_ & 1);
    } else {
      kind = RandomBelow(100) < kExplorePercent ? worse : 1 - worse;
    }
    kick_kind_ = kind;
    if (kind == 1) {
      DoubleBridgeKick();
    } else {
      SegmentSwapKick();
    }
  }
  kicked_ = true;
  ++kicks_;
  descending_ = true;
}

template <class Tour>
bool TourEngine::SearchOn<Tour>::FarBridgeKick() {
  // Long edges: tour edges longer than every candidate of their first end, such as the
  // links between clusters. A double bridge over three of them reorders whole runs of
  // clusters, which no kick of a few nearby edges does; of a few random triples, the
  // one that adds the least length is made.
  long_edges_.clear();
  const int samples = std::min(n(), kFarBridgeSamples);
  work_ += samples;
  for (int i = 0; i < samples; ++i) {
    const int a = RandomBelow(n());
    const int count = candidates_.count(a);
    if (count == 0 || !(Dist(a, tour_.Next(a)) > candidates_.distance(a, count - 1))) continue;
    if (std::find(long_edges_.begin(), long_edges_.end(), a) == long_edges_.end())
      long_edges_.push_back(a);
  }
  const int found = static_cast<int>(long_edges_.size());
  if (found < 3) return false;
  double best = HUGE_VAL;
  int best_a = -1, best_c = -1, best_e = -1;
  for (int t = 0; t < kFarBridgeTriples; ++t) {
    int a = long_edges_[RandomBelow(found)], c = long_edges_[RandomBelow(found)],
        e = long_edges_[RandomBelow(found)];
    if (a == c || c == e || a == e) continue;
    work_ += 4;
    if (!tour_.Between(a, c, e)) std::swap(c, e);
    const int b = tour_.Next(a), d = tour_.Next(c), f = tour_.Next(e);
    const double added = Dist(a, d) + Dist(e, b) + Dist(c, f) - Dist(a, b) - Dist(c, d) - Dist(e, f);
    if (added < best) best = added, best_a = a, best_c = c, best_e = e;
  }
  if (best_a < 0) return false;
  SwapPieces(best_a, best_c, best_e);
  return true;
}

template <class Tour>
int TourEngine::SearchOn<Tour>::Walk(int c, int steps) {
  // At most 2 * kMaxSwapRun steps, little against the kick's flips: not counted.
  for (; steps > 0; --steps) c = tour_.Next(c);
  return c;
}

template <class Tour>
void TourEngine::SearchOn<Tour>::SegmentSwapKick() {
  const int longest = std::min(kMaxSwapRun, (n() - 2) / 2);
  const int first = 1 + RandomBelow(longest);
  const int second = 1 + RandomBelow(longest);
  const int a = tour_.CityAt(RandomBelow(n()));
  const int c = Walk(a, first);
  SwapPieces(a, c, Walk(c, second));
}

template <class Tour>
void TourEngine::SearchOn<Tour>::DoubleBridgeKick() {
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
  if (!tour_.Between(v, ends[0], ends[1])) std::swap(ends[0], ends[1]);
  const int span = tour_.Distance(v, ends[1], kMaxBridgeSpan);
  if (span > kMaxBridgeSpan || span + 2 > n()) return SegmentSwapKick();
  SwapPieces(v, ends[0], ends[1]);
}

template <class Tour>
bool TourEngine::SearchOn<Tour>::Restored() const {
  if (std::abs(length_ - length_before_kick_) > kMinGain) return false;
  for (const auto& [p, q] : kick_removed_)
    if (tour_.Next(p) != q && tour_.Prev(p) != q) return false;
  return true;
}

template <class Tour>
void TourEngine::SearchOn<Tour>::SwapPieces(int a, int c, int e) {
  const int b = tour_.Next(a), d = tour_.Next(c), f = tour_.Next(e);
  kick_removed_ = {{{a, b}, {c, d}, {e, f}}};
  length_ += Dist(a, d) + Dist(e, b) + Dist(c, f) - Dist(a, b) - Dist(c, d) - Dist(e, f);
  Move2Opt(a, b, e);  // a e..d c..b f
  Move2Opt(a, e, d);  // a d..e c..b f
  Move2Opt(e, c, b);  // a d..e b..c f
  for (int city : {a, b, c, d, e, f}) Activate(city);
}

template <class Tour>
void TourEngine::SearchOn<Tour>::Judge() {
  kicked_ = false;
  if (length_ < length_before_kick_ - kMinGain) gained_at_ = work_;
  if (kick_kind_ == 2) {
    ++far_bridges_;
    if (length_ <= length_before_kick_ + kMinGain) {
      journal_.clear();
    } else {
      UndoTo(0);
      length_ = length_before_kick_;
    }
    return;
  }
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

TourEngine::TourEngine() = default;
TourEngine::~TourEngine() = default;
TourEngine::TourEngine(TourEngine&&) noexcept = default;
TourEngine& TourEngine::operator=(TourEngine&&) noexcept = default;

bool TourEngine::Start(const std::vector<TourPoint>& points, std::vector<int> order,
                       std::uint64_t seed, const std::atomic<bool>* cancel) {
  if (order.size() != points.size()) throw std::invalid_argument("TourEngine: order size differs");
  if (!Prepare(points, cancel)) return false;
  Begin(std::move(order), seed);
  return true;
}

bool TourEngine::Prepare(const std::vector<TourPoint>& points, const std::atomic<bool>* cancel) {
  if (static_cast<int>(points.size()) >= kTwoLevelFrom) {
    search_ = std::make_unique<SearchOn<TwoLevelTour>>();
  } else {
    search_ = std::make_unique<SearchOn<ArrayTour>>();
  }
  return search_->Prepare(points, cancel);
}

void TourEngine::Begin(std::vector<int> order, std::uint64_t seed, std::int64_t order_work) {
  const std::size_t count = search_ ? search_->x_.size() : 0;
  if (order.size() != count) throw std::invalid_argument("TourEngine: order size differs");
  std::vector<char> seen(count, 0);
  for (const int c : order) {
    if (c < 0 || c >= static_cast<int>(count) || seen[c])
      throw std::invalid_argument("TourEngine: order is not a permutation");
    seen[c] = 1;
  }
  search_->work_ += std::max<std::int64_t>(0, order_work);
  search_->Begin(order, seed);
}

const Candidates& TourEngine::candidates() const {
  static const Candidates kNone;
  return search_ ? search_->candidates_ : kNone;
}

void TourEngine::Run(std::int64_t budget, const std::atomic<bool>& cancel, bool stop_at_judge) {
  if (search_) search_->Run(budget, cancel, stop_at_judge);
}

const std::vector<int>& TourEngine::order() const {
  static const std::vector<int> kNone;
  return search_ ? search_->order() : kNone;
}

double TourEngine::Length() const { return search_ ? search_->Length() : 0; }
bool TourEngine::kicked() const { return search_ && search_->kicked_; }
double TourEngine::tracked_length() const { return search_ ? search_->length_ : 0; }
std::int64_t TourEngine::work() const { return search_ ? search_->work_ : 0; }
std::int64_t TourEngine::kicks() const { return search_ ? search_->kicks_ : 0; }
std::int64_t TourEngine::kicks_of(int kind) const {
  if (!search_) return 0;
  return kind == 2 ? search_->far_bridges_ : search_->kind_stats_[kind].count;
}

}  // namespace ravlen
