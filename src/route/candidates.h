// Candidate neighbours of each point for the tour engine (tour_engine.h): the nearest
// point in each of the four quadrants around it, filled up with its nearest others to
// kPerPoint, nearest first. Quadrant neighbours keep a way out in every direction on
// clustered and collinear maps, where the nearest few may all lie on one side.
//
// Points are bucketed in a grid of about two a cell and searched ring by ring around
// each point, so building costs roughly in proportion to the number of points.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace ravlen {

class Candidates {
 public:
  static constexpr int kPerPoint = 5;
  // The most candidates a point may keep (small maps keep every other point).
  static constexpr int kMostPerPoint = 24;

  // Builds the lists for the points (x[i], y[i]), which should be pairwise distinct,
  // `per_point` (at most kMostPerPoint) for each; adds the units spent (one a point
  // considered) to *work. Returns false, with the lists unfinished, as soon as
  // `cancel` (looked at every few hundred points) is set.
  bool Build(const std::vector<double>& x, const std::vector<double>& y, int per_point,
             std::int64_t* work, const std::atomic<bool>* cancel = nullptr);

  int count(int c) const { return count_[c]; }
  // The i-th candidate of c and its distance, i < count(c), nearest first.
  int at(int c, int i) const { return city_[static_cast<std::size_t>(c) * per_point_ + i]; }
  double distance(int c, int i) const {
    return distance_[static_cast<std::size_t>(c) * per_point_ + i];
  }

 private:
  std::vector<int> city_;
  std::vector<double> distance_;
  std::vector<int> count_;
  int per_point_ = kPerPoint;
};

}  // namespace ravlen
