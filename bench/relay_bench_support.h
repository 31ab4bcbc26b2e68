// What the relay benches share: processes started with an environment of their own,
// a mosquitto of the bench's own on a free port, nodes as drive folders, and a wait
// for a file to grow.
#pragma once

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

// The process environment, which Spawn copies for its children.
extern char** environ;

namespace relay_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline int FreePort() {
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

inline bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// Starts argv[0], which must be a full path because posix_spawn does not search PATH. The child
// gets this process's environment without any RAVLEN_*, ZOR=, TEMP= or TMP= entries, followed by
// extra_env, so those settings come only from the caller. Its standard output is opened on log for
// appending, and its standard error is joined to it. Throws when the spawn fails.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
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
  // These pointers point into argv and env_text, which outlive the posix_spawn call.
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

// Skips a pid of zero or below. Otherwise it sends SIGTERM and blocks in waitpid until the child
// has exited and been reaped.
inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Calls condition every step_ms milliseconds until it returns true. Once `seconds` have passed it
// throws a runtime_error naming `what`, so the last check can come up to one step late.
template <typename Condition>
void WaitUntil(Condition condition, const char* what, int seconds = 30, int step_ms = 5) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (Clock::now() > deadline) throw std::runtime_error(std::string("timed out: ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
}

// A Windows path for a host path, through drive Z: (the host root).
inline std::string Z(const fs::path& host) {
  // For example, /tmp/run/Win_B becomes Z:\tmp\run\Win_B.
  std::string text = "Z:" + host.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// A node's drives: the folder root/name, whose c subfolder stands for drive C:. The FileLoc
// written below gives, as C: paths, the same three files that po(), interface_queue() and nodes()
// return on the host.
struct Node {
  std::string name;
  fs::path drives;
  fs::path po() const { return drives / "c/ZORC/PO.in"; }
  fs::path interface_queue() const { return drives / "c/Ravlen/Ravlen.interface.POF"; }
  fs::path nodes() const { return drives / "c/ZORC/Nodes"; }

  Node(const fs::path& root, std::string node_name) : name(std::move(node_name)), drives(root / name) {
    // The folders come first: StartRelay points TEMP at c/Temp, and the queue and nodes paths lie
    // under the other two.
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
  // Watches the folder rather than the file, so the creation of a file that is not there yet also
  // wakes WaitPast. IN_NONBLOCK lets WaitPast drain the events without blocking.
  explicit Growth(const fs::path& file) : file_(file), fd_(inotify_init1(IN_NONBLOCK)) {
    inotify_add_watch(fd_, file.parent_path().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE);
  }
  ~Growth() { close(fd_); }
  std::int64_t Size() const {
    struct stat st;
    // A missing file counts as size 0.
    return stat(file_.c_str(), &st) == 0 ? st.st_size : 0;
  }
  // Checks the size, then waits at most 20 ms for an inotify event and drains all pending events
  // so the next poll blocks again. Events only cut the wait short: the size is checked on every
  // pass, so a missed event costs at most 20 ms. Throws after 30 seconds.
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

inline std::string Entry(const std::string& destination, int i) {
  const std::string n = std::to_string(i);
  return "SET SOURCE = 0.0.0.0\r\nSENDTO [" + destination + "] Ravlen: Add, X" + n + "Y" + n +
         " P" + n;
}

// The broker password the bench gives a node.
inline std::string Password(const std::string& node) { return "bench-secret-of-" + node; }

// A mosquitto of the bench's own on the shipped configuration (packaging/mosquitto):
// its ravlen.conf with the listener on `port` of 127.0.0.1 and the password file in
// `folder`, the shipped access rules, and a user for each of `nodes`, added with the
// shipped ravlen-broker-add-node. Persistence in `folder`.
inline pid_t StartBroker(const fs::path& folder, int port, const std::vector<std::string>& nodes) {
  fs::create_directories(folder);
  const fs::path shipped = fs::path(RAVLEN_SOURCE_DIR) / "packaging/mosquitto";
  const fs::path passwords = folder / "ravlen.passwd";
  // Each node's password reaches the script through this process's environment, which the shell
  // started by std::system inherits. The script gets the node and the password file as arguments,
  // and a failing script throws. The variable is removed afterwards.
  for (const std::string& node : nodes) {
    setenv("RAVLEN_BROKER_PASSWORD", Password(node).c_str(), 1);
    const std::string command = "bash '" + (shipped / "ravlen-broker-add-node").string() + "' '" +
                                node + "' '" + passwords.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot add user " + node);
  }
  unsetenv("RAVLEN_BROKER_PASSWORD");
  std::ifstream conf(shipped / "ravlen.conf");
  std::ofstream out(folder / "mosquitto.conf");
  for (std::string line; std::getline(conf, line);) {
    // The option is the line's first word. Listener, password_file and acl_file lines are
    // replaced; every other line is copied as it is.
    const std::string option = line.substr(0, line.find(' '));
    if (option == "listener") line = "listener " + std::to_string(port) + " 127.0.0.1";
    if (option == "password_file") line = "password_file " + passwords.string();
    if (option == "acl_file") line = "acl_file " + (shipped / "ravlen.acl").string();
    out << line << "\n";
  }
  const passwd* user = getpwuid(getuid());
  // Appended after the shipped lines: no connection limit, persistence files in folder (with a
  // trailing slash), and the current user's name, or root when the lookup fails.
  out << "max_connections -1\npersistence_location " << folder.string() << "/\n"
      << "user " << (user ? user->pw_name : "root") << "\n";
  // Closed before the broker starts, so the broker reads the whole file.
  out.close();
  pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", (folder / "mosquitto.conf").string()}, {},
                       (folder / "broker.log").string());
  // Returns only once the port accepts connections; otherwise it throws after 30 seconds.
  WaitUntil([&] { return Accepts(port); }, "the broker");
  return broker;
}

// ravlen-relay for a node, logged in as the node.
inline pid_t StartRelay(const Node& node, int port, const fs::path& log) {
  // RAVLEN_RELAY_PATH is given at build time. The environment gives the relay the node's drives,
  // its temp folder, the broker port, and the node name and password that StartBroker registered.
  return Spawn({RAVLEN_RELAY_PATH},
               {"RAVLEN_DRIVES=" + node.drives.string(), "TEMP=" + (node.drives / "c/Temp").string(),
                "RAVLEN_RELAY_PORT=" + std::to_string(port), "RAVLEN_RELAY_NODE=" + node.name,
                "RAVLEN_RELAY_PASSWORD=" + Password(node.name)},
               log.string());
}

}  // namespace relay_bench
