// The thread that runs the local search (tour_engine.h) beside the window's thread.
//
// The window's thread hands it the points of the list (Restart) and takes the best
// tour found so far from a mailbox (Take), at most once a tick; the worker touches
// nothing else. Every Restart and Stop counts a generation up and cancels the work
// under way at once (the engine checks between two examinations of a city); an offer
// is taken only when it was made for the current generation, so no tour of points
// that have since changed is ever handed out.
//
// Points at one position are searched as one (the engine needs distinct points) and
// given back next to each other. Up to kExactUpTo distinct points the worker tries
// every order. The first tour offered is the shorter of the points' own order and their
// order along a space-filling curve. The points' own order, when shorter, is a worked
// tour (the one adopted before an edit, say) and the search goes on from it. Otherwise,
// once the engine's candidates are built, the shorter of the curve's tour and the greedy
// tour over them (greedy_order.h) is improved by Or-opt (or_opt.h) and offered when
// shorter than the first offer, and the search goes on from that.
//
// A trial whose tour has stopped shortening (for about a second of work on 2,000
// points, in proportion on others) has settled where its kicks cannot lead it out, as
// on clustered maps where a tour visits the clusters in a poor order. The search then
// begins a new trial, from the space-filling curve's tour of the points turned by
// another angle, improved by Or-opt; the best tour found stays offered, and a trial's
// tours are offered once shorter.
//
// In lockstep (tests, and the benchmark's simulated ticks) the worker does only the
// work that Advance allows and the caller waits for it, so that a seed gives the same
// tours however the threads are scheduled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "route/candidates.h"
#include "route/local_search.h"

namespace ravlen {

// The worker's first tour once the candidates are built: the greedy tour over
// `candidates` when shorter than *first (of `first_length`), then *first improved by
// Or-opt; the units spent are added to *work. False when cancelled.
bool ImproveFirstTour(const std::vector<TourPoint>& points, const Candidates& candidates,
                      double first_length, std::vector<int>* first, std::int64_t* work,
                      const std::atomic<bool>* cancel = nullptr);

class SearchWorker {
 public:
  // Up to this many distinct points every order is tried.
  static constexpr int kExactUpTo = 8;

  SearchWorker() = default;
  // Cancels the work under way and joins the thread.
  ~SearchWorker();
  SearchWorker(const SearchWorker&) = delete;
  SearchWorker& operator=(const SearchWorker&) = delete;

  // Cancels the work under way and begins a search over `points` with a generator
  // seeded by `seed`. Starts the thread on the first call.
  void Restart(std::vector<TourPoint> points, std::uint64_t seed);
  // Cancels the work under way; the worker waits for the next Restart.
  void Stop();
  // Holds the search where it is, or lets it go on; a held search keeps its tour.
  void Hold(bool held);
  // The best tour of the current generation when it is newer than the last taken:
  // the indices of the points given to Restart in visiting order, and its length.
  bool Take(std::vector<int>* order, double* length);

  // Lockstep: Advance lets the worker do `units` of work and waits until it has (or
  // has nothing left to do). Set before the first Restart.
  void SetLockstep(bool lockstep) { lockstep_ = lockstep; }
  void Advance(std::int64_t units);

  // For tests and benchmarks: work done in the current generation (none counts once
  // it has been cancelled).
  std::int64_t work() const { return work_.load(); }
  // Trials that the search under way has begun, the first included (written by the
  // worker as it begins them: the last search's count until the next one's first).
  int trials() const { return trials_.load(); }

 private:
  struct Job {
    std::vector<TourPoint> points;
    std::uint64_t seed = 0;
    std::uint64_t generation = 0;
  };
  void Loop();
  void Search(Job job);
  // Posts `order` (over the distinct points) expanded to every point, if the job is
  // still current.
  void Offer(const Job& job, const std::vector<int>& order, double length);
  // Waits until the job may do more work; false when it has been replaced or the
  // worker ends. *units is the work it may do now.
  bool MayGoOn(std::uint64_t generation, std::int64_t* units);
  void Spent(std::uint64_t generation, std::int64_t units, bool idle);

  std::mutex mutex_;
  std::condition_variable wake_;   // the worker waits here for work
  std::condition_variable done_;   // Advance waits here
  bool quit_ = false;
  bool held_ = false;
  bool has_job_ = false;
  Job job_;
  std::uint64_t generation_ = 0;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> lockstep_{false};
  std::int64_t quota_ = 0;   // lockstep: work still allowed
  bool idle_ = true;         // the current job has nothing more to do
  // Mailbox.
  std::uint64_t offer_generation_ = 0;
  bool offer_fresh_ = false;
  std::vector<int> offer_order_;
  double offer_length_ = 0;
  // The point groups of the current job: members_[start_[r] .. start_[r+1]) are the
  // points at distinct position r.
  std::vector<int> members_, start_;
  std::atomic<std::int64_t> work_{0};
  std::atomic<int> trials_{0};
  std::thread thread_;
};

}  // namespace ravlen
