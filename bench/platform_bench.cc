// Costs of the platform layer's basic steps, each beside the bare system calls it
// stands on, so that the layer's own share can be read off.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/env.h"
#include "platform/fault_env.h"

namespace ravlen::platform {
namespace {

// A small databank-like file on fresh drives.
class Fixture {
 public:
  Fixture() {
    auto file = DefaultEnv().CreateFile("C:\\Bank");
    for (int i = 0; i < 50; ++i) file->Write("Key" + std::to_string(i) + "=Value " + std::to_string(i) + "\r\n");
    file->Close();
    host_ = DefaultEnv().HostPath("C:\\Bank");
  }
  const std::string& host() const { return host_; }

 private:
  TempDrives drives_;
  std::string host_;
};

void BM_Random(benchmark::State& state) {
  Env& env = DefaultEnv();
  for (auto _ : state) benchmark::DoNotOptimize(env.Random());
}
BENCHMARK(BM_Random);

// Floor: open, read and close with bare system calls.
void BM_BareOpenReadClose(benchmark::State& state) {
  Fixture fixture;
  char buffer[65536];
  for (auto _ : state) {
    int fd = open(fixture.host().c_str(), O_RDONLY | O_CLOEXEC);
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }
}
BENCHMARK(BM_BareOpenReadClose);

// The same through Env: path mapping, lock, handle, line splitting; the name given
// as stored, and in another letter case (which lists the folder).
void BM_EnvOpenReadLinesClose(benchmark::State& state) {
  Fixture fixture;
  const std::string path = state.range(0) ? "c:\\bank" : "C:\\Bank";
  std::string line;
  for (auto _ : state) {
    auto file = DefaultEnv().OpenRead(path);
    while (file->ReadLine(&line)) benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_EnvOpenReadLinesClose)->ArgName("other_case")->Arg(0)->Arg(1);

void BM_EnvFileExists(benchmark::State& state) {
  Fixture fixture;
  const std::string path = state.range(0) ? "C:\\BANK" : "C:\\Bank";
  for (auto _ : state) benchmark::DoNotOptimize(DefaultEnv().FileExists(path));
}
BENCHMARK(BM_EnvFileExists)->ArgName("other_case")->Arg(0)->Arg(1);

void BM_EnvAppendLine(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    auto file = DefaultEnv().AppendFile("C:\\Log");
    file->Write("one line of a trace log\r\n");
    file->Close();
  }
}
BENCHMARK(BM_EnvAppendLine);

}  // namespace
}  // namespace ravlen::platform

BENCHMARK_MAIN();
