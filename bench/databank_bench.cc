// Query and Set against their floors, measured in the same run: a Query must open,
// read and close the databank; a Set of a present key must read it, write a copy and
// put the copy in its place. Budgets: Query within 1.5x of its floor, Set within 2x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "databank/data.h"
#include "platform/env.h"
#include "platform/fault_env.h"

namespace {

using ravlen::platform::Current;

const char kDb[] = "C:\\Data\\Bench.db";
const char kCopy[] = "C:\\Temp\\Bench.copy";

// The least of the repetitions: what a step costs when nothing else gets in its way.
double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// One drive folder for the whole run, with a databank of 100 properties.
void SetUpDrives() {
  static ravlen::platform::TempDrives drives;
  static bool done = false;
  if (done) return;
  done = true;
  std::filesystem::create_directories(drives.Host("C:\\Data"));
  std::filesystem::create_directories(drives.Host("C:\\Temp"));
  ravlen::Data::AppFolder = "C:\\Data";
  ravlen::Data::TempFolder = "C:\\Temp";
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "Property " + std::to_string(i) + " = value of property " + std::to_string(i) + "\r\n";
  auto file = Current().CreateFile(kDb);
  file->Write(text);
  file->Close();
}

void BM_QueryFloor(benchmark::State& state) {
  SetUpDrives();
  std::string text;
  for (auto _ : state) {
    auto file = Current().OpenRead(kDb);
    file->ReadRest(&text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_QueryFloor)->ComputeStatistics("min", Least);

void BM_Query(benchmark::State& state) {
  SetUpDrives();
  for (auto _ : state) benchmark::DoNotOptimize(ravlen::Data::Query(kDb, "property 99"));
}
BENCHMARK(BM_Query)->ComputeStatistics("min", Least);

void BM_SetFloor(benchmark::State& state) {
  SetUpDrives();
  std::string text;
  for (auto _ : state) {
    Current().OpenRead(kDb)->ReadRest(&text);
    auto copy = Current().CreateFile(kCopy);
    copy->Write(text);
    copy->Close();
    copy.reset();
    Current().Replace(kCopy, kDb, nullptr);
  }
}
BENCHMARK(BM_SetFloor)->ComputeStatistics("min", Least);

void BM_Set(benchmark::State& state) {
  SetUpDrives();
  for (auto _ : state) ravlen::Data::Set(kDb, "Property 50", "value of property 50");
}
BENCHMARK(BM_Set)->ComputeStatistics("min", Least);

// Keeps each benchmark's least time per iteration over the repetitions (its time per
// iteration when run without repetitions) for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      std::string name = run.run_name.str();
      Times times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        least_[name] = times;
      } else if (run.run_type == Run::RT_Iteration) {
        singles_[name] = times;
      }
    }
  }
  // The ratio of wall times is the budget's; the ratio of CPU times, printed beside
  // it, is steadier when other programs load the machine or the disk.
  void PrintRatio(const char* what, const char* op, const char* floor, double budget) {
    Times op_time = Find(op), floor_time = Find(floor);
    if (op_time.real <= 0 || floor_time.real <= 0 || floor_time.cpu <= 0) return;
    double ratio = op_time.real / floor_time.real;
    std::printf("%-6s %10.0f ns  floor %10.0f ns  ratio %.2fx  budget %.1fx  %-6s  (CPU %.2fx)\n",
                what, op_time.real, floor_time.real, ratio, budget,
                ratio <= budget ? "within" : "OVER", op_time.cpu / floor_time.cpu);
  }

 private:
  struct Times {
    double real = 0, cpu = 0;
  };
  Times Find(const std::string& name) {
    if (least_.count(name) != 0) return least_[name];
    return singles_.count(name) != 0 ? singles_[name] : Times{};
  }
  std::map<std::string, Times> least_, singles_;
};

}  // namespace

int main(int argc, char** argv) {
  // Other programs share the machine: repetitions in shuffled order, and the least
  // time of each, keep a passing load from tilting one side of a ratio. Flags given
  // on the command line come later and win.
  std::vector<char*> args = {argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=9",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_min_time=0.1", "--benchmark_report_aggregates_only=true"};
  for (std::string& flag : defaults) args.push_back(flag.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.PrintRatio("Query", "BM_Query", "BM_QueryFloor", 1.5);
  reporter.PrintRatio("Set", "BM_Set", "BM_SetFloor", 2.0);
  benchmark::Shutdown();
  return 0;
}
