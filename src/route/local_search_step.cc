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

std::vector<std::string> ReadLabels(const TextList& points) {
  std::vector<std::string> labels;
  labels.reserve(points.Count());
  for (int i = 0; i < points.Count(); ++i) labels.push_back(points.At(i));
  return labels;
}

// The coordinates of labels already read from the list (ReadStepPoints reads them
// from the list itself).
StepPoints ParseLabels(const std::vector<std::string>& labels) {
  StepPoints coords;
  coords.reserve(labels.size());
  for (const std::string& label : labels) coords.push_back(Declarations::ParseLabel(label));
  return coords;
}

// Whether the list still holds exactly the labels the descent began with.
bool Unchanged(const TextList& points, const std::vector<std::string>& labels) {
  if (points.Count() != static_cast<int>(labels.size())) return false;
  for (int i = 0; i < points.Count(); ++i)
    if (points.At(i) != labels[i]) return false;
  return true;
}

// Draws a candidate and starts a descent from it. False when the generator could not
// complete the order (DrawCandidate); there is then nothing to improve.
bool StartDescent(const TextList& points, TextList& candidates, LocalDescent& descent,
                  SearchHost& host) {
  descent.Stop();
  const int n = points.Count();
  if (!DrawCandidate(n, host, candidates, &descent.drawn)) return false;
  descent.labels = ReadLabels(points);
  const StepPoints coords = ParseLabels(descent.labels);
  std::vector<int> city_at(n, -1);
  std::vector<TourPoint> cities;
  for (int k = 0; k < n; ++k) {
    if (!coords[k]) continue;
    city_at[k] = static_cast<int>(cities.size());
    cities.push_back({static_cast<double>(coords[k]->X), static_cast<double>(coords[k]->Y)});
    descent.position_of_city.push_back(k);
  }
  std::vector<int> city_order;
  city_order.reserve(cities.size());
  for (int k : descent.drawn)
    if (city_at[k] >= 0) city_order.push_back(city_at[k]);
  descent.improver.Start(std::move(cities), std::move(city_order));
  descent.running = true;
  return true;
}

// The candidate in list positions: the improved order of the readable points in the
// places that readable points held in the drawn order, the others where they were.
std::vector<int> ImprovedCandidate(const LocalDescent& descent, const StepPoints& coords) {
  std::vector<int> candidate = descent.drawn;
  const std::vector<int>& cities = descent.improver.order();
  std::size_t next = 0;
  for (int& k : candidate)
    if (coords[k]) k = descent.position_of_city[cities[next++]];
  return candidate;
}

void WritePlainEntries(const std::vector<int>& candidate, TextList& candidates) {
  candidates.Clear();
  for (int k : candidate) candidates.Append(std::to_string(k));
}

// The descent has reached a local optimum: measure it and adopt it when shorter. The
// list still holds the labels the descent began with (checked by this step).
void FinishDescent(TextList& points, TextList& candidates, SearchState& state,
                   SearchHost& host) {
  LocalDescent& descent = state.Descent;
  const StepPoints coords = ParseLabels(descent.labels);
  const std::vector<int> candidate = ImprovedCandidate(descent, coords);
  descent.Stop();
  WritePlainEntries(candidate, candidates);
  const TourLength tour = MeasureCandidate(candidate, coords, ZeroLegs::kAllow);
  if (tour.result != TourResult::kMeasured) return;
  if (!(tour.exact < state.LocalBest - kRelativeTolerance * state.LocalBest)) return;
  const auto gain = static_cast<std::int64_t>(std::nearbyint(state.LocalBest - tour.exact));
  host.SetCaption(std::string(kCaption) + kImprovementCaption + std::to_string(gain));
  AdoptOrder(candidate, points, candidates);
  state.LocalBest = tour.exact;
  // The random orders' best follows, within its 16 bits, so that switching back to
  // them never adopts a tour longer than the one adopted here.
  state.BestLength = static_cast<std::int16_t>(std::min<std::int64_t>(tour.length, 32767));
  host.DrawPath();
}

}  // namespace

void LocalDescent::Stop() {
  running = false;
  labels.clear();
  drawn.clear();
  position_of_city.clear();
}

void LocalSearchStep(TextList& points, TextList& candidates, SearchState& state,
                     SearchHost& host) {
  LocalDescent& descent = state.Descent;
  if (!descent.running || !Unchanged(points, descent.labels)) {
    if (!StartDescent(points, candidates, descent, host)) return;
  }
  if (!descent.improver.Improve(descent.work_per_step)) return;
  FinishDescent(points, candidates, state, host);
}

double ClosedTourLength(const TextList& points) {
  std::vector<int> order(points.Count());
  std::iota(order.begin(), order.end(), 0);
  const TourLength tour = MeasureCandidate(order, ReadStepPoints(points), ZeroLegs::kAllow);
  return tour.result == TourResult::kMeasured ? tour.exact : 0.0;
}

}  // namespace ravlen
