#include "route/candidate_order.h"

#include <charconv>
#include <cmath>
#include <string>

namespace ravlen {
namespace {

// Drawing n distinct positions by redrawing takes about n * ln(n) draws (n * 10.4 at
// the list's limit of 32767); 64 * n + 1024 is exceeded by a working generator with a
// probability below 1e-20, so reaching it means the generator is stuck.
std::int64_t DrawLimit(int n) { return std::int64_t{64} * n + 1024; }

// floor(r * n), kept within 0..n-1 whatever the generator gave.
int PositionFor(double r, int n) {
  const double scaled = r * n;
  if (!(scaled >= 0.0)) return 0;  // negative or NaN
  if (scaled >= n) return n - 1;
  return static_cast<int>(scaled);  // truncation is floor for values >= 0
}

std::string DecimalText(int value) {
  char buffer[16];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

double Distance(PointXY a, PointXY b) {
  const double dx = static_cast<double>(a.X) - b.X;
  const double dy = static_cast<double>(a.Y) - b.Y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

StepPoints ReadStepPoints(const TextList& points) {
  const int n = points.Count();
  StepPoints coords;
  coords.reserve(n);
  for (int i = 0; i < n; ++i) coords.push_back(Declarations::ParseLabel(points.At(i)));
  return coords;
}

bool DrawCandidate(int n, SearchHost& host, TextList& candidates, std::vector<int>* order) {
  candidates.Clear();
  order->clear();
  order->reserve(n);
  // "Is k already an entry?" asked of a bitmap of the positions drawn, not of the list.
  std::vector<char> taken(n, 0);
  std::int64_t draws_left = DrawLimit(n);
  while (static_cast<int>(order->size()) < n) {
    if (draws_left-- == 0) {
      for (int k = 0; k < n; ++k)
        if (!taken[k]) {
          candidates.Append(DecimalText(k));
          order->push_back(k);
        }
      return false;
    }
    const int k = PositionFor(host.Random(), n);
    if (taken[k]) continue;
    taken[k] = 1;
    candidates.Append(DecimalText(k));
    order->push_back(k);
  }
  return true;
}

TourLength MeasureCandidate(const std::vector<int>& order, const StepPoints& coords,
                            ZeroLegs zero_legs) {
  // The predecessor of the first readable point is the last readable one.
  const std::optional<PointXY>* prev = nullptr;
  int readable = 0;
  for (int k : order)
    if (coords[k]) {
      prev = &coords[k];
      ++readable;
    }
  if (readable < 2) return {TourResult::kNoTour, 0, 0.0};
  double total = 0.0;
  for (int k : order) {
    const std::optional<PointXY>& cur = coords[k];
    if (!cur) continue;
    const double d = Distance(**prev, *cur);
    if (d == 0.0 && zero_legs == ZeroLegs::kDrop) return {TourResult::kZeroLeg, 0, 0.0};
    total += d;
    prev = &cur;
  }
  return {TourResult::kMeasured, static_cast<std::int64_t>(std::trunc(total)), total};
}

void AdoptOrder(const std::vector<int>& order, TextList& points, TextList& candidates) {
  const int n = static_cast<int>(order.size());
  std::vector<std::string> labels;
  labels.reserve(n);
  for (int i = 0; i < n; ++i) labels.push_back(points.At(i));
  for (int i = 0; i < n; ++i)
    candidates.Replace(i, candidates.At(i) + " | " + labels[order[i]]);
  points.Clear();
  // The entry's text from its first "X" is its label from the label's first "X" (the
  // "k | " in front holds none).
  for (int i = 0; i < n; ++i) points.Append(AdoptedLabel(labels[order[i]]));
}

void AdoptionTexts(const std::vector<int>& order, const std::vector<std::string>& labels,
                   std::vector<std::string>* entries, std::vector<std::string>* adopted) {
  entries->resize(order.size());
  adopted->resize(order.size());
  AdoptionTexts(order, labels, 0, order.size(), entries, adopted);
}

void AdoptionTexts(const std::vector<int>& order, const std::vector<std::string>& labels,
                   std::size_t from, std::size_t to, std::vector<std::string>* entries,
                   std::vector<std::string>* adopted) {
  char digits[16];
  for (std::size_t i = from; i < to; ++i) {
    const std::string& label = labels[order[i]];
    std::string& entry = (*entries)[i];
    entry.assign(digits, std::to_chars(digits, digits + sizeof digits, order[i]).ptr);
    entry += " | ";
    entry += label;
    const std::size_t x = label.find('X');
    (*adopted)[i].assign(label, x == std::string::npos ? 0 : x);
  }
}

std::string AdoptedLabel(const std::string& label) {
  const std::size_t x = label.find('X');
  return x == std::string::npos || x == 0 ? label : label.substr(x);
}

void AdoptCandidate(const std::vector<int>& order, std::int64_t length, TextList& points,
                    TextList& candidates, SearchState& state, SearchHost& host) {
  host.SetCaption(std::string(kCaption) + kImprovementCaption +
                  std::to_string(state.BestLength - length));
  AdoptOrder(order, points, candidates);
  host.OrderAdopted();
  state.BestLength = static_cast<std::int16_t>(length);
  host.DrawPath();
}

}  // namespace ravlen
