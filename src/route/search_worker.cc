#include "route/search_worker.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "route/curve_order.h"
#include "route/greedy_order.h"
#include "route/or_opt.h"
#include "route/tour_engine.h"

namespace ravlen {
namespace {

// Work units that the worker does between two looks at its mailbox and orders.
constexpr std::int64_t kSlice = 50000;
// Least work between two offers on n points: an offer copies the whole tour.
std::int64_t OfferGap(int n) { return std::max<std::int64_t>(kSlice, std::int64_t{40} * n); }

// A trial whose tour has not shortened for this much work a point (about a second on
// 2,000 points) has settled in a local optimum that its kicks do not leave: the search
// starts a new trial. The engine with trials so, over six clustered maps of 2,000
// points in three orders each, came within 0.5% of the best tour known within 20 s of
// work in 18 of 18 runs, against 14 without. (The engine's five-edge steps made a unit
// dearer, and 60,000 units a point took over from 125,000. Four seeds on one clustered
// map reached 0.5% in 9-18 s of processor time with 125,000, 6-11 s with 60,000, and 6-9
// s once the stall was judged at every slice rather than only at one that ended between
// kicks.)
constexpr std::int64_t kStallPerPoint = 60'000;

double OrderLength(const std::vector<TourPoint>& points, const std::vector<int>& order) {
  if (order.empty()) return 0;
  double total = 0;
  const TourPoint* prev = &points[order.back()];
  for (int c : order) {
    total += std::hypot(points[c].x - prev->x, points[c].y - prev->y);
    prev = &points[c];
  }
  return total;
}

// The shortest closed tour through a handful of points, by trying every order that
// begins with point 0.
std::vector<int> ExactOrder(const std::vector<TourPoint>& points) {
  std::vector<int> order(points.size());
  std::iota(order.begin(), order.end(), 0);
  if (order.size() < 4) return order;
  std::vector<int> best = order;
  double best_length = OrderLength(points, order);
  while (std::next_permutation(order.begin() + 1, order.end())) {
    const double length = OrderLength(points, order);
    if (length < best_length) best_length = length, best = order;
  }
  return best;
}

// The first tour of a new trial: the space-filling curve's order of the points turned by
// `trial` times the golden angle, so that each trial starts from another tour, improved
// by Or-opt; false when cancelled.
bool TrialTour(const std::vector<TourPoint>& points, const Candidates& candidates, int trial,
               std::vector<int>* order, std::int64_t* work, const std::atomic<bool>* cancel) {
  const double angle = trial * 2.39996322972865332;
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<TourPoint> turned;
  turned.reserve(points.size());
  for (const TourPoint& p : points) turned.push_back({c * p.x - s * p.y, s * p.x + c * p.y});
  *order = CurveOrder(turned);
  *work += CurveOrderWork(static_cast<int>(points.size()));
  return OrOptImprove(points, candidates, order, work, cancel);
}

}  // namespace

bool ImproveFirstTour(const std::vector<TourPoint>& points, const Candidates& candidates,
                      double first_length, std::vector<int>* first, std::int64_t* work,
                      const std::atomic<bool>* cancel) {
  std::vector<int> greedy;
  if (!GreedyOrder(points, candidates, &greedy, work, cancel)) return false;
  if (OrderLength(points, greedy) < first_length) first->swap(greedy);
  return OrOptImprove(points, candidates, first, work, cancel);
}

SearchWorker::~SearchWorker() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    cancel_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SearchWorker::Restart(std::vector<TourPoint> points, std::uint64_t seed) {
  {
    std::lock_guard lock(mutex_);
    cancel_ = true;
    ++generation_;
    job_ = Job{std::move(points), seed, generation_};
    has_job_ = true;
    idle_ = false;
    offer_fresh_ = false;
    quota_ = 0;
    work_ = 0;
  }
  if (!thread_.joinable()) thread_ = std::thread(&SearchWorker::Loop, this);
  wake_.notify_all();
  done_.notify_all();
}

void SearchWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    cancel_ = true;
    ++generation_;
    has_job_ = false;
    idle_ = true;
    offer_fresh_ = false;
    quota_ = 0;
  }
  wake_.notify_all();
  done_.notify_all();
}

void SearchWorker::Hold(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  wake_.notify_all();
  done_.notify_all();
}

bool SearchWorker::Take(std::vector<int>* order, double* length) {
  std::lock_guard lock(mutex_);
  if (!offer_fresh_ || offer_generation_ != generation_) return false;
  order->swap(offer_order_);
  *length = offer_length_;
  offer_fresh_ = false;
  return true;
}

void SearchWorker::Advance(std::int64_t units) {
  std::unique_lock lock(mutex_);
  if (!has_job_ || idle_ || held_) return;
  quota_ += units;
  wake_.notify_all();
  done_.wait(lock, [&] { return quota_ <= 0 || idle_ || !has_job_ || held_ || quit_; });
}

void SearchWorker::Loop() {
  std::uint64_t started = 0;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return quit_ || (has_job_ && job_.generation != started); });
      if (quit_) return;
      job = std::move(job_);
      job_.generation = job.generation;
      started = job.generation;
      cancel_ = false;
    }
    Search(std::move(job));
  }
}

bool SearchWorker::MayGoOn(std::uint64_t generation, std::int64_t* units) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] {
    return quit_ || generation_ != generation || (!held_ && (!lockstep_ || quota_ > 0));
  });
  if (quit_ || generation_ != generation) return false;
  *units = lockstep_ ? std::min(quota_, kSlice) : kSlice;
  return true;
}

void SearchWorker::Spent(std::uint64_t generation, std::int64_t units, bool idle) {
  {
    std::lock_guard lock(mutex_);
    // A job that has been replaced counts nothing, neither against its successor nor
    // in its work.
    if (generation_ != generation) return;
    work_ += units;
    if (lockstep_) quota_ -= units;
    if (idle) idle_ = true;
  }
  done_.notify_all();
}

void SearchWorker::Offer(const Job& job, const std::vector<int>& order, double length) {
  std::vector<int> expanded;
  expanded.reserve(members_.size());
  for (int r : order)
    for (int k = start_[r]; k < start_[r + 1]; ++k) expanded.push_back(members_[k]);
  std::lock_guard lock(mutex_);
  if (generation_ != job.generation) return;
  offer_order_.swap(expanded);
  offer_length_ = length;
  offer_generation_ = job.generation;
  offer_fresh_ = true;
}

void SearchWorker::Search(Job job) {
  const std::vector<TourPoint>& points = job.points;
  const int n = static_cast<int>(points.size());
  // Points at one position become one; the groups are listed by their first point.
  std::vector<int> by_place(n);
  std::iota(by_place.begin(), by_place.end(), 0);
  std::stable_sort(by_place.begin(), by_place.end(), [&](int a, int b) {
    return points[a].x != points[b].x ? points[a].x < points[b].x : points[a].y < points[b].y;
  });
  std::vector<int> group_of(n);
  int groups = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && points[by_place[i]] == points[by_place[i - 1]]) {
      group_of[by_place[i]] = group_of[by_place[i - 1]];
    } else {
      group_of[by_place[i]] = -1 - groups++;  // numbered below, in list order
    }
  }
  std::vector<int> renumber(groups, -1);
  std::vector<TourPoint> distinct;
  int next = 0;
  for (int i = 0; i < n; ++i) {
    int& g = group_of[i];
    if (g < 0 && renumber[-1 - g] < 0) {
      renumber[-1 - g] = next++;
      distinct.push_back(points[i]);
    }
  }
  for (int i = 0; i < n; ++i)
    if (group_of[i] < 0) group_of[i] = renumber[-1 - group_of[i]];
  start_.assign(groups + 1, 0);
  for (int i = 0; i < n; ++i) ++start_[group_of[i] + 1];
  for (int g = 0; g < groups; ++g) start_[g + 1] += start_[g];
  members_.resize(n);
  std::vector<int> fill(start_.begin(), start_.end() - 1);
  for (int i = 0; i < n; ++i) members_[fill[group_of[i]]++] = i;

  if (groups <= kExactUpTo) {
    const std::vector<int> order = ExactOrder(distinct);
    Offer(job, order, OrderLength(distinct, order));
    Spent(job.generation, 0, true);
    return;
  }
  std::vector<int> first(groups);
  std::iota(first.begin(), first.end(), 0);
  if (cancel_.load()) return;
  std::vector<int> curve = CurveOrder(distinct);
  double first_length = OrderLength(distinct, first);
  // The list's own order when shorter than the curve's is a worked tour (the one adopted
  // before an edit, say): the search goes on from it as it is.
  const double curve_length = OrderLength(distinct, curve);
  const bool worked = first_length <= curve_length;
  if (!worked) first.swap(curve), first_length = curve_length;
  Offer(job, first, first_length);
  TourEngine engine;
  if (!engine.Prepare(distinct, &cancel_)) return;
  std::int64_t first_work = 0;
  if (!worked) {
    if (!ImproveFirstTour(distinct, engine.candidates(), first_length, &first, &first_work,
                          &cancel_)) {
      return;
    }
    if (const double length = OrderLength(distinct, first); length < first_length)
      Offer(job, first, length);
  }
  engine.Begin(std::move(first), job.seed, first_work);
  trials_.store(1);
  double offered = engine.tracked_length();
  std::int64_t offered_at = 0;
  std::int64_t units = 0;
  std::int64_t counted = 0;
  bool pending = false;  // a shorter tour is waiting for its offer
  // The current trial: its best tour's length and when it was reached.
  int trial = 0;
  std::int64_t trial_best_at = engine.work();
  double trial_best = engine.tracked_length();
  while (MayGoOn(job.generation, &units)) {
    engine.Run(units, cancel_, pending);
    // The engine's start (its candidates and the greedy tour) counts against the first
    // slice.
    const std::int64_t spent = engine.work() - counted;
    counted = engine.work();
    const double length = engine.tracked_length();
    if (!engine.kicked() && length < offered * (1 - 1e-12)) {
      pending = !lockstep_ && engine.work() - offered_at < OfferGap(groups);
      if (!pending) {
        Offer(job, engine.order(), length);
        offered = length;
        offered_at = engine.work();
      }
    }
    // A slice mostly ends with a kick under trial, whose tour is not yet the trial's:
    // the stall is judged at every slice all the same.
    if (!engine.kicked() && length < trial_best * (1 - 1e-12)) {
      trial_best = length;
      trial_best_at = engine.work();
    } else if (!pending && engine.work() - trial_best_at > kStallPerPoint * groups) {
      // The best tour stays offered; the new trial's are offered once shorter.
      std::vector<int> start;
      std::int64_t start_work = 0;
      if (!TrialTour(distinct, engine.candidates(), ++trial, &start, &start_work, &cancel_)) return;
      engine.Begin(std::move(start), job.seed + trial, start_work);
      trials_.store(trial + 1);
      trial_best_at = engine.work();
      trial_best = engine.tracked_length();
    }
    Spent(job.generation, spent, false);
  }
}

}  // namespace ravlen
