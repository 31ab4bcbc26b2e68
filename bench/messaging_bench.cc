// Queue operations against the bare file steps they are made of, in one run:
//   AppendEntry            vs  open for appending, write the entry, close;
//   Receive of the top of a 1,000-entry queue
//                          vs  read the top entry, move the file aside, copy the rest
//                              back, delete the moved-aside file.
// Budget: each operation within 1.5 times its floor. The ratios are printed at the end,
// from the fastest of several repetitions of each (the run least disturbed by other
// work on the machine), for wall-clock and for CPU time.
// Then two probes of the queue under load that is no fault of the program's:
//   a 240 MiB top entry: peak memory above idle under 64 MB, and the replies behind it
//     within 2 s;
//   10,000 planted files in the temp folder (5,000 empty journal-named files of another
//     user where the run may make them, and 5,000 of its own that are no journals): the
//     first answer within a second, an idle tick under 5 ms of processor time, and the
//     error output a few lines per kind of trouble, then a count once a minute.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// --- Probes.

std::int64_t StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  }
  return -1;
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool Verdict(const char* what, double value, double budget, const char* unit) {
  const bool met = value < budget;
  std::printf("%-52s %10.1f %s  (budget < %.0f: %s)\n", what, value, unit, budget, met ? "met" : "MISSED");
  return met;
}

// The error output of the program, counted in lines while the object lives.
class CountedErrors {
 public:
  CountedErrors() : path_(std::filesystem::temp_directory_path() / "ravlen-bench-stderr") {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CountedErrors() { Restore(); }
  int Lines() {
    Restore();
    std::ifstream in(path_);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

bool ProbeLargeTopEntry() {
  const Setup& setup = TheSetup();
  constexpr std::size_t kTopBytes = 240u << 20;
  std::filesystem::remove(setup.drives.Host(kQueue));
  IO::Receive("Ravlen", 0);  // nothing: a tick's memory before the probe
  {
    std::ofstream out(setup.drives.Host(kQueue), std::ios::binary | std::ios::trunc);
    out << "--- Entry by DAV Default on 07-31-2002 14:05:09\r\nSET SOURCE = 10.0.0.2\r\n";
    const std::string line(1u << 20, 'x');
    for (std::size_t done = 0; done < kTopBytes; done += line.size()) out << line;
    out << "\r\n";
    for (int i = 0; i < 3; ++i) out << kEntry;
  }
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
  const std::int64_t idle_kb = StatusKb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  int replies = 0;
  CountedErrors errors;
  for (int tick = 0; tick < 20 && replies < 3; ++tick) {
    if (IO::Receive("Ravlen", 0) == "Add, X120Y45 A") ++replies;
  }
  const double ms = Since(start);
  const int lines = errors.Lines();
  const std::int64_t peak_kb = StatusKb("VmHWM:");
  std::printf("240 MiB top entry: %d of 3 replies behind it, %d lines said\n", replies, lines);
  bool met = Verdict("  peak memory above idle", (peak_kb - idle_kb) / 1024.0, 64, "MB");
  met = Verdict("  the replies behind it", ms, 2000, "ms") && met;
  return met && replies == 3;
}

bool ProbePlantedFiles() {
  const Setup& setup = TheSetup();
  const std::filesystem::path temp = setup.drives.Host("C:\\TEMP");
  const bool root = geteuid() == 0;
  constexpr int kTicks = 40;
  const auto idle_tick_cpu = [] {
    const double cpu = CpuMs();
    for (int tick = 0; tick < kTicks; ++tick) IO::Receive("Ravlen", 0);
    return (CpuMs() - cpu) / kTicks;
  };
  std::filesystem::remove(setup.drives.Host(kQueue));
  File::AppendEntry(kQueue, kText);
  IO::Receive("Ravlen", 0);
  const double clean_tick_cpu = idle_tick_cpu();
  for (int i = 0; i < 5000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "DAV.junk%04d.POF.1.%X.JNL", i, i);
    std::ofstream(temp / name) << "";
    if (root && chown((temp / name).c_str(), 65534, 65534) != 0) return false;  // another user's
    std::snprintf(name, sizeof name, "DAV.ours%04d.POF.1.%X.JNL", i, i);
    std::ofstream(temp / name) << "not a journal\r\n";
  }
  std::filesystem::remove(setup.drives.Host(kQueue));
  File::AppendEntry(kQueue, kText);
  CountedErrors errors;
  double cpu = CpuMs();
  auto start = std::chrono::steady_clock::now();
  const std::string first = IO::Receive("Ravlen", 0);
  const double first_ms = Since(start);
  const double first_cpu = CpuMs() - cpu;
  const double tick_cpu = idle_tick_cpu();
  const int lines = errors.Lines();
  std::printf("10,000 planted files (%s): first answer %s, %.1f ms CPU on it; an idle tick "
              "%.2f ms CPU without them; %d lines said\n",
              root ? "5,000 of another user" : "all the user's own",
              first == "Add, X120Y45 A" ? "right" : "WRONG", first_cpu, clean_tick_cpu, lines);
  bool met = Verdict("  the first answer", first_ms, 1000, "ms");
  met = Verdict("  an idle tick's processor time", tick_cpu, 5, "ms") && met;
  met = Verdict("  lines said (a few per kind, then a count a minute)", lines, 64, "lines") && met;
  return met && first == "Add, X120Y45 A";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool met = PrintRatio(reporter, "BM_AppendEntry", "BM_AppendFloor");
  met = PrintRatio(reporter, "BM_ReceiveTop", "BM_ReceiveFloor") && met;
  met = ProbeLargeTopEntry() && met;
  met = ProbePlantedFiles() && met;
  benchmark::Shutdown();
  return met ? 0 : 1;
}
