// Small helpers for platform tests: host files written and read directly.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ravlen::platform::testing {

inline void WriteHostFile(const std::string& host, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadHostFile(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool HostExists(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0;
}

}  // namespace ravlen::platform::testing

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace ravlen::platform::testing {

// Runs `body` in a forked child and gives its result; for tests that change limits
// of the process or need a second process.
inline bool RunInChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ravlen::platform::testing
