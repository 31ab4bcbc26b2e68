// The "Local search" mode of the tour search: iterated local search over the points of
// the list, spread over the timer's steps.
//
// A search begins with a first tour: on short lists a random candidate drawn as the
// random orders draw it; from kCurveFrom points on, the shorter of the list's own order
// and the order along a space-filling curve (curve_order.h), so that a long list gets
// a good tour within its first steps. The TourImprover (local_search.h) takes it down
// to a local optimum. Then each kick swaps two short runs of nearby positions, the
// descent re-checks the six points it touched, and the result is kept when shorter,
// undone otherwise. After many kicks without a gain the search starts afresh: a new
// random candidate on short lists, several kicks at once kept whatever they cost on
// long ones. Lists of fewer than eight points take a new random candidate each step.
// The kicks' positions come from a generator of the search's own, seeded once per
// search: on long lists by one draw from the program's generator, on short ones by the
// drawn candidate, so that they draw nothing beyond what the random orders draw.
//
// Whenever the tour under work is shorter than the best so far (state.LocalBest), a
// step adopts it at its end: the caption shows the gain, the candidate order takes the
// "k | label" entries, the point list is reordered, and DrawPath runs. On long lists a
// few steps pass between adoptions, each of which rewrites the whole list: the tour is
// taken when found, its texts are written in slices over the next steps, and the
// lists take them at the start of a step that then searches a quarter of its budget.
//
// The labels and their coordinates are kept from step to step (point_cache.h) and read
// again, in slices, only when the list has changed; a change of the list begins a new
// search over the points as they are then. Every part of a step counts against its
// work budget: reading the list, the first tour, the descent and kicks, the adoption.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "route/local_search.h"
#include "route/point_cache.h"
#include "route/text_list.h"

namespace ravlen {

class SearchHost;
struct SearchState;

// Work units (local_search.h) that one step may spend: about 2 ms on the development
// machine. An adoption's texts are written in slices of the steps' budgets; only the
// lists' taking them (the copy reordered, the lists exchanged) is one piece, of
// kCommitWork units a point.
inline constexpr long kLocalSearchWorkPerStep = 250000;
// Up to this many points a step spends the whole work_per_step. Beyond, a unit takes
// longer (the tour and its points no longer sit in the processor's caches: 14 to 20 ns
// at 10,000 points against 8 at 1,000), so the step's share falls, to 70% at 10,000
// points and 60% from 16,000 on, which keeps its processor time near 2 ms.
inline constexpr int kFullBudgetUpTo = 2000;
// From this many points on, the first tour comes from the list or the curve.
inline constexpr int kCurveFrom = 150;

// The local search under way, kept from one step to the next.
struct LocalDescent {
  // kStart draws a candidate, or orders the points along the curve; on long lists the
  // first tour's start (kBegin) and the adoption's text storage (kWarm) take steps of
  // their own.
  enum class Phase { kStart, kBegin, kWarm, kSearch };

  PointCache cache;
  TourImprover improver;
  Phase phase = Phase::kStart;
  // The tour under work in list positions: frame[i] is an unreadable label's position,
  // which keeps its place; the readable places take the improver's order in turn.
  std::vector<int> frame;
  // The improver's city c is the readable label at list position position_of_city[c].
  std::vector<int> position_of_city;
  // The first tour was a random candidate.
  bool drawn = false;
  // The readable points, and the curve's order of them, between kStart and kBegin.
  std::vector<TourPoint> cities;
  std::vector<int> curve;
  // The improver's length at its start; its length now adds length_change().
  double start_length = 0;
  // length_change() when the open kick began.
  double kick_from = 0;
  // The first descent from a random candidate has not ended yet.
  bool first_descent = false;
  // A tour shorter than before is under work and not yet offered for adoption.
  bool improved = false;
  std::int64_t kicks_without_gain = 0;
  int steps_since_adoption = 1 << 20;
  std::uint64_t random_state = 0x9E3779B97F4A7C15ULL;
  long work_per_step = kLocalSearchWorkPerStep;
  // Texts of the last adoption, kept so that the next reuses their storage.
  std::vector<std::string> adopted_entries;
  std::vector<std::string> adopted_labels;
  bool warm = false;  // their storage is ready for the next adoption
  // An adoption under way: the tour in list positions and its length, measured when
  // it was taken. Its texts are written in slices over the following steps; the lists
  // take them all at once when the last is written. Empty when none is under way.
  std::vector<int> adopting;
  double adopting_exact = 0;
  std::int64_t adopting_length = 0;
  std::size_t adopting_written = 0;

  // What the steps did, for tests and benchmarks.
  std::int64_t last_step_work = 0;  // units the last step charged
  std::int64_t kicks = 0;
  std::int64_t kicks_kept = 0;
  std::int64_t restarts = 0;

  // Drops the search under way; the next step begins a new one. The copy of the list
  // stays (it is still checked against the list) and so does work_per_step.
  void Stop();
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

// The most work that one step charges with `budget` units per step on n points: its
// slices stop at the budget, and no single piece (a first tour, an adoption, the
// improver's sorting or one move) is larger than the rest of this bound.
std::int64_t MaxStepWork(long budget, int n);

// The exact length of the closed tour through the list in its order; unreadable labels
// add no leg; 0 with fewer than two readable points.
double ClosedTourLength(const TextList& points);

}  // namespace ravlen
