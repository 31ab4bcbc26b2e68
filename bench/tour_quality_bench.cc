// Tour quality and responsiveness of the local search, on any map.
//
//   tour_quality_bench --points FILE --seconds S [--cpu-seconds C] [--seed K] [--threads T]
//                      [--tour-out F]
//     Runs the search worker (or T of them, seeds K, K+1, ...; the best tour of all is
//     taken) on the points of FILE (one "x y" a line) for S seconds of wall time, or
//     until the process has used C seconds of processor time if that comes first, the
//     main thread taking the best tour every 10 ms as the window does. Prints one line
//     per improvement: processor seconds of the whole process so far, wall seconds,
//     tour length. --tour-out writes the best tour's order, one zero-based index a line.
//   tour_quality_bench --window FILE --seconds S [--seed K]
//     Drives the window's own search step (SearchStep) every 10 ms over a point list of
//     the points' labels, the worker free, then edits the list (appends a point) and
//     runs S seconds more. Prints the window thread's processor time per step (median,
//     longest), the time to the first adoption, the time from the edit to the worker's
//     restart on the new points (the list read again in slices), to the first
//     adoption of a tour through the new points, and the length of the tour shown one
//     second after the first edit (the list's own order before any adoption).
//   tour_quality_bench --small [FOLDER]
//     The public instances of FOLDER (default ../shared/tsplib) and random maps of 5 to
//     20 points (exact optimum by Held-Karp), in lockstep steps: the steps each run
//     needs to reach the optimum, for seeds 1 to 5.
//   tour_quality_bench --clustered N SEED OUT | --duplicates IN SHARE SEED OUT
//     Writes a map: N points in Gaussian clusters, or IN with copies added until SHARE
//     of the points are copies.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "route/labels.h"
#include "route/search_worker.h"
#include "route/text_list.h"
#include "route/tour_search.h"
#include "tour_quality_instances.h"

#ifndef RAVLEN_TSPLIB_DIR
#define RAVLEN_TSPLIB_DIR "../shared/tsplib"
#endif

namespace ravlen::bench {
namespace {

double Clock(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
double ProcessSeconds() { return Clock(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadSeconds() { return Clock(CLOCK_THREAD_CPUTIME_ID); }
double WallSeconds() { return Clock(CLOCK_MONOTONIC); }

void Tick() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

std::map<std::string, std::string> Options(int argc, char** argv, int from) {
  std::map<std::string, std::string> options;
  for (int i = from; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  return options;
}

class HeadlessHost : public SearchHost {
 public:
  void SetCaption(const std::string&) override {}
  void DrawPath() override { ++adoptions; }
  void EnableTimer(bool) override {}
  bool OptSeqChecked() const override { return true; }
  void SetOptSeq(bool) override {}
  double Random() override { return random(); }
  UnitRandom random{1};
  int adoptions = 0;
};

std::vector<std::string> Labels(const std::vector<TourPoint>& points) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < points.size(); ++i)
    labels.push_back(Declarations::MakeLabel(std::lround(points[i].x), std::lround(points[i].y),
                                             "P" + std::to_string(i)));
  return labels;
}

int RunWorkers(const std::map<std::string, std::string>& options) {
  const std::vector<TourPoint> points = ReadPoints(options.at("--points"));
  const double seconds = std::stod(options.count("--seconds") ? options.at("--seconds") : "10");
  const std::uint64_t seed = options.count("--seed") ? std::stoull(options.at("--seed")) : 1;
  const int threads = options.count("--threads") ? std::stoi(options.at("--threads")) : 1;
  const double cpu_seconds =
      options.count("--cpu-seconds") ? std::stod(options.at("--cpu-seconds")) : HUGE_VAL;
  if (points.size() < 4) {
    std::fprintf(stderr, "fewer than four points\n");
    return 1;
  }
  std::vector<std::unique_ptr<SearchWorker>> workers;
  const double cpu0 = ProcessSeconds(), wall0 = WallSeconds();
  for (int t = 0; t < threads; ++t) {
    workers.push_back(std::make_unique<SearchWorker>());
    workers.back()->Restart(points, seed + t);
  }
  std::vector<int> best, order;
  double best_length = HUGE_VAL, length = 0;
  while (WallSeconds() - wall0 < seconds && ProcessSeconds() - cpu0 < cpu_seconds) {
    Tick();
    for (auto& worker : workers) {
      if (!worker->Take(&order, &length) || !(length < best_length)) continue;
      best_length = length;
      best = order;
      std::printf("%.3f %.3f %.4f\n", ProcessSeconds() - cpu0, WallSeconds() - wall0,
                  TourLength(points, best));
      std::fflush(stdout);
    }
  }
  workers.clear();
  if (options.count("--tour-out")) {
    std::ofstream out(options.at("--tour-out"));
    for (int k : best) out << k << '\n';
  }
  return 0;
}

// Steps of 10 ms until `done` or `seconds` pass; returns the wall seconds taken, or
// -1. Each step's processor time goes to *step_ms.
template <typename Done>
double Steps(VectorList& points, VectorList& candidates, SearchState& state, HeadlessHost& host,
             double seconds, std::vector<double>* step_ms, Done done) {
  const double wall0 = WallSeconds();
  while (WallSeconds() - wall0 < seconds) {
    const double cpu = ThreadSeconds();
    SearchStep(points, candidates, state, host);
    step_ms->push_back((ThreadSeconds() - cpu) * 1e3);
    if (std::getenv("RAVLEN_DEBUG_STEPS") && step_ms->back() > 2.5)
      std::fprintf(stderr, "step %zu: %.2f ms, %lld units, phase %d, adopting %zu/%zu, %d adoptions\n",
                   step_ms->size(), step_ms->back(),
                   static_cast<long long>(state.Descent.last_step_work),
                   static_cast<int>(state.Descent.phase), state.Descent.adopting_written,
                   state.Descent.adopting.size(), host.adoptions);
    if (done()) return WallSeconds() - wall0;
    Tick();
  }
  return -1;
}

int RunWindow(const std::map<std::string, std::string>& options) {
  const std::vector<TourPoint> points = ReadPoints(options.at("--window"));
  const double seconds = std::stod(options.count("--seconds") ? options.at("--seconds") : "5");
  VectorList list(Labels(points)), candidates;
  SearchState state;
  state.Mode = SearchMode::kLocalSearch;
  state.Descent.seed = options.count("--seed") ? std::stoull(options.at("--seed")) : 1;
  HeadlessHost host;
  NoteMouseEdit(state, list);
  std::vector<double> step_ms;
  // The tour that the list shows one second after the first edit (measured between
  // two steps, outside their times).
  const double edit0 = WallSeconds();
  double shown_at_1s = -1;
  const auto note_shown = [&] {
    if (shown_at_1s < 0 && WallSeconds() - edit0 >= 1.0) shown_at_1s = ClosedTourLength(list);
  };
  const double first = Steps(list, candidates, state, host, seconds, &step_ms, [&] {
    note_shown();
    return host.adoptions > 0;
  });
  Steps(list, candidates, state, host, seconds, &step_ms, [&] {
    note_shown();
    return false;
  });
  // The edit: a point added, as the mouse adds one.
  list.Append(Declarations::MakeLabel(1, 1, "EDIT"));
  NoteMouseEdit(state, list);
  const int adoptions = host.adoptions;
  const std::int64_t restarts = state.Descent.restarts;
  const double edit_to_restart = Steps(list, candidates, state, host, seconds, &step_ms,
                                       [&] { return state.Descent.restarts > restarts; });
  const double edit_to_adoption = edit_to_restart + Steps(list, candidates, state, host, seconds, &step_ms,
                                        [&] { return host.adoptions > adoptions; });
  std::vector<double> sorted = step_ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "points %zu steps %zu step_ms_median %.3f step_ms_max %.3f first_adoption_s %.3f "
      "edit_to_restart_s %.3f edit_to_adoption_s %.3f shown_at_1s %.1f length %.1f\n",
      points.size(), sorted.size(), sorted[sorted.size() / 2], sorted.back(), first,
      edit_to_restart, edit_to_adoption, shown_at_1s, ClosedTourLength(list));
  return 0;
}

int RunSmall(const std::string& folder) {
  std::vector<Instance> instances;
  for (Instance& instance : LoadPublicInstances(folder))
    if (instance.points.size() <= 200) instances.push_back(std::move(instance));
  for (int n : {5, 8, 10, 13, 16, 20})
    for (std::uint64_t s = 1; s <= 3; ++s)
      instances.push_back(RandomInstance("random" + std::to_string(n) + "-" + std::to_string(s),
                                         n, 640, 480, n * 100 + s, true));
  for (const Instance& instance : instances) {
    std::printf("%-14s", instance.name.c_str());
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      VectorList list(Labels(instance.points)), candidates;
      SearchState state;
      state.Mode = SearchMode::kLocalSearch;
      state.Descent.lockstep = true;
      state.Descent.seed = seed;
      HeadlessHost host;
      NoteMouseEdit(state, list);
      int steps = 0;
      for (; steps < 1000; ++steps) {
        if (ClosedTourLength(list) <= instance.optimum * (1 + 1e-9)) break;
        SearchStep(list, candidates, state, host);
      }
      std::printf(" %5d", steps);
    }
    std::printf("  steps to the optimum %.4f\n", instance.optimum);
  }
  return 0;
}

void Write(const std::vector<TourPoint>& points, const std::string& path) {
  std::ofstream out(path);
  for (const TourPoint& p : points) out << std::lround(p.x) << ' ' << std::lround(p.y) << '\n';
}

}  // namespace
}  // namespace ravlen::bench

int main(int argc, char** argv) {
  using namespace ravlen::bench;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--points") return RunWorkers(Options(argc, argv, 1));
  if (mode == "--window") return RunWindow(Options(argc, argv, 1));
  if (mode == "--small") return RunSmall(argc > 2 ? argv[2] : RAVLEN_TSPLIB_DIR);
  if (mode == "--clustered" && argc == 5) {
    Write(ClusteredPoints(std::atoi(argv[2]), 2000, 2000, std::strtoull(argv[3], nullptr, 10)),
          argv[4]);
    return 0;
  }
  if (mode == "--duplicates" && argc == 6) {
    Write(WithDuplicates(ReadPoints(argv[2]), std::atof(argv[3]),
                         std::strtoull(argv[4], nullptr, 10)),
          argv[5]);
    return 0;
  }
  std::fprintf(stderr,
               "usage: tour_quality_bench --points FILE --seconds S [--cpu-seconds C] [--seed K] "
               "[--threads T] [--tour-out FILE]\n"
               "       tour_quality_bench --window FILE --seconds S [--seed K]\n"
               "       tour_quality_bench --small [FOLDER]\n"
               "       tour_quality_bench --clustered N SEED OUT\n"
               "       tour_quality_bench --duplicates IN SHARE SEED OUT\n");
  return 2;
}
