// Tour quality of the two search modes, headless: the search's own SearchStep runs
// once per simulated 10 ms tick over a point list of labels, with a host whose random
// numbers come from a seeded generator.
//
// Each run starts as after a mouse add (NoteMouseEdit): BestLength 10000 for the random
// orders, the length of the listed order as the local search's best. The list starts
// in the instance's order.
//
// Instances: the public ones in RAVLEN_TSPLIB (default: the compiled-in folder), whose
// README table gives the shortest known tours in its last column; random ones of 10 and
// 20 points on a 640 x 480 map, whose optimum a Held-Karp solver gives; and random ones
// of 200 and 2,000 points on a 2,000 x 2,000 map, for the step times.
//
// Counters per benchmark, over RAVLEN_QUALITY_RUNS runs with different seeds (5 unless
// set): ratio_worst and ratio_mean of the adopted tour to the optimum (exact Euclidean
// lengths; below 1 where a run beat the shortest known tour), or length_mean where no
// optimum is known; step_max_ms, the longest single step, by the thread's processor
// time, each step's fastest of RAVLEN_TIMING_REPEATS repeats of the run (3 unless set);
// step_max_wall_ms, the longest step by the wall clock in any repeat, which also holds
// the time other programs took the core away; descents (local search) and adoptions
// per run. RAVLEN_STEP_WORK overrides the local search's work budget per step.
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
  std::vector<double> step_ms;  // processor time of the thread in each step
  double longest_wall_ms = 0;
  int adoptions = 0;
  int descents = 0;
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
              long step_work) {
  VectorList points(Labels(instance));
  VectorList candidates;
  SearchState state;
  SetSearchMode(state, mode, points);
  state.Descent.work_per_step = step_work;
  NoteMouseEdit(state, points);
  HeadlessHost host(seed);
  RunResult result;
  for (int step = 0; step < steps; ++step) {
    const StepTimer timer;
    SearchStep(points, candidates, state, host);
    timer.AddTo(result);
    // A step that leaves no descent running has ended one (begun now or before).
    if (mode == SearchMode::kLocalSearch && !state.Descent.running) ++result.descents;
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

void RunSearch(benchmark::State& state, const std::string& name, const Instance* instance,
               bool local, int steps) {
  const int runs = static_cast<int>(std::max(1L, EnvNumber("RAVLEN_QUALITY_RUNS", 5)));
  const long step_work = EnvNumber("RAVLEN_STEP_WORK", kLocalSearchWorkPerStep);
  const int repeats = static_cast<int>(std::max(1L, EnvNumber("RAVLEN_TIMING_REPEATS", 3)));
  double ratio_sum = 0, ratio_worst = 0, longest = 0, longest_wall = 0, length_sum = 0;
  double descents = 0, adoptions = 0;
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
      length_sum += result.length;
      descents += result.descents;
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
  state.counters["descents"] = descents / runs;
  state.counters["adoptions"] = adoptions / runs;
  Outcomes()[name] = {ratio_worst, longest};
}

// Goals of the local mode, judged from the runs that the filter let through.
void PrintGoals(const std::vector<Instance>& public_instances) {
  const auto& outcomes = Outcomes();
  const auto find = [&](const std::string& name) -> const Outcome* {
    const auto it = outcomes.find(name);
    return it == outcomes.end() ? nullptr : &it->second;
  };
  std::printf("\nGoals of the local mode (worst of the runs):\n");
  for (const Instance& instance : public_instances) {
    if (const Outcome* o = find("quality/" + instance.name + "/local/100")) {
      std::printf("  %-10s 100 steps: ratio %.5f  %s (within 0.5%%)\n", instance.name.c_str(),
                  o->ratio_worst, o->ratio_worst <= 1.005 ? "met" : "NOT MET");
    }
  }
  for (const char* name : {"berlin52", "kroA100"}) {
    if (const Outcome* o = find(std::string("quality/") + name + "/local/1000")) {
      std::printf("  %-10s 1000 steps: ratio %.5f  %s (optimal)\n", name, o->ratio_worst,
                  o->ratio_worst <= 1 + 1e-7 ? "met" : "NOT MET");
    }
  }
  for (const char* name : {"random200", "random2000"}) {
    double longest = -1;
    for (const auto& [key, o] : outcomes) {
      if (key.rfind(std::string("steps/") + name + "/local/", 0) == 0) {
        longest = std::max(longest, o.longest_step_ms);
      }
    }
    if (longest >= 0) {
      std::printf("  %-10s longest step %.3f ms  %s (at most 5 ms)\n", name, longest,
                  longest <= 5 ? "met" : "NOT MET");
    }
  }
}

}  // namespace
}  // namespace ravlen::bench

int main(int argc, char** argv) {
  using namespace ravlen::bench;
  const char* folder = std::getenv("RAVLEN_TSPLIB");
  const std::string tsplib = folder != nullptr && *folder != '\0' ? folder : RAVLEN_TSPLIB_DIR;
  // Instances live as long as the program: the benchmarks point at them.
  static const std::vector<Instance> public_instances = LoadPublicInstances(tsplib);
  if (public_instances.empty()) {
    std::fprintf(stderr, "no instances found in %s (set RAVLEN_TSPLIB)\n", tsplib.c_str());
  }
  static const std::vector<Instance> exact = {RandomInstance("random10", 10, 640, 480, 10, true),
                                              RandomInstance("random20", 20, 640, 480, 20, true)};
  static const std::vector<Instance> large = {
      RandomInstance("random200", 200, 2000, 2000, 200, false),
      RandomInstance("random2000", 2000, 2000, 2000, 2000, false)};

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
  for (const Instance& instance : public_instances) add("quality", instance);
  for (const Instance& instance : exact) add("quality", instance);
  for (const Instance& instance : large) add("steps", instance);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintGoals(public_instances);
  return 0;
}
