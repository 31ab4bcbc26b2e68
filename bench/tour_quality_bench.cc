// Tour quality of the two search modes, headless: the search's own SearchStep runs
// once per simulated 10 ms tick over a point list of labels, with a host whose random
// numbers come from a seeded generator.
//
// Each run starts as after a mouse add (NoteMouseEdit): BestLength 10000 for the random
// orders, the length of the listed order as the local search's best. The list starts
// in the instance's order.
//
// Instances, from the folder named by RAVLEN_TSPLIB or the first argument that is not a
// benchmark flag (default: ../shared/tsplib beside the source tree), whose README
// tables give the shortest known tours (public instances) or reference tours (the
// uniform maps) in their last column: the public ones, run 100 and 1,000 steps in both
// modes; the uniform maps of 1,000, 5,000 and 10,000 points, run 6,000 steps (1 minute)
// in the local mode and measured after 100 and 6,000; random maps of 10 and 20 points
// on a 640 x 480 map, whose optimum a Held-Karp solver gives; random maps of 200, 2,000
// and 32,767 points on a 2,000 x 2,000 map, for the step times.
//
// Counters per benchmark, over RAVLEN_QUALITY_RUNS runs with different seeds (5 unless
// set; the uniform maps take 3): ratio_worst and ratio_mean of the adopted tour to the
// optimum (exact Euclidean lengths; below 1 where a run beat it), or length_mean where
// none is known; step_max_ms, the longest single step by the thread's processor time
// (each step's fastest of RAVLEN_TIMING_REPEATS repeats, 3 unless set; on the large
// maps of their first 400 steps); step_max_wall_ms, the longest step by the wall clock, which also holds
// the time other programs took the core away; first_adoption_step; adoptions per run.
// RAVLEN_STEP_WORK overrides the local search's work budget per step,
// RAVLEN_SCALE_STEPS the 6,000 steps of the uniform maps (for short tuning runs);
// RAVLEN_DEBUG_STEPS=1 prints each step above 2.5 ms with its work and phase.
// The program ends with a table of the figures against their budgets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <time.h>

#include "route/labels.h"
#include "route/text_list.h"
#include "route/tour_search.h"
#include "tour_quality_instances.h"

#ifndef RAVLEN_TSPLIB_DIR
#define RAVLEN_TSPLIB_DIR "../shared/tsplib"
#endif

namespace ravlen::bench {
namespace {

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// The window as the search sees it, without a window: a seeded generator, and a count
// of the tours drawn (one per adoption).
class HeadlessHost : public SearchHost {
 public:
  explicit HeadlessHost(std::uint64_t seed) : random_(seed) {}
  void SetCaption(const std::string&) override {}
  void DrawPath() override { ++adoptions_; }
  void EnableTimer(bool) override {}
  bool OptSeqChecked() const override { return true; }
  void SetOptSeq(bool) override {}
  double Random() override { return random_(); }
  int adoptions() const { return adoptions_; }

 private:
  UnitRandom random_;
  int adoptions_ = 0;
};

// The instance's points as labels, in the instance's order. Coordinates are whole
// numbers (the public instances' are; the random ones are made so).
std::vector<std::string> Labels(const Instance& instance) {
  std::vector<std::string> labels;
  labels.reserve(instance.points.size());
  for (std::size_t i = 0; i < instance.points.size(); ++i) {
    const TourPoint& p = instance.points[i];
    labels.push_back(Declarations::MakeLabel(std::lround(p.x), std::lround(p.y),
                                             "P" + std::to_string(i)));
  }
  return labels;
}

// The point list after a run, and how the run went.
struct RunResult {
  double length = 0;
  std::vector<double> checkpoint_lengths;  // the list's tour after each checkpoint step
  std::vector<double> step_ms;             // processor time of the thread in each step
  double longest_wall_ms = 0;
  int adoptions = 0;
  int first_adoption_step = 0;  // 0: none
};

// Times one step twice: by the wall clock, which also counts the time that other
// programs of a busy machine take the core away, and by the thread's own processor
// time, which counts only the step's work.
class StepTimer {
 public:
  StepTimer() : wall_(std::chrono::steady_clock::now()), cpu_(ThreadSeconds()) {}
  void AddTo(RunResult& result) const {
    const double wall = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - wall_).count();
    result.step_ms.push_back((ThreadSeconds() - cpu_) * 1e3);
    result.longest_wall_ms = std::max(result.longest_wall_ms, wall);
  }

 private:
  static double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

RunResult Run(const Instance& instance, SearchMode mode, int steps, std::uint64_t seed,
              long step_work, const std::vector<int>& checkpoints = {}) {
  VectorList points(Labels(instance));
  VectorList candidates;
  SearchState state;
  SetSearchMode(state, mode, points);
  state.Descent.work_per_step = step_work;
  NoteMouseEdit(state, points);
  HeadlessHost host(seed);
  RunResult result;
  result.step_ms.reserve(steps);
  std::size_t next_checkpoint = 0;
  for (int step = 1; step <= steps; ++step) {
    const StepTimer timer;
    SearchStep(points, candidates, state, host);
    timer.AddTo(result);
    if (std::getenv("RAVLEN_DEBUG_STEPS") && result.step_ms.back() > 2.5)
      std::fprintf(stderr, "  step %d work %lld adoptions %d phase %d %.2f\n", step,
                   static_cast<long long>(state.Descent.last_step_work), host.adoptions(),
                   static_cast<int>(state.Descent.phase), result.step_ms.back());
    if (result.first_adoption_step == 0 && host.adoptions() > 0) result.first_adoption_step = step;
    if (next_checkpoint < checkpoints.size() && checkpoints[next_checkpoint] == step) {
      result.checkpoint_lengths.push_back(ClosedTourLength(points));
      ++next_checkpoint;
    }
  }
  result.length = ClosedTourLength(points);
  result.adoptions = host.adoptions();
  return result;
}

// What the summary needs from each benchmark.
struct Outcome {
  double ratio_worst = 0;
  double longest_step_ms = 0;
};
std::map<std::string, Outcome>& Outcomes() {
  static std::map<std::string, Outcome> outcomes;
  return outcomes;
}
// Worst ratio of each large map at each checkpoint ("scale/uniform1000@100").
std::map<std::string, double>& ScaleOutcomes() {
  static std::map<std::string, double> outcomes;
  return outcomes;
}

void RunSearch(benchmark::State& state, const std::string& name, const Instance* instance,
               bool local, int steps) {
  const int runs = static_cast<int>(std::max(1L, EnvNumber("RAVLEN_QUALITY_RUNS", 5)));
  const long step_work = EnvNumber("RAVLEN_STEP_WORK", kLocalSearchWorkPerStep);
  const int repeats = static_cast<int>(std::max(1L, EnvNumber("RAVLEN_TIMING_REPEATS", 3)));
  double ratio_sum = 0, ratio_worst = 0, longest = 0, longest_wall = 0, length_sum = 0;
  double first_adoption = 0, adoptions = 0;
  for (auto _ : state) {
    for (int run = 0; run < runs; ++run) {
      const std::uint64_t seed = 1000 + run;
      // A run is repeatable, so each step is timed in every repeat and its fastest
      // time kept: what other programs of a busy machine add to a step drops out.
      RunResult result;
      std::vector<double> fastest;
      for (int repeat = 0; repeat < repeats; ++repeat) {
        result = Run(*instance, local ? SearchMode::kLocalSearch : SearchMode::kRandomOrders,
                     steps, seed, step_work);
        if (fastest.empty()) fastest = result.step_ms;
        for (std::size_t i = 0; i < fastest.size(); ++i) {
          fastest[i] = std::min(fastest[i], result.step_ms[i]);
        }
        longest_wall = std::max(longest_wall, result.longest_wall_ms);
      }
      longest = std::max(longest, *std::max_element(fastest.begin(), fastest.end()));
      if (std::getenv("RAVLEN_DEBUG_STEPS"))
        for (std::size_t i = 0; i < fastest.size(); ++i)
          if (fastest[i] > 2.5) std::fprintf(stderr, "step %zu %.2f\n", i + 1, fastest[i]);
      length_sum += result.length;
      first_adoption += result.first_adoption_step;
      adoptions += result.adoptions;
      if (instance->optimum > 0) {
        const double ratio = result.length / instance->optimum;
        ratio_sum += ratio;
        ratio_worst = std::max(ratio_worst, ratio);
      }
    }
  }
  if (instance->optimum > 0) {
    state.counters["ratio_worst"] = ratio_worst;
    state.counters["ratio_mean"] = ratio_sum / runs;
  } else {
    state.counters["length_mean"] = length_sum / runs;
  }
  state.counters["step_max_ms"] = longest;
  state.counters["step_max_wall_ms"] = longest_wall;
  state.counters["adoptions"] = adoptions / runs;
  state.counters["first_adoption_step"] = first_adoption / runs;
  Outcomes()[name] = {ratio_worst, longest};
}

// Steps of a large map's run that are timed repeatedly.
constexpr int kTimedSteps = 400;

// The local search on a large map: 3 seeds (RAVLEN_QUALITY_RUNS), the tour measured
// after every checkpoint step; step_max_ms from the first kTimedSteps steps, each
// step's fastest of RAVLEN_TIMING_REPEATS repeats, and step_max_single_run_ms, the
// longest step of the whole run timed once (a busy machine adds to it).
void RunScale(benchmark::State& state, const std::string& name, const Instance* instance,
              std::vector<int> checkpoints) {
  const int runs = static_cast<int>(std::max(1L, EnvNumber("RAVLEN_QUALITY_RUNS", 3)));
  const long step_work = EnvNumber("RAVLEN_STEP_WORK", kLocalSearchWorkPerStep);
  std::vector<double> worst(checkpoints.size(), 0), best(checkpoints.size(), 1e300);
  double longest = 0, longest_wall = 0, first_adoption = 0, adoptions = 0;
  const int repeats = static_cast<int>(std::max(1L, EnvNumber("RAVLEN_TIMING_REPEATS", 3)));
  double longest_single = 0;
  for (auto _ : state) {
    for (int run = 0; run < runs; ++run) {
      const RunResult result = Run(*instance, SearchMode::kLocalSearch, checkpoints.back(),
                                   1000 + run, step_work, checkpoints);
      longest_single = std::max(
          longest_single, *std::max_element(result.step_ms.begin(), result.step_ms.end()));
      // The step times: the first steps (the list read, the first tour, its descent and
      // the first kicks) repeated, each step's fastest kept, as on the small maps.
      std::vector<double> fastest;
      for (int repeat = 0; repeat < repeats; ++repeat) {
        const RunResult timed = Run(*instance, SearchMode::kLocalSearch,
                                    std::min(checkpoints.back(), kTimedSteps), 1000 + run,
                                    step_work);
        if (fastest.empty()) fastest = timed.step_ms;
        for (std::size_t i = 0; i < fastest.size(); ++i)
          fastest[i] = std::min(fastest[i], timed.step_ms[i]);
      }
      if (std::getenv("RAVLEN_DEBUG_STEPS"))
        for (std::size_t i = 0; i < fastest.size(); ++i)
          if (fastest[i] > 2.5) std::fprintf(stderr, "step %zu %.2f\n", i + 1, fastest[i]);
      longest = std::max(longest, *std::max_element(fastest.begin(), fastest.end()));
      for (std::size_t i = 0; i < checkpoints.size(); ++i) {
        const double ratio = instance->optimum > 0
                                 ? result.checkpoint_lengths[i] / instance->optimum
                                 : result.checkpoint_lengths[i];
        worst[i] = std::max(worst[i], ratio);
        best[i] = std::min(best[i], ratio);
      }
      longest_wall = std::max(longest_wall, result.longest_wall_ms);
      first_adoption = std::max<double>(first_adoption, result.first_adoption_step);
      adoptions += result.adoptions;
    }
  }
  for (std::size_t i = 0; i < checkpoints.size(); ++i) {
    const std::string at = std::to_string(checkpoints[i]);
    state.counters["worst_" + at] = worst[i];
    state.counters["best_" + at] = best[i];
    ScaleOutcomes()[name + "@" + at] = worst[i];
  }
  state.counters["step_max_ms"] = longest;
  state.counters["step_max_single_run_ms"] = longest_single;
  state.counters["step_max_wall_ms"] = longest_wall;
  state.counters["first_adoption_step"] = first_adoption;
  state.counters["adoptions"] = adoptions / runs;
  Outcomes()[name] = {worst.back(), longest};
}

// One line of the closing table.
void PrintRow(const std::string& figure, const std::string& budget, double value, bool met,
              const char* format) {
  char measured[64];
  std::snprintf(measured, sizeof measured, format, value);
  std::printf("| %-40s | %-22s | %-12s | %-7s |\n", figure.c_str(), budget.c_str(), measured,
              met ? "met" : "NOT MET");
}

// The local mode's figures against their budgets, from the runs that the filter let
// through (worst of the runs).
void PrintGoals(const std::vector<Instance>& public_instances,
                const std::vector<Instance>& uniform) {
  const auto& outcomes = Outcomes();
  const auto find = [&](const std::string& name) -> const Outcome* {
    const auto it = outcomes.find(name);
    return it == outcomes.end() ? nullptr : &it->second;
  };
  const auto percent = [](double ratio) { return (ratio - 1) * 100; };
  std::printf("\nLocal search, worst of the runs:\n\n");
  std::printf("| %-40s | %-22s | %-12s | %-7s |\n", "figure", "budget", "measured", "");
  std::printf("|%s|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(24, '-').c_str(),
              std::string(14, '-').c_str(), std::string(9, '-').c_str());
  const std::map<std::string, double> limits = {
      {"uniform1000", 0.3}, {"uniform5000", 0.7}, {"uniform10000", 1.0}};
  for (const Instance& instance : uniform) {
    const auto& scale = ScaleOutcomes();
    const std::string key = "scale/" + instance.name + "/local";
    if (const auto it = scale.find(key + "@100"); it != scale.end()) {
      PrintRow(instance.name + " after 100 steps, above reference", "at most 10%",
               percent(it->second), percent(it->second) <= 10, "%+.2f%%");
    }
    const auto limit = limits.find(instance.name);
    if (const auto it = scale.find(key + "@6000"); it != scale.end() && limit != limits.end()) {
      char budget[32];
      std::snprintf(budget, sizeof budget, "at most %.1f%%", limit->second);
      PrintRow(instance.name + " after 6000 steps, above reference", budget,
               percent(it->second), percent(it->second) <= limit->second, "%+.2f%%");
    }
  }
  for (const Instance& instance : public_instances) {
    if (const Outcome* o = find("quality/" + instance.name + "/local/100")) {
      PrintRow(instance.name + " after 100 steps, above best known", "at most 0.5%",
               percent(o->ratio_worst), o->ratio_worst <= 1.005, "%+.3f%%");
    }
  }
  for (const char* name : {"berlin52", "kroA100"}) {
    if (const Outcome* o = find(std::string("quality/") + name + "/local/1000")) {
      PrintRow(std::string(name) + " after 1000 steps, above best known", "optimal",
               percent(o->ratio_worst), o->ratio_worst <= 1 + 1e-7, "%+.4f%%");
    }
  }
  for (const char* name : {"random10", "random20"}) {
    if (const Outcome* o = find(std::string("quality/") + name + "/local/100")) {
      PrintRow(std::string(name) + " after 100 steps, above optimum", "optimal",
               percent(o->ratio_worst), o->ratio_worst <= 1 + 1e-9, "%+.4f%%");
    }
  }
  for (const auto& [label, prefix] :
       {std::pair{"1,000", "scale/uniform1000/"}, std::pair{"10,000", "scale/uniform10000/"},
        std::pair{"32,767", "steps/random32767/"}}) {
    double longest = -1;
    for (const auto& [key, o] : outcomes)
      if (key.rfind(prefix, 0) == 0) longest = std::max(longest, o.longest_step_ms);
    if (longest >= 0) {
      PrintRow(std::string("longest step (CPU) at ") + label + " points", "at most 5 ms", longest,
               longest <= 5, "%.2f ms");
    }
  }
}

// The folder of the instances: RAVLEN_TSPLIB, else the first argument that is no
// benchmark flag (taken out of the arguments), else the compiled-in folder.
std::string InstanceFolder(int* argc, char** argv) {
  const char* folder = std::getenv("RAVLEN_TSPLIB");
  if (folder != nullptr && *folder != '\0') return folder;
  for (int i = 1; i < *argc; ++i) {
    if (std::string(argv[i]).rfind("--", 0) == 0) continue;
    const std::string found = argv[i];
    for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
    --*argc;
    return found;
  }
  return RAVLEN_TSPLIB_DIR;
}

}  // namespace
}  // namespace ravlen::bench

int main(int argc, char** argv) {
  using namespace ravlen::bench;
  const std::string tsplib = InstanceFolder(&argc, argv);
  // Instances live as long as the program: the benchmarks point at them.
  static std::vector<Instance> public_instances, uniform;
  for (Instance& instance : LoadPublicInstances(tsplib))
    (instance.name.rfind("uniform", 0) == 0 ? uniform : public_instances).push_back(std::move(instance));
  if (public_instances.empty() && uniform.empty()) {
    std::fprintf(stderr, "no instances found in %s (set RAVLEN_TSPLIB)\n", tsplib.c_str());
  }
  static const std::vector<Instance> exact = {RandomInstance("random10", 10, 640, 480, 10, true),
                                              RandomInstance("random20", 20, 640, 480, 20, true)};
  static const std::vector<Instance> large = {
      RandomInstance("random200", 200, 2000, 2000, 200, false),
      RandomInstance("random2000", 2000, 2000, 2000, 2000, false)};
  static const Instance limit = RandomInstance("random32767", 32767, 2000, 2000, 32767, false);

  const auto add = [](const std::string& group, const Instance& instance) {
    for (const int steps : {100, 1000}) {
      for (const bool local : {false, true}) {
        const std::string name = group + "/" + instance.name + "/" +
                                 (local ? "local/" : "random/") + std::to_string(steps);
        benchmark::RegisterBenchmark(name.c_str(), RunSearch, name, &instance, local, steps)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
  };
  const auto add_scale = [](const std::string& group, const Instance& instance,
                            std::vector<int> checkpoints) {
    const std::string name = group + "/" + instance.name + "/local";
    benchmark::RegisterBenchmark(name.c_str(), RunScale, name, &instance, checkpoints)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  };
  for (const Instance& instance : public_instances) add("quality", instance);
  for (const Instance& instance : exact) add("quality", instance);
  for (const Instance& instance : large) add("steps", instance);
  const int scale_steps = static_cast<int>(std::max(101L, EnvNumber("RAVLEN_SCALE_STEPS", 6000)));
  for (const Instance& instance : uniform) add_scale("scale", instance, {100, scale_steps});
  add_scale("steps", limit, {100, 300});

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintGoals(public_instances, uniform);
  return 0;
}
