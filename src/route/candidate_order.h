// The parts of one tour-search step: drawing a random candidate order, measuring its
// closed tour, and adopting it as the order of the point list. SearchStep
// (tour_search.h) puts them together; other search modes reuse them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "route/labels.h"
#include "route/text_list.h"
#include "route/tour_search.h"

namespace ravlen {

// The coordinates of every label of the point list, read once at the start of a step
// (nothing else runs while a step runs, so the list cannot change under it).
StepPoints ReadStepPoints(const TextList& points);

// Empties `candidates` and draws a random order of the positions 0..n-1 (n >= 1): for
// each i in turn, k = floor(r * n) for a fresh r from host.Random(), drawn again while k
// is already taken; each k is appended to `candidates` as decimal text and to *order.
// A value of r outside [0, 1) is taken as the nearest valid k.
// Returns false when the generator failed to complete the order within a generous
// bound of draws (far beyond what any working generator needs); the missing
// positions are then appended in ascending order, so that `candidates` still holds
// every position once, and the caller must not adopt the order.
bool DrawCandidate(int n, SearchHost& host, TextList& candidates, std::vector<int>* order);

enum class TourResult {
  kMeasured,  // length holds the closed tour's length
  kZeroLeg,   // two neighbouring points stand at one position: the order is dropped
  kNoTour,    // fewer than two readable points: there is nothing to measure
};
struct TourLength {
  TourResult result = TourResult::kNoTour;
  std::int64_t length = 0;  // the sum of the legs in double precision, truncated
  double exact = 0;         // the same sum before truncation
};

// What measuring does with a leg of length 0: the random orders drop such a candidate;
// the local search keeps it (points at one position belong next to each other there).
enum class ZeroLegs { kDrop, kAllow };

// The length of the closed tour that visits the points in `order`, the first point's
// predecessor being the last. A label that cannot be read has no position on the map:
// it adds no leg, and its neighbours are joined directly.
TourLength MeasureCandidate(const std::vector<int>& order, const StepPoints& coords,
                            ZeroLegs zero_legs = ZeroLegs::kDrop);

// A label as adoption carries it over: from its first "X" on, or whole without one.
std::string AdoptedLabel(const std::string& label);

// Makes `order` the order of the point list: turns each plain entry of `candidates`
// (which holds `order`) into "k | label" and refills the point list with each label
// from its first "X" (a label without "X" is carried over whole).
void AdoptOrder(const std::vector<int>& order, TextList& points, TextList& candidates);
// The texts of an adoption of `order`, with the list's labels already read (labels[k]
// is the label at position k): (*entries)[i] becomes "k | label" and (*adopted)[i] the
// label cut at its first "X", k being order[i]. The vectors' old texts lend their
// storage.
void AdoptionTexts(const std::vector<int>& order, const std::vector<std::string>& labels,
                   std::vector<std::string>* entries, std::vector<std::string>* adopted);
// The same for the positions [from, to) alone; the vectors must already hold
// order.size() texts.
void AdoptionTexts(const std::vector<int>& order, const std::vector<std::string>& labels,
                   std::size_t from, std::size_t to, std::vector<std::string>* entries,
                   std::vector<std::string>* adopted);

// Adopts `order` as the random search does: sets the caption to the gain over
// state.BestLength, runs AdoptOrder, sets BestLength to `length`
// (0 <= length < BestLength) and runs DrawPath.
void AdoptCandidate(const std::vector<int>& order, std::int64_t length, TextList& points,
                    TextList& candidates, SearchState& state, SearchHost& host);

}  // namespace ravlen
