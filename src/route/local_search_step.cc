#include "route/local_search_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "route/candidate_order.h"
#include "route/tour_search.h"

namespace ravlen {
namespace {

// A shorter tour is adopted only when it is shorter by more than the rounding of a
// sum of up to 32767 legs could make it: the same tour found again, started at
// another point or run the other way, adds its legs in another order and may come
// out a few units in the last place shorter.
constexpr double kRelativeTolerance = 1e-9;
// Work units per point: handing the worker its points; measuring an offer; adopting
// it (the entries, the list rewritten, the copy reordered).
constexpr std::int64_t kStartWork = 6;
constexpr std::int64_t kMeasureWork = 2;
constexpr std::int64_t kAdoptWork = 26;
// Of which: the texts of one point (two strings built, the copy's reorder readied:
// 0.2-0.5 us on the development machine, more while the other core is busy); the
// lists taking them.
constexpr std::int64_t kTextWork = 22;
// Storage reserved for one text ahead of an adoption (an allocation, on a heap that
// the worker uses too).
constexpr std::int64_t kReserveWork = 40;
constexpr std::int64_t kCommitWork = kAdoptWork - kTextWork;

// Steps between two adoptions: each rewrites the whole list, so long lists take a few
// steps between them.
int AdoptionInterval(int n) { return 1 + n / 2000; }

// The readable points in list order, and where each stands in the list.
std::vector<TourPoint> Cities(const StepPoints& coords, std::vector<int>* position_of_city) {
  std::vector<TourPoint> cities;
  cities.reserve(coords.size());
  position_of_city->clear();
  position_of_city->reserve(coords.size());
  for (std::size_t k = 0; k < coords.size(); ++k) {
    if (!coords[k]) continue;
    cities.push_back({static_cast<double>(coords[k]->X), static_cast<double>(coords[k]->Y)});
    position_of_city->push_back(static_cast<int>(k));
  }
  return cities;
}

// The worker's tour (cities) in list positions: an unreadable label keeps its place, the
// readable places take the worker's order in turn.
std::vector<int> Candidate(const LocalDescent& local, const std::vector<int>& cities) {
  const StepPoints& coords = local.cache.coords();
  std::vector<int> candidate(coords.size());
  std::size_t next = 0;
  for (std::size_t k = 0; k < coords.size(); ++k)
    candidate[k] = coords[k] ? local.position_of_city[cities[next++]] : static_cast<int>(k);
  return candidate;
}

// Storage for `n` texts that grows a slice at a time (Place): the first touch of a
// megabyte of texts, or its move to a larger block, is work too.
void Regrow(std::vector<std::string>* texts, std::vector<std::string>* outgrown, std::size_t n) {
  if (texts->capacity() >= n) return;
  if (outgrown->empty()) outgrown->swap(*texts);
  texts->clear();
  texts->reserve(n + n / 8);  // room for the points that the mouse adds next
}

// Text i of storage that Regrow readied, moved from the outgrown storage if it had one.
std::string& Place(std::vector<std::string>* texts, std::vector<std::string>* outgrown,
                   std::size_t i) {
  if (texts->size() <= i) {
    texts->emplace_back(i < outgrown->size() ? std::move((*outgrown)[i]) : std::string());
  }
  return (*texts)[i];
}

// Gives the texts of the next adoption their storage ahead of it: before the first,
// and after each (the lists hand back their old texts, which may be shorter); in
// slices of about `allowance` units.
void WarmAdoption(LocalDescent& local, std::int64_t allowance, std::int64_t* spent) {
  const std::vector<std::string>& labels = local.cache.labels();
  const std::size_t n = labels.size();
  Regrow(&local.adopted_entries, &local.outgrown_entries, n);
  Regrow(&local.adopted_labels, &local.outgrown_labels, n);
  const std::int64_t start = *spent;
  std::size_t i = local.warmed;
  for (; i < n && *spent - start < allowance; ++i) {
    *spent += 1;
    for (auto [text, size] :
         {std::pair{&Place(&local.adopted_entries, &local.outgrown_entries, i), labels[i].size() + 8},
          std::pair{&Place(&local.adopted_labels, &local.outgrown_labels, i), labels[i].size()}}) {
      if (text->capacity() >= size) continue;
      text->reserve(size);
      *spent += kReserveWork;
    }
  }
  local.warmed = i;
  local.warm = i == n;
  if (local.warm) {
    // What is left of the outgrown storage is texts beyond n and emptied ones.
    local.outgrown_entries = {};
    local.outgrown_labels = {};
  }
}

// Hands the worker the readable points of the list as they are now.
void StartSearch(LocalDescent& local, std::int64_t* spent) {
  const StepPoints& coords = local.cache.coords();
  const int n = static_cast<int>(coords.size());
  std::vector<TourPoint> cities = Cities(coords, &local.position_of_city);
  *spent += kStartWork * n;
  local.warm = false;
  local.warmed = 0;
  if (!local.worker) {
    local.worker = std::make_unique<SearchWorker>();
    local.worker->SetLockstep(local.lockstep);
  }
  local.worker->Restart(std::move(cities), local.seed + static_cast<std::uint64_t>(local.restarts));
  ++local.restarts;
  local.phase = LocalDescent::Phase::kSearch;
}

// The lists take the adoption's texts, all written: the caption shows the gain, the
// candidate order and the point list are refilled, and DrawPath runs. Nothing is
// adopted when the best has meanwhile become shorter (a mouse edit).
void CommitAdoption(TextList& points, TextList& candidates, SearchState& state,
                    SearchHost& host, std::int64_t* spent) {
  LocalDescent& local = state.Descent;
  std::vector<int> candidate;
  candidate.swap(local.adopting);
  const double exact = local.adopting_exact;
  if (!(exact < state.LocalBest - kRelativeTolerance * state.LocalBest)) return;
  const int n = static_cast<int>(candidate.size());
  *spent += kCommitWork * n;
  const auto gain = static_cast<std::int64_t>(std::nearbyint(state.LocalBest - exact));
  host.SetCaption(std::string(kCaption) + kImprovementCaption + std::to_string(gain));
  local.cache.Reorder(candidate, local.adopted_labels);
  candidates.Exchange(&local.adopted_entries);
  points.Exchange(&local.adopted_labels);
  host.OrderAdopted();
  local.cache.Confirm(points.Revision());
  local.warm = false;
  local.warmed = 0;
  std::vector<int> new_position(n);
  for (int i = 0; i < n; ++i) new_position[candidate[i]] = i;
  for (int& k : local.position_of_city) k = new_position[k];
  local.steps_since_adoption = 0;
  state.LocalBest = exact;
  // The random orders' best follows, within its 16 bits, so that switching back to
  // them never adopts a tour longer than the one adopted here.
  state.BestLength =
      static_cast<std::int16_t>(std::min<std::int64_t>(local.adopting_length, 32767));
  host.DrawPath();
}

// Writes the texts of the adoption under way for about `allowance` units (at least
// one point), and lets the lists take them when they are all written and the
// step's `room` holds that too.
void ContinueAdoption(TextList& points, TextList& candidates, SearchState& state,
                      SearchHost& host, std::int64_t allowance, std::int64_t room,
                      std::int64_t* spent) {
  LocalDescent& local = state.Descent;
  const std::size_t n = local.adopting.size();
  const std::size_t from = local.adopting_written;
  const std::size_t slice =
      static_cast<std::size_t>(std::max<std::int64_t>(1, allowance / kTextWork));
  const std::size_t to = std::min(n, from + slice);
  AdoptionTexts(local.adopting, local.cache.labels(), from, to, &local.adopted_entries,
                &local.adopted_labels);
  local.cache.PrepareReorder(to);
  *spent += kTextWork * static_cast<std::int64_t>(to - from);
  local.adopting_written = to;
  if (to == n && *spent + kCommitWork * static_cast<std::int64_t>(n) <= room)
    CommitAdoption(points, candidates, state, host, spent);
}

// Takes the worker's offer for adoption when it is shorter than the best so far.
bool TakeOffer(SearchState& state, std::int64_t* spent) {
  LocalDescent& local = state.Descent;
  std::vector<int> cities;
  double length = 0;
  if (!local.worker->Take(&cities, &length)) return false;
  if (!(length < state.LocalBest * (1 + 1e-7))) return false;
  std::vector<int> candidate = Candidate(local, cities);
  const int n = static_cast<int>(candidate.size());
  *spent += kMeasureWork * n;
  const TourLength tour = MeasureCandidate(candidate, local.cache.coords(), ZeroLegs::kAllow);
  if (tour.result != TourResult::kMeasured) return false;
  if (!(tour.exact < state.LocalBest - kRelativeTolerance * state.LocalBest)) return false;
  local.adopting = std::move(candidate);
  local.adopting_exact = tour.exact;
  local.adopting_length = tour.length;
  local.adopting_written = 0;
  local.adopted_entries.resize(n);
  local.adopted_labels.resize(n);
  return true;
}

}  // namespace

void LocalDescent::Stop() {
  phase = Phase::kStart;
  adopting.clear();
  if (worker) worker->Stop();
}

void LocalDescent::Hold() {
  if (worker) worker->Hold(true);
}

void LocalSearchStep(TextList& points, TextList& candidates, SearchState& state,
                     SearchHost& host) {
  LocalDescent& local = state.Descent;
  const std::int64_t budget = StepBudget(local.work_per_step, points.Count());
  std::int64_t spent = 0;
  local.steps_since_adoption = std::min(local.steps_since_adoption + 1, 1 << 20);
  const auto finish = [&] { local.last_step_work = spent; };
  if (!local.cache.Refresh(points, budget, &spent)) {
    // The list has changed and is being read: nothing of the old points goes on.
    if (local.phase != LocalDescent::Phase::kStart) local.Stop();
    return finish();
  }
  if (local.cache.TakeChange()) local.Stop();
  // Nothing is adopted before the first mouse edit sets the best so far, so no search
  // runs for it.
  if (state.LocalBest <= 0) return finish();
  const int n = points.Count();
  if (local.phase == LocalDescent::Phase::kStart) {
    // In a step of its own when it does not fit beside what this step has done.
    if (spent > 0 && spent + kStartWork * n > budget) return finish();
    StartSearch(local, &spent);
    if (spent >= budget / 2) return finish();
  }
  local.worker->Hold(false);
  if (local.lockstep) local.worker->Advance(local.work_per_step);
  if (!local.warm) {
    WarmAdoption(local, budget - spent, &spent);
    if (!local.warm || spent >= budget / 2) return finish();
  }
  // An adoption whose texts are all written goes first, at the start of a step.
  if (!local.adopting.empty() && local.adopting_written == local.adopting.size()) {
    if (spent >= budget / 8) return finish();
    CommitAdoption(points, candidates, state, host, &spent);
    return finish();
  }
  if (local.adopting.empty()) {
    if (local.steps_since_adoption < AdoptionInterval(n) || !TakeOffer(state, &spent))
      return finish();
  }
  // On long lists the texts take at most half a step (their writing costs up to twice
  // its units when the caches are cold), and the lists take them at the start of a
  // later step.
  const bool long_list = n > kFullBudgetUpTo;
  ContinueAdoption(points, candidates, state, host,
                   std::max((long_list ? budget / 2 : budget) - spent, budget / 8),
                   long_list ? 0 : budget + budget / 2, &spent);
  finish();
}

std::int64_t StepBudget(long work_per_step, int n) {
  const double share =
      n <= kFullBudgetUpTo
          ? 1.0
          : std::clamp(1.0 - 0.3 * std::log2(static_cast<double>(n) / kFullBudgetUpTo) /
                                 std::log2(5.0),
                       0.6, 1.0);
  return std::max<std::int64_t>(1, std::llround(static_cast<double>(work_per_step) * share));
}

double ClosedTourLength(const TextList& points) {
  std::vector<int> order(points.Count());
  std::iota(order.begin(), order.end(), 0);
  const TourLength tour = MeasureCandidate(order, ReadStepPoints(points), ZeroLegs::kAllow);
  return tour.result == TourResult::kMeasured ? tour.exact : 0.0;
}

}  // namespace ravlen
