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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "messaging/file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ravlen;

constexpr int kMessages = 1000;

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            const std::string& log) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("RAVLEN_", 0) == 0 || entry.rfind("ZOR=", 0) == 0 ||
        entry.rfind("TEMP=", 0) == 0 || entry.rfind("TMP=", 0) == 0) {
      continue;
    }
    env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

template <typename Condition>
void WaitUntil(Condition condition, const char* what, int seconds = 30) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (Clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A Windows path for a host path, through drive Z: (the host root).
std::string Z(const fs::path& host) {
  std::string text = "Z:" + host.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

struct Node {
  std::string name;
  fs::path drives;
  fs::path po() const { return drives / "c/ZORC/PO.in"; }
  fs::path interface_queue() const { return drives / "c/Ravlen/Ravlen.interface.POF"; }
  fs::path nodes() const { return drives / "c/ZORC/Nodes"; }

  Node(const fs::path& root, std::string node_name) : name(std::move(node_name)), drives(root / name) {
    for (const char* folder : {"c/Temp", "c/ZORC/Nodes", "c/Ravlen"}) {
      fs::create_directories(drives / folder);
    }
    std::ofstream(drives / "c/FileLoc", std::ios::binary)
        << "ZORC PO Input=C:\\ZORC\\PO.in\r\nZORC Cluster Nodes=C:\\ZORC\\Nodes\r\n"
           "Ravlen interface=C:\\Ravlen\\Ravlen.interface.POF\r\n";
  }
};

// Waits for a file to grow past `size`, woken by inotify on its folder.
class Growth {
 public:
  explicit Growth(const fs::path& file) : file_(file), fd_(inotify_init1(IN_NONBLOCK)) {
    inotify_add_watch(fd_, file.parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE);
  }
  ~Growth() { close(fd_); }
  std::int64_t Size() const {
    struct stat st;
    return stat(file_.c_str(), &st) == 0 ? st.st_size : 0;
  }
  void WaitPast(std::int64_t size) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (Size() <= size) {
      if (Clock::now() > deadline) throw std::runtime_error("a message did not arrive");
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 20);
      while (read(fd_, buffer, sizeof buffer) > 0) {
      }
    }
  }

 private:
  fs::path file_;
  int fd_;
};

std::string Entry(const std::string& destination, int i) {
  const std::string n = std::to_string(i);
  return "SET SOURCE = 0.0.0.0\r\nSENDTO [" + destination + "] Ravlen: Add, X" + n + "Y" + n +
         " P" + n;
}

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
  fs::create_directories(root / "broker");
  const int port = FreePort();
  const passwd* user = getpwuid(getuid());
  std::ofstream(root / "broker/mosquitto.conf")
      << "listener " << port << " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n"
      << "persistence true\npersistence_location " << (root / "broker").string() << "/\n"
      << "user " << (user ? user->pw_name : "root") << "\n";
  pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", (root / "broker/mosquitto.conf").string()},
                       {}, (root / "broker.log").string());
  Node a(root, "Win_A"), b(root, "Win_B");
  std::vector<pid_t> relays;
  Figures figures;
  try {
    WaitUntil([&] { return Accepts(port); }, "the broker");
    for (const Node* node : {&a, &b}) {
      relays.push_back(Spawn({RAVLEN_RELAY_PATH},
                             {"RAVLEN_DRIVES=" + node->drives.string(),
                              "TEMP=" + (node->drives / "c/Temp").string(),
                              "RAVLEN_RELAY_PORT=" + std::to_string(port),
                              "RAVLEN_RELAY_NODE=" + node->name},
                             (root / (node->name + ".relay.log")).string()));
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
