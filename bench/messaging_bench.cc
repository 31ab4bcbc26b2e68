// Queue operations against the bare file steps they are made of, in one run:
//   AppendEntry            vs  open for appending, write the entry, close;
//   Receive of the top of a 1,000-entry queue
//                          vs  read the top entry, move the file aside, copy the rest
//                              back, delete the moved-aside file.
// Budget: each operation within 1.5 times its floor. The ratios are printed at the end,
// from the fastest of several repetitions of each (the run least disturbed by other
// work on the machine), for wall-clock and for CPU time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/io.h"
#include "platform/env.h"
#include "platform/fault_env.h"

namespace {

using namespace ravlen;

constexpr int kQueueEntries = 1000;
constexpr double kBudget = 1.5;
constexpr char kQueue[] = "C:\\App\\Ravlen.interface.POF";
constexpr char kAside[] = "C:\\TEMP\\aside.TMP";
const std::string kText = "SET SOURCE = 10.0.0.2\r\nAdd, X120Y45 A";
const std::string kEntry =
    "--- Entry by DAV Default on 07-31-2002 14:05:09\r\n" + kText + "\r\n";

// One drive folder and the module state for the whole run.
struct Setup {
  platform::TempDrives drives;
  Setup() {
    Data::AppFolder = "C:\\App";
    Data::TempFolder = "C:\\TEMP";
    File::QueueTempFolder = "C:\\TEMP";
    std::filesystem::create_directories(drives.Host("C:\\App"));
    std::filesystem::create_directories(drives.Host("C:\\TEMP"));
    Data::Set("C:\\FileLoc", "ZORC PO Input", "C:\\App\\PO.in");
    Data::Set("C:\\FileLoc", "Ravlen interface", kQueue);
  }
  void WriteQueue() const {
    std::string content;
    for (int i = 0; i < kQueueEntries; ++i) content += kEntry;
    std::ofstream(drives.Host(kQueue), std::ios::binary | std::ios::trunc) << content;
  }
  void AddOneEntry() const {
    std::ofstream(drives.Host(kQueue), std::ios::binary | std::ios::app) << kEntry;
  }
  void Empty(const std::string& path) const {
    std::filesystem::remove(drives.Host(path));
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

void BM_AppendEntry(benchmark::State& state) {
  TheSetup().Empty("C:\\App\\bench.POF");
  for (auto _ : state) File::AppendEntry("C:\\App\\bench.POF", kText);
}

void BM_AppendFloor(benchmark::State& state) {
  TheSetup().Empty("C:\\App\\floor.POF");
  platform::Env& env = platform::Current();
  for (auto _ : state) {
    auto file = env.AppendFile("C:\\App\\floor.POF");
    file->Write(kEntry);
    file->Close();
  }
}

void BM_ReceiveTop(benchmark::State& state) {
  const Setup& setup = TheSetup();
  setup.WriteQueue();
  for (auto _ : state) {
    benchmark::DoNotOptimize(IO::Receive("Ravlen", 0));
    state.PauseTiming();
    setup.AddOneEntry();  // back to 1,000 entries
    state.ResumeTiming();
  }
}

// The steps that any removal through a moved-aside copy takes, with nothing around them.
void BM_ReceiveFloor(benchmark::State& state) {
  const Setup& setup = TheSetup();
  setup.WriteQueue();
  platform::Env& env = platform::Current();
  for (auto _ : state) {
    std::string top, line;
    {
      auto file = env.OpenRead(kQueue);
      int separators = 0;
      while (file->ReadLine(&line)) {
        if (line.compare(0, 3, "---") == 0 && ++separators == 2) break;
        if (separators == 1) top += line + "\r\n";
      }
    }
    env.Rename(kQueue, kAside);
    std::string content;
    {
      auto aside = env.OpenRead(kAside);
      aside->ReadRest(&content);
      auto queue = env.AppendFile(kQueue);
      queue->Write(std::string_view(content).substr(content.find("\r\n---") + 2));
      queue->Close();
    }
    env.DeleteFile(kAside);
    benchmark::DoNotOptimize(top);
    state.PauseTiming();
    setup.AddOneEntry();
    state.ResumeTiming();
  }
}

double Fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_AppendEntry)->Repetitions(kRepetitions)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_AppendFloor)->Repetitions(kRepetitions)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ReceiveTop)->Repetitions(kRepetitions)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ReceiveFloor)->Repetitions(kRepetitions)->ComputeStatistics("min", Fastest);

// Keeps each benchmark's fastest time per iteration (its "min" statistic) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double real = 0, cpu = 0;
  };
  std::map<std::string, Times> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        times[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

bool PrintRatio(const RatioReporter& reporter, const std::string& op, const std::string& floor) {
  auto a = reporter.times.find(op), b = reporter.times.find(floor);
  if (a == reporter.times.end() || b == reporter.times.end() || b->second.real <= 0) return true;
  const double real = a->second.real / b->second.real;
  const double cpu = a->second.cpu / b->second.cpu;
  const bool within = real <= kBudget;
  std::printf("%-15s / %-15s = %.2f wall-clock, %.2f CPU  (budget %.1f: %s)\n", op.c_str(),
              floor.c_str(), real, cpu, kBudget, within ? "met" : "MISSED");
  return within;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool met = PrintRatio(reporter, "BM_AppendEntry", "BM_AppendFloor");
  met = PrintRatio(reporter, "BM_ReceiveTop", "BM_ReceiveFloor") && met;
  benchmark::Shutdown();
  return met ? 0 : 1;
}
