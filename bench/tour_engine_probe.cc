// The tour engine alone, timed in its own work units rather than by the clock, so that a
// run gives the same figures on any machine and under any load: for tuning the search
// over many seeds, where the clock's noise would hide a change of a few percent.
//
//   tour_engine_probe --points FILE --reference LENGTH --target PERCENT --seconds S
//                     [--seeds FIRST LAST] [--shuffle K]
//
// Takes the points as the search worker does (copies dropped, the rest in list order;
// --shuffle K shuffles them first, with K as the shuffle's seed), makes the first tour as
// it does (the space-filling curve, the greedy tour when shorter, then Or-opt), and runs
// the engine from it for each seed until its tour is within PERCENT of LENGTH or S
// seconds of work have gone (kUnitsPerSecond units a second). Prints, per seed, the work
// to the target in seconds (or "-") and the best tour's excess over LENGTH at the end;
// then how many seeds reached the target, and the median and 90th percentile of their
// times (a seed that missed counts as slower than every other).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "route/curve_order.h"
#include "route/search_worker.h"
#include "route/tour_engine.h"
#include "tour_quality_instances.h"

namespace ravlen::bench {
namespace {

// Work units a second of processor time, as measured on the development machine
// (a unit took 8.2 ns on average over the search's mix of work).
constexpr double kUnitsPerSecond = 1.22e8;
// The engine runs in slices of this many units between two looks at its tour.
constexpr std::int64_t kSlice = 20000;

struct Options {
  std::string points;
  double reference = 0, target_percent = 0, seconds = 0;
  std::uint64_t first_seed = 1, last_seed = 1, shuffle = 0;
};

std::vector<TourPoint> DistinctPoints(const std::vector<TourPoint>& points) {
  std::set<std::pair<double, double>> seen;
  std::vector<TourPoint> distinct;
  for (const TourPoint& p : points)
    if (seen.insert({p.x, p.y}).second) distinct.push_back(p);
  return distinct;
}

// The work to the target in units (-1 when missed), and the best length found.
std::pair<std::int64_t, double> RunSeed(const std::vector<TourPoint>& points, double target,
                                        std::int64_t budget, std::uint64_t seed) {
  TourEngine engine;
  engine.Prepare(points);
  std::int64_t work = CurveOrderWork(static_cast<int>(points.size()));
  std::vector<int> first = CurveOrder(points);
  ImproveFirstTour(points, engine.candidates(), TourLength(points, first), &first, &work);
  engine.Begin(std::move(first), seed, work);
  const std::atomic<bool> cancel{false};
  double best = engine.tracked_length();
  while (best > target && engine.work() < budget) {
    engine.Run(kSlice, cancel);
    if (!engine.kicked()) best = std::min(best, engine.tracked_length());
  }
  return {best <= target ? engine.work() : -1, best};
}

int Probe(const Options& options) {
  std::vector<TourPoint> points = DistinctPoints(ReadPoints(options.points));
  if (points.size() < 8) {
    std::fprintf(stderr, "tour_engine_probe: %s holds fewer than 8 distinct points\n",
                 options.points.c_str());
    return 1;
  }
  if (options.shuffle != 0)
    std::shuffle(points.begin(), points.end(), std::mt19937_64(options.shuffle));
  const double target = options.reference * (1 + options.target_percent / 100);
  const auto budget = static_cast<std::int64_t>(options.seconds * kUnitsPerSecond);
  std::vector<double> times;
  for (std::uint64_t seed = options.first_seed; seed <= options.last_seed; ++seed) {
    const auto [work, best] = RunSeed(points, target, budget, seed);
    const double excess = (best / options.reference - 1) * 100;
    if (work >= 0) {
      times.push_back(work / kUnitsPerSecond);
      std::printf("seed %llu: %.4f s, %+.3f%%\n", static_cast<unsigned long long>(seed),
                  times.back(), excess);
    } else {
      times.push_back(1e300);
      std::printf("seed %llu: -, %+.3f%%\n", static_cast<unsigned long long>(seed), excess);
    }
    std::fflush(stdout);
  }
  const auto reached =
      std::count_if(times.begin(), times.end(), [](double t) { return t < 1e300; });
  std::sort(times.begin(), times.end());
  const auto show = [](double t) {
    char text[32] = "-";
    if (t < 1e300) std::snprintf(text, sizeof text, "%.4f s", t);
    return std::string(text);
  };
  std::printf("%lld of %zu within %g%% within %g s; median %s, 90th percentile %s\n",
              static_cast<long long>(reached), times.size(), options.target_percent,
              options.seconds, show(times[times.size() / 2]).c_str(),
              show(times[times.size() * 9 / 10]).c_str());
  return 0;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const auto value = [&](int ahead) { return i + ahead < argc ? argv[i + ahead] : nullptr; };
    if (flag == "--points" && value(1)) {
      options->points = argv[++i];
    } else if (flag == "--reference" && value(1)) {
      options->reference = std::atof(argv[++i]);
    } else if (flag == "--target" && value(1)) {
      options->target_percent = std::atof(argv[++i]);
    } else if (flag == "--seconds" && value(1)) {
      options->seconds = std::atof(argv[++i]);
    } else if (flag == "--seeds" && value(2)) {
      options->first_seed = std::strtoull(argv[i + 1], nullptr, 10);
      options->last_seed = std::strtoull(argv[i + 2], nullptr, 10);
      i += 2;
    } else if (flag == "--shuffle" && value(1)) {
      options->shuffle = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return false;
    }
  }
  return !options->points.empty() && options->reference > 0 && options->seconds > 0 &&
         options->first_seed <= options->last_seed;
}

}  // namespace
}  // namespace ravlen::bench

int main(int argc, char** argv) {
  ravlen::bench::Options options;
  if (!ravlen::bench::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tour_engine_probe --points FILE --reference LENGTH --target PERCENT\n"
                 "                         --seconds S [--seeds FIRST LAST] [--shuffle K]\n");
    return 2;
  }
  return ravlen::bench::Probe(options);
}
