// A second process appends entries to our interface queue while this one drains it
// with Receive: every entry must be received exactly once.
//
// On Linux a rename does not stop a writer that already has the file open, so its entry
// could land in the moved-aside copy after that copy was read. What prevents it is the
// platform layer: every open file holds a shared lock, a rename needs the exclusive one
// (so no writer holds the queue while it is moved aside), and a writer that opened the
// queue just before the rename finds, once it has its lock, that the path no longer
// names its file and opens the new one. A writer without that (plain open, write,
// close) loses an entry or two per few thousand here.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "databank/data.h"
#include "messaging/file.h"
#include "messaging/io.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

constexpr int kEntries = 3000;
// The writer pauses this long after every few entries, so that its appends go on for as
// long as the reader drains (the reader keeps up with a short queue) and keep hitting the
// moments between the reader's steps.
constexpr int kPauseMicroseconds = 150;
constexpr char kQueue[] = "C:\\Nodes\\Ravlen.interface.POF";

class DropConcurrencyTest : public QueueTest {};

// Counts the races that the reader ran into: renames of the queue refused because the
// writer held it open, staged rests that found a new queue file at the path, and rests
// appended behind entries that arrived during a removal.
class RaceCounter : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  int refused_moves_aside = 0, refused_puts = 0, appended_rests = 0;

  bool Rename(const std::string& from, const std::string& to) override {
    const bool moved = EnvWrapper::Rename(from, to);
    if (!moved && from == kQueue) ++refused_moves_aside;
    if (!moved && to == kQueue) ++refused_puts;
    return moved;
  }
  std::unique_ptr<platform::WritableFile> AppendFile(const std::string& p) override {
    if (p == kQueue) ++appended_rests;
    return EnvWrapper::AppendFile(p);
  }
};

// Counts the writer's appends whose file could not be opened (their entries never reach
// the queue, so they would show as lost without being the reader's fault).
class RefusedAppends : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  int count = 0;
  std::unique_ptr<platform::WritableFile> AppendFile(const std::string& p) override {
    std::unique_ptr<platform::WritableFile> file = EnvWrapper::AppendFile(p);
    if (!file) ++count;
    return file;
  }
};

// The number in a received body "entry <n>" CR LF, or -1.
int EntryNumber(const std::string& body) {
  const std::string prefix = "entry ";
  if (body.compare(0, prefix.size(), prefix) != 0 || body.size() < prefix.size() + 3) return -1;
  if (body.compare(body.size() - 2, 2, kCrLf) != 0) return -1;
  const std::string digits = body.substr(prefix.size(), body.size() - prefix.size() - 2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

TEST_F(DropConcurrencyTest, EveryEntryAppendedMeanwhileIsReceivedExactlyOnce) {
  Data::Set("C:\\FileLoc", "Ravlen interface", kQueue);
  WriteFile(kQueue, "");

  RaceCounter races(&fault_);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RefusedAppends refused(&fault_);
    platform::ScopedEnv scoped(&refused);
    for (int i = 0; i < kEntries; ++i) {
      File::AppendEntry(kQueue, "entry " + std::to_string(i));
      if (i % 3 == 0) usleep(kPauseMicroseconds);
    }
    _exit(std::min(refused.count, 100));  // an entry the writer could not append is no loss
  }

  platform::ScopedEnv counting(&races);
  std::vector<int> received(kEntries, 0);
  int strays = 0, receives = 0, empty_receives = 0;
  double longest_call_ms = 0;
  long longest_wait_ms = 0;
  bool child_done = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!child_done) {
      int status = 0;
      child_done = waitpid(child, &status, WNOHANG) == child;
      if (child_done) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "appends the writer could not make: " << WEXITSTATUS(status);
      }
    }
    // Receive until empty; then look again unless the writer is gone and nothing is left.
    for (;;) {
      const auto call_start = std::chrono::steady_clock::now();
      const long waited_before = platform::WaitedMsTotal();
      const std::string body = IO::Receive("Ravlen", 0);
      longest_call_ms = std::max(longest_call_ms,
                                 std::chrono::duration<double, std::milli>(
                                     std::chrono::steady_clock::now() - call_start).count());
      longest_wait_ms = std::max(longest_wait_ms, platform::WaitedMsTotal() - waited_before);
      ++receives;
      if (body.empty()) {
        ++empty_receives;
        break;
      }
      const int n = EntryNumber(body);
      if (n >= 0 && n < kEntries) {
        ++received[n];
      } else {
        ++strays;
        ADD_FAILURE() << "unexpected message: " << body;
      }
    }
    if (child_done && File::ReadTopEntry(kQueue).empty() &&
        ReadFile(kQueue).empty()) {
      break;
    }
  }
  if (!child_done) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }

  int once = 0, lost = 0, doubled = 0;
  std::string lost_numbers;
  for (int i = 0; i < kEntries; ++i) {
    once += received[i] == 1;
    lost += received[i] == 0;
    doubled += received[i] > 1;
    if (received[i] == 0 && lost_numbers.size() < 200) lost_numbers += std::to_string(i) + " ";
  }
  if (!lost_numbers.empty()) std::printf("lost: %s\n", lost_numbers.c_str());
  std::printf("%d entries appended by a second process while draining; %d received exactly "
              "once, %d lost, %d more than once, %d stray texts (%d Receive calls, %d empty)\n",
              kEntries, once, lost, doubled, strays, receives, empty_receives);
  std::printf("races met: %d moves aside refused (writer held the queue), %d staged rests "
              "refused (new queue file), %d rests appended behind new entries\n",
              races.refused_moves_aside, races.refused_puts, races.appended_rests);
  std::printf("longest Receive call %.1f ms, of which waiting for the writer %ld ms\n",
              longest_call_ms, longest_wait_ms);
  EXPECT_LE(longest_wait_ms, platform::kDefaultWaitMs);
  EXPECT_EQ(once, kEntries);
  EXPECT_EQ(strays, 0);
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravlen::testing
