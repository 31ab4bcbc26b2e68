// ravlen-relay end to end on one machine: a mosquitto of the bench's own on a free
// port of 127.0.0.1, two nodes (two drive folders) with a relay each, and entries
// appended to node A's PO input queue until their texts stand in node B's interface
// queue.
//   latency     1,000 messages one after the other: append, then wait for it at B
//               (budget: median <= 50 ms, 99th percentile <= 250 ms)
//   throughput  1,000 messages appended at once, until the last is at B
//               (budget: >= 1,000 messages per second)
// The floor printed beside them is the same measuring (append, notice the file grow)
// done on B's interface queue directly, without the relays.
//
// Needs mosquitto (/usr/sbin/mosquitto) and the ravlen-relay built beside it.
#include <benchmark/benchmark.h>

#include "relay_bench_support.h"

namespace {

using namespace relay_bench;
using namespace ravlen;
constexpr int kMessages = 1000;

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  return values[at];
}

struct Figures {
  double median_ms = 0, p99_ms = 0, per_second = 0, floor_median_ms = 0;
};

Figures Measure() {
  const fs::path root = fs::temp_directory_path() / ("ravlen-relay-bench-" + std::to_string(getpid()));
  const int port = FreePort();
  pid_t broker = StartBroker(root / "broker", port, {"Win_A", "Win_B"});
  Node a(root, "Win_A"), b(root, "Win_B");
  std::vector<pid_t> relays;
  Figures figures;
  try {
    for (const Node* node : {&a, &b}) {
      relays.push_back(StartRelay(*node, port, root / (node->name + ".relay.log")));
    }
    WaitUntil([&] { return fs::exists(a.nodes() / "Win_B") && fs::exists(b.nodes() / "Win_A"); },
              "the nodes to see each other");

    Growth at_b(b.interface_queue());
    std::vector<double> floor;
    const std::string floor_queue = Z(b.interface_queue());
    for (int i = 0; i < 200; ++i) {
      const std::int64_t before = at_b.Size();
      const auto t0 = Clock::now();
      File::AppendEntry(floor_queue, "SET SOURCE = Win_A\r\nfloor");
      at_b.WaitPast(before);
      floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    figures.floor_median_ms = Percentile(floor, 0.5);

    const std::string po = Z(a.po());
    std::vector<double> latency;
    for (int i = 1; i <= kMessages; ++i) {
      const std::int64_t before = at_b.Size();
      const auto t0 = Clock::now();
      File::AppendEntry(po, Entry("Win_B", i));
      at_b.WaitPast(before);
      latency.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    figures.median_ms = Percentile(latency, 0.5);
    figures.p99_ms = Percentile(latency, 0.99);

    const std::int64_t one_entry = at_b.Size() / (kMessages + 200) + 1;
    const std::int64_t start_size = at_b.Size();
    const auto t0 = Clock::now();
    for (int i = 1; i <= kMessages; ++i) File::AppendEntry(po, Entry("Win_B", kMessages + i));
    // Every entry at B is about as long as the others: wait for the last one's bytes,
    // then make sure by counting.
    at_b.WaitPast(start_size + (kMessages - 1) * (one_entry - 8));
    const std::string last = "P" + std::to_string(2 * kMessages) + "\r\n";
    WaitUntil([&] {
      std::ifstream in(b.interface_queue(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      return text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
    }, "the last message of the burst", 60);
    figures.per_second = kMessages / std::chrono::duration<double>(Clock::now() - t0).count();
  } catch (...) {
    for (pid_t relay : relays) Stop(relay);
    Stop(broker);
    throw;
  }
  for (pid_t relay : relays) Stop(relay);
  Stop(broker);
  fs::remove_all(root);
  return figures;
}

void BM_RelayEndToEnd(benchmark::State& state) {
  Figures figures;
  for (auto _ : state) figures = Measure();
  state.counters["median_ms"] = figures.median_ms;
  state.counters["p99_ms"] = figures.p99_ms;
  state.counters["msgs_per_s"] = figures.per_second;
  state.counters["floor_median_ms"] = figures.floor_median_ms;
  std::printf(
      "\nrelay end to end, %d messages A -> B on one machine:\n"
      "  latency median %.2f ms (budget 50), 99th percentile %.2f ms (budget 250)\n"
      "  throughput %.0f messages/s (budget 1000)\n"
      "  floor (append and notice, no relay): median %.3f ms; median / floor = %.1f\n"
      "  %s\n",
      kMessages, figures.median_ms, figures.p99_ms, figures.per_second, figures.floor_median_ms,
      figures.median_ms / figures.floor_median_ms,
      figures.median_ms <= 50 && figures.p99_ms <= 250 && figures.per_second >= 1000
          ? "within budget" : "OVER BUDGET");
}
BENCHMARK(BM_RelayEndToEnd)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
