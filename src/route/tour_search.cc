#include "route/tour_search.h"

#include <algorithm>
#include <vector>

#include "route/candidate_order.h"

namespace ravlen {
namespace {

// A candidate with a leg of length 0 is dropped and the step draws another. When more
// than half of the points stand at one position every order has such a leg, so a step
// tries a bounded number of candidates and then ends without adopting: up to 16 for
// small lists, fewer for long ones so that a step stays within its 10 ms tick.
int CandidatesPerStep(int n) { return std::clamp(32768 / n, 1, 16); }

void TryCandidates(TextList& points, TextList& candidates, SearchState& state,
                   SearchHost& host) {
  const int n = points.Count();
  const StepPoints coords = ReadStepPoints(points);
  std::vector<int> order;
  for (int attempt = CandidatesPerStep(n); attempt > 0; --attempt) {
    if (!DrawCandidate(n, host, candidates, &order)) return;
    const TourLength tour = MeasureCandidate(order, coords);
    if (tour.result == TourResult::kZeroLeg) continue;
    if (tour.result == TourResult::kMeasured && tour.length < state.BestLength)
      AdoptCandidate(order, tour.length, points, candidates, state, host);
    return;
  }
}

}  // namespace

void SearchStep(TextList& points, TextList& candidates, SearchState& state, SearchHost& host) {
  host.EnableTimer(false);
  if (points.Count() < 4) {
    // Too few points for a tour: the local search's worker has nothing to do.
    if (state.Mode == SearchMode::kLocalSearch) state.Descent.Stop();
  } else {
    if (state.Mode == SearchMode::kLocalSearch) {
      LocalSearchStep(points, candidates, state, host);
    } else {
      TryCandidates(points, candidates, state, host);
    }
  }
  host.EnableTimer(true);
}

void SetSearchMode(SearchState& state, SearchMode mode, const TextList& points) {
  if (mode == state.Mode) return;
  state.Mode = mode;
  state.Descent.Stop();
  if (mode == SearchMode::kLocalSearch && state.LocalBest > 0)
    state.LocalBest = std::min(state.LocalBest, ClosedTourLength(points));
}

void NoteMouseEdit(SearchState& state, const TextList& points) {
  NoteListEdit(state);
  state.BestLength = 10000;
  state.LocalBest = ClosedTourLength(points);
}

void NoteListEdit(SearchState& state) { state.Descent.Stop(); }

void CountIdleTick(SearchState& state, SearchHost& host) {
  ++state.IdleTicks;
  if (state.IdleTicks > 3) {
    host.SetOptSeq(true);
    state.IdleTicks = 0;
  }
}

void PauseSearch(SearchState& state, SearchHost& host) {
  state.Descent.Hold();
  state.IdleTicks = 0;
  host.SetOptSeq(false);
}

void EndSearch(SearchState& state) {
  state.Descent.Stop();
  state.Descent.worker.reset();
}

void OptSeqClick(SearchHost& host) { host.EnableTimer(host.OptSeqChecked()); }

}  // namespace ravlen
