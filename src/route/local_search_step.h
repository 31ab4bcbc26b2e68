// The "Local search" mode of the tour search, as the window's thread drives it: the
// search itself runs on a worker thread (search_worker.h, tour_engine.h); each timer
// step only reads the list when it has changed, hands the worker its points, and takes
// the worker's best tour when it is shorter than the best so far.
//
// The labels and their coordinates are kept from step to step (point_cache.h) and read
// again, in slices of the step's work budget, only when the list has changed; a change
// of the list stops the worker at once (the step that sees it) and restarts it on the
// points as they are then. A mouse edit stops it at once (NoteMouseEdit).
//
// Whenever the worker offers a tour shorter than the best so far (state.LocalBest), a
// step adopts it: the caption shows the gain, the candidate order takes the
// "k | label" entries, the point list is reordered, and DrawPath runs. On long lists a
// few steps pass between adoptions, each of which rewrites the whole list: the tour is
// taken when offered, its texts are written in slices over the next steps, and the
// lists take them at the start of a step. Every part of a step counts against its work
// budget: reading the list, measuring an offer, writing the adoption's texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "route/local_search.h"
#include "route/point_cache.h"
#include "route/search_worker.h"
#include "route/text_list.h"

namespace ravlen {

class SearchHost;
struct SearchState;

// Work units (tour_engine.h) that one step may spend: about 2 ms on the development
// machine. An adoption's texts are written in slices of the steps' budgets; only the
// lists' taking them (the copy reordered, the lists exchanged) is one piece, of
// kCommitWork units a point.
inline constexpr long kLocalSearchWorkPerStep = 250000;
// Up to this many points a step spends the whole work_per_step. Beyond, a unit takes
// longer (the tour and its points no longer sit in the processor's caches: 14 to 20 ns
// at 10,000 points against 8 at 1,000), so the step's share falls, to 70% at 10,000
// points and 60% from 16,000 on, which keeps its processor time near 2 ms.
inline constexpr int kFullBudgetUpTo = 2000;

// The local search under way, kept from one step to the next.
struct LocalDescent {
  // kStart hands the worker the points; kSearch takes its tours.
  enum class Phase { kStart, kSearch };

  PointCache cache;
  Phase phase = Phase::kStart;
  // The worker, started by the first search.
  std::unique_ptr<SearchWorker> worker;
  // Lockstep (tests and the benchmark's simulated ticks): each step lets the worker do
  // the step's budget of work and waits for it, so that runs repeat exactly.
  bool lockstep = false;
  // Seed of the worker's generator: the first search takes it, each later one the next.
  std::uint64_t seed = 1;
  // The worker's point c is the readable label at list position position_of_city[c].
  std::vector<int> position_of_city;
  int steps_since_adoption = 1 << 20;
  long work_per_step = kLocalSearchWorkPerStep;
  // Texts of the last adoption, kept so that the next reuses their storage.
  std::vector<std::string> adopted_entries;
  std::vector<std::string> adopted_labels;
  // Their former storage, once too small for the points: its texts move over in slices.
  std::vector<std::string> outgrown_entries;
  std::vector<std::string> outgrown_labels;
  bool warm = false;  // their storage is ready for the next adoption
  std::size_t warmed = 0;  // texts whose storage is ready, while !warm
  // An adoption under way: the tour in list positions and its length, measured when
  // it was taken. Its texts are written in slices over the following steps; the lists
  // take them all at once when the last is written. Empty when none is under way.
  std::vector<int> adopting;
  double adopting_exact = 0;
  std::int64_t adopting_length = 0;
  std::size_t adopting_written = 0;

  // What the steps did, for tests and benchmarks.
  std::int64_t last_step_work = 0;  // units the last step charged on this thread
  std::int64_t restarts = 0;        // searches handed to the worker

  // Drops the search under way and stops the worker's work at once; the next step
  // begins a new one. The copy of the list stays (it is still checked against the
  // list) and so does work_per_step.
  void Stop();
  // Holds the worker while the search pauses; the next step lets it go on.
  void Hold();
};

// One local-search step over a list of at least four points (SearchStep has disabled
// the timer and enables it afterwards). Adoption: when the tour under work, measured
// exactly over the list's labels (legs of length 0 allowed, unreadable labels adding no
// leg), is shorter than state.LocalBest: the caption shows the gain rounded to a whole
// number, the entries take their "k | label" form, the point list is reordered,
// LocalBest becomes the exact length, BestLength the truncated length (at most 32767),
// and DrawPath runs.
void LocalSearchStep(TextList& points, TextList& candidates, SearchState& state,
                     SearchHost& host);

// The units that one step over a list of n points may spend with `work_per_step` set.
std::int64_t StepBudget(long work_per_step, int n);

// The exact length of the closed tour through the list in its order; unreadable labels
// add no leg; 0 with fewer than two readable points.
double ClosedTourLength(const TextList& points);

}  // namespace ravlen
