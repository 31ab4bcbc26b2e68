// Window benchmarks.
//
// BM_DrawPathFrame: DrawPath for 1,000 points (a random tour: legs across the map) on a
// 2,000 x 2,000 map in a 1280 x 960 window, plus the repaint that puts the retained
// figures on the screen (the viewport with the map in it, repainted at once). Budget:
// one frame, 16 ms.
// BM_DrawPathFullMap: DrawPath plus the paint of the whole map with its figures into
// an image, for scale.
// BM_AdoptionFrame: the local search on 10,000 points in the window, one timer step per
// iteration; a step that adopts (reorders PointList and runs DrawPath) is followed by
// the repaint of the viewport. adoption_frame_max_ms is the longest of these from the
// step's start to the painted frame, by the wall clock (adoption_frame_max_cpu_ms: by
// the thread's processor time, which leaves out what other programs of a busy machine
// take). Budget: one frame, 16 ms. An adoption is told by the point list's revision;
// other_step_max_cpu_ms is the longest other step (at iteration other_step_max_cpu_at).
// BM_StartupToFirstShow: a process that shows the Ravlen window and ends at its first
// paint, against one that shows a bare QWidget (both the same probe program, started
// the same way, offscreen). Budget: within 2x of the bare window.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <time.h>

#include "databank/data.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window/window.h"

extern char** environ;

namespace ravlen {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A node of its own for the benchmark: fresh drives, the executable in C:\Ravlen.
class BenchEnv : public platform::EnvWrapper {
 public:
  BenchEnv() : EnvWrapper(&platform::DefaultEnv()) {}
  std::string ExecutableFolder() override { return "C:\\Ravlen"; }
  std::string GetVariable(const std::string& name) override {
    return name == "ZOR" ? "C:\\Temp" : EnvWrapper::GetVariable(name);
  }
};

class MapWithTour {
 public:
  explicit MapWithTour(int n = 1000) {
    App();
    std::filesystem::create_directories(drives_.Host("C:\\Temp"));
    window_ = std::make_unique<Window>();
    window_->controls().Timer2->stop();
    window_->resize(1280, 960);
    QImage map(2000, 2000, QImage::Format_RGB32);
    map.fill(qRgb(242, 239, 233));
    window_->controls().BMP->SetImage(map);
    std::mt19937 random(301);
    std::uniform_int_distribution<int> coordinate(0, 1999);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) {
      window_->controls().PointList->Append("X" + std::to_string(coordinate(random)) + "Y" +
                                            std::to_string(coordinate(random)) + " P");
      order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), random);
    for (int k : order) window_->PointList2().Append(std::to_string(k));
    window_->controls().HScroll->SetValue(500);
    window_->controls().VScroll->SetValue(500);
  }
  Window& window() { return *window_; }

 private:
  platform::TempDrives drives_;
  BenchEnv env_;
  platform::ScopedEnv scoped_{&env_};
  std::unique_ptr<Window> window_;
};

void BM_DrawPathFrame(benchmark::State& state) {
  MapWithTour setup;
  Window& w = setup.window();
  w.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    w.DrawPath();
    w.controls().Locs->repaint();  // the viewport and the map in it, as DrawPath left them
  }
  state.counters["figures"] = static_cast<double>(w.controls().BMP->Figures().size());
  state.counters["viewport_px"] = w.controls().Locs->InnerWidth() * w.controls().Locs->InnerHeight();
  state.counters["budget_ms"] = 16;
}
BENCHMARK(BM_DrawPathFrame)->Unit(benchmark::kMillisecond);

void BM_DrawPathFullMap(benchmark::State& state) {
  MapWithTour setup;
  Window& w = setup.window();
  for (auto _ : state) {
    w.DrawPath();
    QImage map = w.controls().BMP->Render();
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_DrawPathFullMap)->Unit(benchmark::kMillisecond);

void BM_AdoptionFrame(benchmark::State& state) {
  MapWithTour setup(static_cast<int>(state.range(0)));
  Window& w = setup.window();
  w.show();
  QCoreApplication::processEvents();
  PointListControl& points = *w.controls().PointList;
  SetSearchMode(w.Search(), SearchMode::kLocalSearch, points);
  NoteMouseEdit(w.Search(), points);
  double longest = 0, longest_step = 0, steps_ms = 0;
  std::vector<double> frames;
  int adoptions = 0;
  const auto cpu_ms = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
  };
  double longest_cpu = 0, step_cpu_ms = 0, paint_cpu_ms = 0, longest_step_cpu = 0;
  int iteration = 1, longest_step_at = 0;
  for (auto _ : state) {
    // An adoption refills the point list (its caption may repeat the last gain).
    const std::uint64_t revision = points.Revision();
    const double start_cpu = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    w.TimerTick();
    if (points.Revision() == revision) {
      longest_step = std::max(longest_step, std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - start).count());
      if (cpu_ms() - start_cpu > longest_step_cpu) {
        longest_step_cpu = cpu_ms() - start_cpu;
        longest_step_at = iteration;
      }
      ++iteration;
      continue;
    }
    ++iteration;
    const auto stepped = std::chrono::steady_clock::now();
    const double stepped_cpu = cpu_ms();
    w.controls().Locs->repaint();
    step_cpu_ms += stepped_cpu - start_cpu;
    paint_cpu_ms += cpu_ms() - stepped_cpu;
    const auto painted = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(painted - start).count();
    longest = std::max(longest, ms);
    longest_cpu = std::max(longest_cpu, cpu_ms() - start_cpu);
    frames.push_back(ms);
    steps_ms += std::chrono::duration<double, std::milli>(stepped - start).count();
    ++adoptions;
  }
  std::sort(frames.begin(), frames.end());
  if (!frames.empty()) {
    state.counters["adoption_frame_median_ms"] = frames[frames.size() / 2];
    state.counters["adoption_step_mean_ms"] = steps_ms / frames.size();
    state.counters["adoption_step_mean_cpu_ms"] = step_cpu_ms / frames.size();
    state.counters["adoption_paint_mean_cpu_ms"] = paint_cpu_ms / frames.size();
  }
  w.controls().Timer->stop();
  state.counters["adoption_frame_max_ms"] = longest;
  state.counters["adoption_frame_max_cpu_ms"] = longest_cpu;
  state.counters["other_step_max_ms"] = longest_step;
  state.counters["other_step_max_cpu_ms"] = longest_step_cpu;
  state.counters["other_step_max_cpu_at"] = longest_step_at;
  state.counters["adoptions"] = adoptions;
  state.counters["budget_ms"] = 16;
}
BENCHMARK(BM_AdoptionFrame)->Arg(10000)->Iterations(300)->Unit(benchmark::kMillisecond);

// Runs the probe once; the wall time from start to exit, in milliseconds.
double RunProbe(const char* mode) {
  const char* argv[] = {RAVLEN_STARTUP_PROBE, mode, nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void BM_StartupToFirstShow(benchmark::State& state) {
  // The probe runs on a configured node of its own; its work folder is inside it.
  platform::TempDrives drives;
  const std::string temp = drives.Host("C:\\Temp");
  std::filesystem::create_directories(temp);
  std::filesystem::create_directories(drives.Host("C:\\Ravlen"));
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("ZOR", temp.c_str(), 1);
  Data::Set("C:\\FileLoc", "STATUS", "C:\\Temp\\STATUS");
  Data::Set("C:\\FileLoc", "Ravlen configuration", "C:\\Ravlen\\Ravlencfg");
  Data::Set("C:\\Ravlen\\Ravlencfg", "BMPFile", "C:\\Ravlen\\Sample.BMP");
  double ravlen_ms = 0, bare_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    const double bare = RunProbe("bare");
    const double ravlen = RunProbe("ravlen");
    if (bare < 0 || ravlen < 0) {
      state.SkipWithError("the probe did not run");
      break;
    }
    bare_ms += bare;
    ravlen_ms += ravlen;
    ++runs;
  }
  if (runs == 0) return;
  state.counters["ravlen_ms"] = ravlen_ms / runs;
  state.counters["bare_ms"] = bare_ms / runs;
  state.counters["ratio"] = ravlen_ms / bare_ms;
  state.counters["budget_ratio"] = 2;
}
BENCHMARK(BM_StartupToFirstShow)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
}  // namespace ravlen


BENCHMARK_MAIN();
