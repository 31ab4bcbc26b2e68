// ravlen-relay at scale, on one machine with a mosquitto of the bench's own:
//   flood      100,000 texts appended to node A's PO input queue as fast as one
//              appender can, for node B, whose program is not running (its interface
//              queue only grows). Budget: all delivered, each relay's peak memory
//              under 64 MB, and from the first arrival on, no second in which fewer
//              than 1,000 texts arrive (until the last).
//   burst      1,000 texts of 1 MB from A to B, appended as fast as A's relay takes
//              them (whenever A's PO input queue holds less than 4 MB), so that B's
//              relay gets them as fast as A's relay and the broker can bring them.
//              Budget: all delivered, each relay's peak memory under 64 MB.
//   queued     the same 1,000 texts published by the bench as node A straight to the
//              broker while B's relay is stopped; the broker keeps them, and brings
//              them all at once when B's relay starts. Budget: all delivered, B's
//              relay's peak memory under 64 MB.
//   presence   10, 50, 100 and 200 relays started one after another on one broker:
//              the time from the last start until every node has a node file for
//              every other (target for 200: 3 s), and the processor time the relays
//              spent meanwhile.
#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <atomic>
#include <cstdio>

#include "messaging/file.h"
#include "relay_bench_support.h"

namespace {

using namespace relay_bench;
using namespace ravlen;

constexpr int kFlood = 100000;
constexpr int kBurst = 1000;
constexpr std::size_t kBurstTextBytes = 1000000;
constexpr double kPeakBudgetMb = 64;

// The peak resident memory of a process, in MB (VmHWM).
double PeakMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// User and system time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct FloodFigures {
  double seconds = 0, first_ms = 0, min_per_second = 0, mean_per_second = 0;
  double peak_mb_a = 0, peak_mb_b = 0;
  std::size_t entries = 0;
  bool all = false;
};

FloodFigures Flood() {
  const fs::path root = fs::temp_directory_path() / ("ravlen-relay-flood-" + std::to_string(getpid()));
  const int port = FreePort();
  pid_t broker = StartBroker(root / "broker", port, {"Win_A", "Win_B"});
  Node a(root, "Win_A"), b(root, "Win_B");
  std::vector<pid_t> relays;
  for (const Node* node : {&a, &b}) {
    relays.push_back(StartRelay(*node, port, root / (node->name + ".relay.log")));
  }
  FloodFigures figures;
  WaitUntil([&] { return fs::exists(a.nodes() / "Win_B") && fs::exists(b.nodes() / "Win_A"); },
            "the nodes to see each other");
  Growth at_b(b.interface_queue());
  const std::int64_t entry_bytes = 80;  // about; counted exactly at the end
  const auto t0 = Clock::now();
  std::thread appender([&] {
    const std::string po = Z(a.po());
    for (int i = 1; i <= kFlood; ++i) File::AppendEntry(po, Entry("Win_B", i));
  });
  const std::string last = "P" + std::to_string(kFlood) + "\r\n";
  auto done = [&] {
    std::ifstream in(b.interface_queue(), std::ios::binary | std::ios::ate);
    const std::int64_t size = in.tellg();
    if (size < static_cast<std::int64_t>(last.size())) return false;
    std::string tail(last.size(), '\0');
    in.seekg(size - static_cast<std::int64_t>(last.size()));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return tail == last;
  };
  // Entries at B, by size, once a second.
  std::vector<std::int64_t> sizes;
  std::optional<Clock::time_point> first;
  auto next = Clock::now();
  const auto deadline = t0 + std::chrono::seconds(600);
  while (!done() && Clock::now() < deadline) {
    if (!first && at_b.Size() > 0) first = Clock::now();
    if (first && Clock::now() >= next) {
      sizes.push_back(at_b.Size());
      next += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  appender.join();
  figures.all = done();
  figures.first_ms = first ? std::chrono::duration<double, std::milli>(*first - t0).count() : -1;
  figures.min_per_second = 1e9;
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    figures.min_per_second = std::min<double>(figures.min_per_second,
                                              static_cast<double>(sizes[i] - sizes[i - 1]) / entry_bytes);
  }
  if (sizes.size() < 2) figures.min_per_second = 0;
  figures.mean_per_second = kFlood / (figures.seconds - figures.first_ms / 1000.0);
  figures.peak_mb_a = PeakMb(relays[0]);
  figures.peak_mb_b = PeakMb(relays[1]);
  std::ifstream in(b.interface_queue(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t count = 0;
  for (std::size_t at = text.find("--- "); at != std::string::npos; at = text.find("--- ", at + 1)) ++count;
  figures.all = figures.all && count == static_cast<std::size_t>(kFlood);
  figures.entries = count;
  for (pid_t relay : relays) Stop(relay);
  Stop(broker);
  if (figures.all && figures.min_per_second >= 1000) {
    fs::remove_all(root);
  } else {
    std::printf("(files kept in %s)\n", root.c_str());
  }
  return figures;
}

void BM_RelayFlood(benchmark::State& state) {
  FloodFigures f;
  for (auto _ : state) f = Flood();
  state.counters["min_per_s"] = f.min_per_second;
  state.counters["peak_mb"] = std::max(f.peak_mb_a, f.peak_mb_b);
  std::printf(
      "\nflood: %d texts A -> B, program not running, in %.1f s (first after %.0f ms)\n"
      "  rate: lowest second %.0f texts/s (budget 1000), mean %.0f texts/s\n"
      "  peak memory: relay A %.1f MB, relay B %.1f MB (budget %.0f)\n  %s\n",
      kFlood, f.seconds, f.first_ms, f.min_per_second, f.mean_per_second, f.peak_mb_a,
      f.peak_mb_b, kPeakBudgetMb,
      f.all && f.min_per_second >= 1000 && f.peak_mb_a < kPeakBudgetMb &&
              f.peak_mb_b < kPeakBudgetMb
          ? "within budget" : (f.all ? "OVER BUDGET" : "NOT ALL DELIVERED"));
  if (!f.all) std::printf("  %zu entries at B\n", f.entries);
}
BENCHMARK(BM_RelayFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// The i-th text of the burst: a command with a long point name, kBurstTextBytes long.
std::string BurstText(int i) {
  std::string text = "Ravlen: Add, X" + std::to_string(i) + "Y" + std::to_string(i) + " P";
  text.resize(kBurstTextBytes, 'x');
  return text;
}

// The entries in a queue file, counted by their header lines a piece at a time.
std::size_t CountEntries(const fs::path& queue) {
  const std::string header = "--- Entry by ";
  std::ifstream in(queue, std::ios::binary);
  std::string piece(4 << 20, '\0'), carry;
  std::size_t count = 0;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    const std::string text = carry + piece.substr(0, static_cast<std::size_t>(in.gcount()));
    for (std::size_t at = text.find(header); at != std::string::npos; at = text.find(header, at + 1)) {
      ++count;
    }
    carry = text.substr(text.size() - std::min(text.size(), header.size() - 1));
  }
  return count;
}

// The length of B's interface queue once the whole burst is there: for each text its
// header line, the source line and the text without "Ravlen: ", each with its line end.
std::int64_t BurstBytesAt() {
  const std::size_t entry = std::string("--- Entry by DAV Default on 01-01-2000 00:00:00\r\n").size() +
                            std::string("SET SOURCE = Win_A\r\n").size() +
                            kBurstTextBytes - std::string("Ravlen: ").size() + 2;
  return static_cast<std::int64_t>(entry) * kBurst;
}

struct BurstFigures {
  double seconds = 0, peak_mb_a = 0, peak_mb_b = 0;
  std::size_t entries = 0;
  bool all = false;
};

BurstFigures Burst() {
  const fs::path root = fs::temp_directory_path() / ("ravlen-relay-burst-" + std::to_string(getpid()));
  const int port = FreePort();
  pid_t broker = StartBroker(root / "broker", port, {"Win_A", "Win_B"});
  Node a(root, "Win_A"), b(root, "Win_B");
  std::vector<pid_t> relays;
  for (const Node* node : {&a, &b}) {
    relays.push_back(StartRelay(*node, port, root / (node->name + ".relay.log")));
  }
  WaitUntil([&] { return fs::exists(a.nodes() / "Win_B") && fs::exists(b.nodes() / "Win_A"); },
            "the nodes to see each other");
  const std::int64_t expected = BurstBytesAt();
  Growth at_b(b.interface_queue());
  const auto t0 = Clock::now();
  std::atomic<bool> stop{false};
  std::thread appender([&] {
    const std::string po = Z(a.po());
    for (int i = 1; i <= kBurst && !stop; ++i) {
      while (!stop && fs::exists(a.po()) && fs::file_size(a.po()) >= (4u << 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      File::AppendEntry(po, "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] " + BurstText(i));
    }
  });
  const auto deadline = t0 + std::chrono::seconds(900);
  while (at_b.Size() < expected && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  BurstFigures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  appender.join();
  figures.peak_mb_a = PeakMb(relays[0]);
  figures.peak_mb_b = PeakMb(relays[1]);
  figures.entries = CountEntries(b.interface_queue());
  figures.all = figures.entries == static_cast<std::size_t>(kBurst) && at_b.Size() == expected;
  for (pid_t relay : relays) Stop(relay);
  Stop(broker);
  if (figures.all) {
    fs::remove_all(root);
  } else {
    std::printf("(files kept in %s)\n", root.c_str());
  }
  return figures;
}

void BM_RelayBurst(benchmark::State& state) {
  BurstFigures f;
  for (auto _ : state) f = Burst();
  state.counters["peak_mb"] = std::max(f.peak_mb_a, f.peak_mb_b);
  std::printf(
      "\nburst: %d texts of %zu bytes A -> B in %.1f s: %.0f texts/s, %.1f MB/s\n"
      "  peak memory: relay A %.1f MB, relay B %.1f MB (budget %.0f)\n  %s\n",
      kBurst, kBurstTextBytes, f.seconds, kBurst / f.seconds,
      kBurst * (kBurstTextBytes / 1e6) / f.seconds, f.peak_mb_a, f.peak_mb_b, kPeakBudgetMb,
      !f.all ? "NOT ALL DELIVERED"
             : (f.peak_mb_a < kPeakBudgetMb && f.peak_mb_b < kPeakBudgetMb ? "within budget"
                                                                          : "OVER BUDGET"));
  if (!f.all) std::printf("  %zu entries at B\n", f.entries);
}
BENCHMARK(BM_RelayBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

// Publishes `count` texts to `receiver` as node `sender` straight to the broker, in
// the relays' payload form (epoch 1, numbers from 1), at most 16 ahead of the broker's
// acknowledgements; returns once the broker has taken them all.
void PublishAs(int port, const std::string& sender, const std::string& receiver, int count) {
  mosquitto_lib_init();
  std::atomic<int> acknowledged{0};
  mosquitto* client = mosquitto_new(sender.c_str(), /*clean_session=*/true, &acknowledged);
  mosquitto_username_pw_set(client, sender.c_str(), Password(sender).c_str());
  mosquitto_publish_callback_set(client, [](mosquitto*, void* counter, int) {
    ++*static_cast<std::atomic<int>*>(counter);
  });
  if (mosquitto_connect(client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the bench cannot reach the broker as " + sender);
  }
  const std::string topic = "ravlen/to/" + receiver + "/from/" + sender;
  for (int i = 1; i <= count; ++i) {
    WaitUntil([&] { return i - acknowledged <= 16; }, "the broker to take the texts", 120, 1);
    const std::string payload = "RAVLEN1 1 " + std::to_string(i) + " 0\n" + BurstText(i);
    if (mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false) != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("the bench cannot publish");
    }
  }
  WaitUntil([&] { return acknowledged == count; }, "the broker to take the last texts", 120, 1);
  mosquitto_disconnect(client);
  mosquitto_loop_stop(client, false);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
}

BurstFigures QueuedBurst() {
  const fs::path root = fs::temp_directory_path() / ("ravlen-relay-queued-" + std::to_string(getpid()));
  const int port = FreePort();
  pid_t broker = StartBroker(root / "broker", port, {"Win_A", "Win_B"});
  Node b(root, "Win_B");
  const fs::path log = b.drives / "c/Temp/Ravlenrelay.Win_B.log";
  auto logged = [&](const std::string& what) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find(what) != std::string::npos;
  };
  // B's relay makes its session at the broker, which keeps what comes for it from then on.
  pid_t relay = StartRelay(b, port, root / "Win_B.relay.log");
  WaitUntil([&] { return logged("other nodes online"); }, "B's relay to connect");
  Stop(relay);
  PublishAs(port, "Win_A", "Win_B", kBurst);
  Growth at_b(b.interface_queue());
  const auto t0 = Clock::now();
  relay = StartRelay(b, port, root / "Win_B.relay.log");
  const std::int64_t expected = BurstBytesAt();
  const auto deadline = t0 + std::chrono::seconds(900);
  while (at_b.Size() < expected && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  BurstFigures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  figures.peak_mb_b = PeakMb(relay);
  figures.entries = CountEntries(b.interface_queue());
  figures.all = figures.entries == static_cast<std::size_t>(kBurst) && at_b.Size() == expected;
  Stop(relay);
  Stop(broker);
  if (figures.all) {
    fs::remove_all(root);
  } else {
    std::printf("(files kept in %s)\n", root.c_str());
  }
  return figures;
}

void BM_RelayQueuedBurst(benchmark::State& state) {
  BurstFigures f;
  for (auto _ : state) f = QueuedBurst();
  state.counters["peak_mb"] = f.peak_mb_b;
  std::printf(
      "\nqueued burst: %d texts of %zu bytes kept by the broker, appended by B in %.1f s "
      "after its start: %.0f texts/s, %.1f MB/s\n"
      "  peak memory: relay B %.1f MB (budget %.0f)\n  %s\n",
      kBurst, kBurstTextBytes, f.seconds, kBurst / f.seconds,
      kBurst * (kBurstTextBytes / 1e6) / f.seconds, f.peak_mb_b, kPeakBudgetMb,
      !f.all ? "NOT ALL DELIVERED" : (f.peak_mb_b < kPeakBudgetMb ? "within budget" : "OVER BUDGET"));
  if (!f.all) std::printf("  %zu entries at B\n", f.entries);
}
BENCHMARK(BM_RelayQueuedBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

struct PresenceFigures {
  double converge_ms = 0, cpu_s = 0;
};

PresenceFigures Presence(int count) {
  const fs::path root = fs::temp_directory_path() /
                        ("ravlen-relay-presence-" + std::to_string(getpid()) + "-" + std::to_string(count));
  const int port = FreePort();
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("Win_" + std::to_string(1000 + i));
  pid_t broker = StartBroker(root / "broker", port, names);
  std::vector<Node> nodes;
  for (const std::string& name : names) nodes.emplace_back(root, name);
  std::vector<pid_t> relays;
  for (const Node& node : nodes) relays.push_back(StartRelay(node, port, root / (node.name + ".log")));
  const auto last_start = Clock::now();
  auto converged = [&] {
    for (const Node& node : nodes) {
      std::size_t files = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(node.nodes())) ++files;
      if (files != static_cast<std::size_t>(count - 1)) return false;
    }
    return true;
  };
  // Looked at every 50 ms: listing every node's folder is work of its own.
  WaitUntil(converged, "presence to converge", 120, 50);
  PresenceFigures figures;
  figures.converge_ms = std::chrono::duration<double, std::milli>(Clock::now() - last_start).count();
  for (pid_t relay : relays) figures.cpu_s += CpuSeconds(relay);
  for (pid_t relay : relays) kill(relay, SIGTERM);
  for (pid_t relay : relays) waitpid(relay, nullptr, 0);
  Stop(broker);
  fs::remove_all(root);
  return figures;
}

void BM_RelayPresence(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  PresenceFigures f;
  for (auto _ : state) f = Presence(count);
  state.counters["converge_ms"] = f.converge_ms;
  std::printf("\npresence: %d relays on one broker converge %.0f ms after the last start; "
              "relays' processor time %.2f s in all (%.1f ms each)%s\n",
              count, f.converge_ms, f.cpu_s, 1000 * f.cpu_s / count,
              count == 200 ? (f.converge_ms <= 3000 ? " - within 3 s" : " - OVER 3 s") : "");
}
BENCHMARK(BM_RelayPresence)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
