#include "route/local_search_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "route/candidate_order.h"
#include "route/curve_order.h"
#include "route/tour_search.h"

namespace ravlen {
namespace {

// A shorter tour is adopted only when it is shorter by more than the rounding of a
// sum of up to 32767 legs could make it: the same tour found again, started at
// another point or run the other way, adds its legs in another order and may come
// out a few units in the last place shorter.
constexpr double kRelativeTolerance = 1e-9;
// Work units per point: building the improver's points and starting it; measuring a
// tour; adopting it (the entries, the list rewritten, the copy reordered).
constexpr std::int64_t kStartWork = 6;
constexpr std::int64_t kMeasureWork = 2;
constexpr std::int64_t kAdoptWork = 15;
// Of which: the texts of one point; the lists taking them.
constexpr std::int64_t kTextWork = 11;
constexpr std::int64_t kCommitWork = kAdoptWork - kTextWork;
// Longest run that a kick moves.
// Longest run that a kick moves. Measured on 1,000 uniform points over 6,000 steps:
// runs of up to 50 end 0.23 to 0.27% above the reference, up to 30 0.34 to 0.54%.
constexpr int kMaxKickRun = 50;

std::uint64_t NextRandom(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1DULL;
}

// A state for NextRandom from any number (xorshift must not start at 0).
std::uint64_t Seed(std::uint64_t value) {
  std::uint64_t state = value ^ 0x9E3779B97F4A7C15ULL;
  NextRandom(state);
  return state == 0 ? 0x9E3779B97F4A7C15ULL : state;
}

int RandomBelow(std::uint64_t& state, int bound) {
  return static_cast<int>((NextRandom(state) >> 33) % static_cast<std::uint64_t>(bound));
}

// Steps between two adoptions: each rewrites the whole list, so long lists take a few
// steps of search between them.
int AdoptionInterval(int n) { return 1 + n / 2000; }

// Kicks without a gain after which the search starts afresh.
// Measured as kMaxKickRun: 5 kicks per point end lower than 30 or 2.
std::int64_t StallLimit(int n) { return 2000 + std::int64_t{5} * n; }

std::vector<int> Identity(int n) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  return order;
}

// The readable points in list order, and where each stands in the list.
std::vector<TourPoint> Cities(const StepPoints& coords, std::vector<int>* position_of_city) {
  std::vector<TourPoint> cities;
  position_of_city->clear();
  for (std::size_t k = 0; k < coords.size(); ++k) {
    if (!coords[k]) continue;
    cities.push_back({static_cast<double>(coords[k]->X), static_cast<double>(coords[k]->Y)});
    position_of_city->push_back(static_cast<int>(k));
  }
  return cities;
}

double OrderLength(const std::vector<TourPoint>& cities, const std::vector<int>& order) {
  if (order.empty()) return 0;
  double total = 0;
  const TourPoint* prev = &cities[order.back()];
  for (int c : order) {
    total += std::hypot(cities[c].x - prev->x, cities[c].y - prev->y);
    prev = &cities[c];
  }
  return total;
}

// The tour under work in list positions.
std::vector<int> Candidate(const LocalDescent& local) {
  std::vector<int> candidate = local.frame;
  const StepPoints& coords = local.cache.coords();
  const std::vector<int>& cities = local.improver.order();
  std::size_t next = 0;
  for (int& k : candidate)
    if (coords[k]) k = local.position_of_city[cities[next++]];
  return candidate;
}

void WritePlainEntries(const std::vector<int>& candidate, TextList& candidates) {
  candidates.Clear();
  for (int k : candidate) candidates.Append(std::to_string(k));
}

// Gives the texts of the next adoption their storage ahead of it: before the first,
// and after each (the lists hand back their old texts, which may be shorter).
void WarmAdoption(LocalDescent& local, std::int64_t* spent) {
  const std::vector<std::string>& labels = local.cache.labels();
  const std::size_t n = labels.size();
  local.adopted_entries.resize(n);
  local.adopted_labels.resize(n);
  std::int64_t grown = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (auto [text, size] : {std::pair{&local.adopted_entries[i], labels[i].size() + 8},
                              std::pair{&local.adopted_labels[i], labels[i].size()}}) {
      if (text->capacity() >= size) continue;
      text->reserve(size);
      ++grown;
    }
  }
  *spent += static_cast<std::int64_t>(n) + kAdoptWork * grown / 2;
  local.warm = true;
}

// Starts the improver on `order` (cities).
void Begin(LocalDescent& local, std::vector<int> order, std::int64_t* spent) {
  *spent += kStartWork * static_cast<std::int64_t>(local.cities.size());
  local.improver.Start(std::move(local.cities), std::move(order));
  local.cities.clear();
  local.start_length = local.improver.Length();
  local.phase = local.drawn ? LocalDescent::Phase::kSearch : LocalDescent::Phase::kWarm;
  local.first_descent = local.drawn;
  // A curve's or the list's tour is offered at once; a drawn one once it has been
  // improved (at once when there is nothing to improve).
  local.improved = !local.drawn || local.improver.done();
  local.kicks_without_gain = 0;
}

// Begins a search with its first tour: a random candidate on short lists (false when
// the generator could not complete one, DrawCandidate; the next step tries again), the
// curve's order on long ones, started in the next phase.
bool StartSearch(TextList& candidates, LocalDescent& local, SearchHost& host,
                 std::int64_t* spent) {
  const StepPoints& coords = local.cache.coords();
  const int n = static_cast<int>(coords.size());
  local.cities = Cities(coords, &local.position_of_city);
  *spent += kStartWork * n;
  local.drawn = n < kCurveFrom;
  if (!local.drawn) {
    // The kicks' own generator takes its seed from the program's, once per search.
    local.random_state = Seed(static_cast<std::uint64_t>(host.Random() * 0x1.0p53));
    local.frame = Identity(n);
    local.curve = CurveOrder(local.cities);
    *spent += CurveOrderWork(n);
    local.phase = LocalDescent::Phase::kBegin;
    return true;
  }
  std::vector<int> city_at(n, -1);
  for (std::size_t c = 0; c < local.position_of_city.size(); ++c)
    city_at[local.position_of_city[c]] = static_cast<int>(c);
  if (!DrawCandidate(n, host, candidates, &local.frame)) return false;
  std::vector<int> order;
  std::uint64_t seed = 0;
  for (int k : local.frame) {
    seed = seed * 31 + static_cast<std::uint64_t>(k);
    if (city_at[k] >= 0) order.push_back(city_at[k]);
  }
  // A drawn candidate seeds the kicks' generator: no draw beyond the random orders'.
  local.random_state = Seed(seed);
  Begin(local, std::move(order), spent);
  return true;
}

// The curve's order or the list's own, whichever is shorter, starts the improver.
void BeginFromCurve(LocalDescent& local, std::int64_t* spent) {
  const int n = static_cast<int>(local.frame.size());
  std::vector<int> order = Identity(static_cast<int>(local.cities.size()));
  if (OrderLength(local.cities, local.curve) < OrderLength(local.cities, order))
    order.swap(local.curve);
  local.curve.clear();
  *spent += 2 * kMeasureWork * n;
  Begin(local, std::move(order), spent);
}


void Kick(LocalDescent& local) {
  TourImprover& improver = local.improver;
  const int n = static_cast<int>(improver.order().size());
  const int longest = std::min(kMaxKickRun, (n - 2) / 2);
  const int first = 1 + RandomBelow(local.random_state, longest);
  const int second = 1 + RandomBelow(local.random_state, longest);
  local.kick_from = improver.length_change();
  improver.Kick(RandomBelow(local.random_state, n), first, second);
  ++local.kicks;
}

// After a long run of kicks without a gain: several kicks at once, kept whatever they
// cost, so that the search goes on from another tour near the one it had.
void ShakeUp(LocalDescent& local) {
  const int n = static_cast<int>(local.improver.order().size());
  for (int i = std::clamp(n / 100, 3, 30); i > 0; --i) {
    Kick(local);
    local.improver.Keep();
  }
  local.kicks_without_gain = 0;
  ++local.restarts;
}

// The descent that follows a kick has ended: keep its tour when shorter.
void JudgeKick(LocalDescent& local) {
  TourImprover& improver = local.improver;
  const double slack = kRelativeTolerance * std::max(1.0, local.start_length);
  if (improver.length_change() < local.kick_from - slack) {
    improver.Keep();
    local.kicks_without_gain = 0;
    local.improved = true;
    ++local.kicks_kept;
  } else {
    improver.Revert();
    ++local.kicks_without_gain;
  }
}

// Descends and kicks for about `budget` units.
void Search(TextList& candidates, LocalDescent& local, std::int64_t budget) {
  TourImprover& improver = local.improver;
  const std::int64_t start = improver.work();
  const auto spent = [&] { return improver.work() - start; };
  while (spent() < budget) {
    if (!improver.done()) {
      if (!improver.Improve(budget - spent())) return;
      if (improver.kicked()) {
        JudgeKick(local);
      } else {
        local.improved = true;
        if (local.first_descent) WritePlainEntries(Candidate(local), candidates);
        local.first_descent = false;
      }
      continue;
    }
    if (!improver.ready()) {
      // Too few points to kick: the next step draws a new candidate.
      local.phase = LocalDescent::Phase::kStart;
      return;
    }
    if (local.kicks_without_gain >= StallLimit(static_cast<int>(improver.order().size()))) {
      if (local.drawn) {
        local.phase = LocalDescent::Phase::kStart;
        ++local.restarts;
        return;
      }
      ShakeUp(local);
      continue;
    }
    Kick(local);
  }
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
  local.cache.Confirm(points.Revision());
  local.warm = false;
  std::vector<int> new_position(n);
  for (int i = 0; i < n; ++i) new_position[candidate[i]] = i;
  for (int& k : local.position_of_city) k = new_position[k];
  local.frame = Identity(n);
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
  const std::size_t slice = static_cast<std::size_t>(std::max<std::int64_t>(1, allowance / kTextWork));
  const std::size_t to = std::min(n, from + slice);
  AdoptionTexts(local.adopting, local.cache.labels(), from, to, &local.adopted_entries,
                &local.adopted_labels);
  *spent += kTextWork * static_cast<std::int64_t>(to - from);
  local.adopting_written = to;
  if (to == n && *spent + kCommitWork * static_cast<std::int64_t>(n) <= room)
    CommitAdoption(points, candidates, state, host, spent);
}

// Takes the tour under work for adoption when it is shorter than the best so far.
bool OfferForAdoption(SearchState& state, std::int64_t* spent) {
  LocalDescent& local = state.Descent;
  local.improved = false;
  const double tracked = local.start_length + local.improver.length_change();
  if (!(tracked < state.LocalBest * (1 + 1e-7))) return false;
  std::vector<int> candidate = Candidate(local);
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
  improved = false;
  first_descent = false;
}

void LocalSearchStep(TextList& points, TextList& candidates, SearchState& state,
                     SearchHost& host) {
  LocalDescent& local = state.Descent;
  const std::int64_t budget = StepBudget(local.work_per_step, points.Count());
  std::int64_t spent = 0;
  local.steps_since_adoption = std::min(local.steps_since_adoption + 1, 1 << 20);
  const auto finish = [&] { local.last_step_work = spent; };
  if (!local.cache.Refresh(points, budget, &spent)) return finish();
  if (local.cache.TakeChange()) local.Stop();
  const int n = points.Count();
  // The phases before the search, each in a step of its own on long lists.
  using Phase = LocalDescent::Phase;
  for (Phase phase; (phase = local.phase) != Phase::kSearch;) {
    if (spent >= budget / 2) return finish();
    if (phase == Phase::kStart && !StartSearch(candidates, local, host, &spent)) return finish();
    if (phase == Phase::kBegin) BeginFromCurve(local, &spent);
    if (phase == Phase::kWarm) {
      WarmAdoption(local, &spent);
      local.phase = Phase::kSearch;
    }
  }
  if (!local.warm && !local.drawn) {
    WarmAdoption(local, &spent);
    if (spent >= budget / 2) return finish();
  }
  if (spent >= budget / 2) return finish();
  // An adoption whose texts are all written goes first.
  // That step's search takes a quarter of the budget: the host redraws the tour and
  // refills its lists then, which the units do not hold.
  const bool committing =
      !local.adopting.empty() && local.adopting_written == local.adopting.size();
  if (committing) CommitAdoption(points, candidates, state, host, &spent);
  const bool may_adopt = local.steps_since_adoption >= AdoptionInterval(n);
  const bool adopting = !local.adopting.empty();
  const std::int64_t reserve =
      adopting || (may_adopt && local.improved)
          ? std::min<std::int64_t>(budget / 2, (kAdoptWork + kMeasureWork) * n)
          : 0;
  const std::int64_t before = local.improver.work();
  Search(candidates, local,
         committing ? budget / 4 : std::max(budget - spent - reserve, budget / 4));
  spent += local.improver.work() - before;
  // An offer measures the tour: after a step's long piece of work (the improver's
  // sorting) it waits for the next step, so that the two never add up.
  if (!adopting && local.improved && may_adopt &&
      (spent <= budget / 2 || spent + kMeasureWork * n + budget / 8 <= 2 * budget)) {
    if (!OfferForAdoption(state, &spent)) return finish();
  }
  if (!local.adopting.empty())
    // On long lists the lists take the texts at the start of the next step, which
    // then searches little.
    ContinueAdoption(points, candidates, state, host, std::max(budget - spent, budget / 8),
                     n > kFullBudgetUpTo ? 0 : budget + budget / 2, &spent);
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

std::int64_t MaxStepWork(long budget, int n) {
  return 2 * static_cast<std::int64_t>(budget) + std::int64_t{20} * n + 2048 +
         TourImprover::MaxOvershoot(n);
}

double ClosedTourLength(const TextList& points) {
  std::vector<int> order(points.Count());
  std::iota(order.begin(), order.end(), 0);
  const TourLength tour = MeasureCandidate(order, ReadStepPoints(points), ZeroLegs::kAllow);
  return tour.result == TourResult::kMeasured ? tour.exact : 0.0;
}

}  // namespace ravlen
