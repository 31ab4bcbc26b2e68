// The tour-search step against its 10 ms tick. The search runs one step per tick on
// the window's thread; a step that adopts nothing must take at most 5% of the tick at
// 1,000 points and at most one tick at 32,767 points (the list's limit).
//
// Counters: tick_fraction is the mean step time divided by 10 ms; budget_used is the
// step time divided by its budget (where one is set), so values below 1 meet it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "route/labels.h"
#include "route/text_list.h"
#include "route/tour_search.h"

namespace ravlen {
namespace {

constexpr double kTickSeconds = 0.010;

// A host that does nothing but hand out fast pseudo-random numbers (xorshift64*).
class BenchHost : public SearchHost {
 public:
  void SetCaption(const std::string&) override {}
  void DrawPath() override {}
  void EnableTimer(bool) override {}
  bool OptSeqChecked() const override { return true; }
  void SetOptSeq(bool) override {}
  double Random() override {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<double>((state_ * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// n labels at distinct map positions, in a scattered order.
std::vector<std::string> DistinctLabels(int n) {
  std::vector<std::string> labels;
  labels.reserve(n);
  for (int i = 0; i < n; ++i) {
    const int cell = static_cast<int>((static_cast<std::int64_t>(i) * 7919) % n);
    labels.push_back(Declarations::MakeLabel(cell % 200 * 9, cell / 200 * 9,
                                             std::string(1, static_cast<char>('A' + i % 26))));
  }
  return labels;
}

void BM_SearchStepWithoutAdoption(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  VectorList points(DistinctLabels(n));
  VectorList candidates;
  SearchState search{0, 0};  // BestLength 0: nothing is adopted
  BenchHost host;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    SearchStep(points, candidates, search, host);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double per_step = seconds / static_cast<double>(state.iterations());
  state.counters["tick_fraction"] = per_step / kTickSeconds;
  const double budget = n >= 32767 ? kTickSeconds : n >= 1000 ? 0.05 * kTickSeconds : 0;
  if (budget > 0) state.counters["budget_used"] = per_step / budget;
  if (search.BestLength != 0 || points.Count() != n) state.SkipWithError("the step adopted");
}
BENCHMARK(BM_SearchStepWithoutAdoption)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(32767)
    ->Unit(benchmark::kMicrosecond);

// The floor under a step: reading every label once, which any step must do.
void BM_ParseEveryLabel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  VectorList points(DistinctLabels(n));
  for (auto _ : state)
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(Declarations::ParseLabel(points.At(i)));
}
BENCHMARK(BM_ParseEveryLabel)->Arg(1000)->Arg(32767)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ravlen

BENCHMARK_MAIN();
