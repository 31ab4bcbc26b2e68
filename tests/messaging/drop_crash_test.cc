// Removal of the top entry when the program dies in the middle: at every file step
// (through the fault-injecting Env), and at random moments with kill -9 while another
// process appends. After recovery every entry that was not handed out is delivered
// exactly once, in order; at most the entry being taken at the crash is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "messaging/io.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

const std::vector<std::string> kTexts = {"one", "two\r\nlines", "three", "four"};

std::string Queue(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += EntryBytes(text);
  return bytes;
}

// The texts of the entries taken one by one until the queue is empty.
std::vector<std::string> Drain(const std::string& queue) {
  std::vector<std::string> taken;
  for (int guard = 0; guard < 100000; ++guard) {
    if (File::ReadTopEntry(queue).empty()) {
      if (File::RecoverQueue(queue)) break;
      continue;  // moved-aside entries could not go back yet
    }
    std::optional<std::string> top = File::TakeTopEntry(queue);
    if (!top) break;
    taken.push_back(*top);
  }
  return taken;
}

class DropCrashTest : public QueueTest {
 protected:
  void Reset() {
    fault_.ClearFaults();
    std::filesystem::remove_all(Host("C:\\TEMP"));
    std::filesystem::create_directories(Host("C:\\TEMP"));
    WriteFile("C:\\App\\Q.POF", Queue(kTexts));
    fault_.ResetCounts();
  }
};

// Each crash point with the removal's own steps as they go, and with its first landing
// refused (so that it is aborted and tried again).
TEST_F(DropCrashTest, ACrashAtAnyStepLosesAtMostTheTopEntryAndDoublesNothing) {
  struct Condition {
    const char* what;
    int refused_rename;  // the n-th Rename fails once (0: none); the first moves aside
  };
  for (const Condition& condition : {Condition{"plain", 0}, Condition{"first landing refused", 2}}) {
    Reset();
    fault_.FailNth(platform::FileOp::kRename, condition.refused_rename);
    ASSERT_TRUE(File::TakeTopEntry("Q.POF")) << condition.what;
    const int steps = fault_.Steps();
    ASSERT_GT(steps, 10);
    int lost_tops = 0;
    for (int k = 0; k <= steps; ++k) {
      Reset();
      fault_.FailNth(platform::FileOp::kRename, condition.refused_rename);
      fault_.CrashAfter(k);
      std::optional<std::string> handed_out = File::TakeTopEntry("Q.POF");
      fault_.ClearFaults();  // the program starts again
      std::vector<std::string> delivered;
      if (handed_out) delivered.push_back(*handed_out);
      for (const std::string& text : Drain("Q.POF")) delivered.push_back(text);

      std::vector<std::string> all, rest;
      for (const std::string& text : kTexts) all.push_back(text + kCrLf);
      rest.assign(all.begin() + 1, all.end());
      const std::string where = std::string(condition.what) + ", crash after step " + std::to_string(k);
      EXPECT_TRUE(delivered == all || delivered == rest) << where;
      lost_tops += delivered == rest;
      EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), "") << where;
      EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{}) << where;
    }
    std::printf("%s: %d crash points, every later entry delivered once and in order; the top "
                "entry lost at %d of them\n", condition.what, steps + 1, lost_tops);
  }
}

// A crash after the move aside and before anything landed leaves every entry in the
// moved-aside file; entries appended since then go behind them.
TEST_F(DropCrashTest, RecoveryPutsTheMovedAsideEntriesInFrontOfNewOnes) {
  bool met = false;
  for (int k = 0; k < 40 && !met; ++k) {
    Reset();
    fault_.CrashAfter(k);
    File::TakeTopEntry("Q.POF");
    fault_.ClearFaults();
    if (Exists("C:\\App\\Q.POF")) continue;  // not moved aside yet, or landed already
    met = true;
    WriteFile("C:\\App\\Q.POF", EntryBytes("new"));
    std::vector<std::string> expected;
    for (const std::string& text : kTexts) expected.push_back(text + kCrLf);
    expected.push_back(std::string("new") + kCrLf);
    EXPECT_EQ(Drain("Q.POF"), expected) << "crash after step " << k;
    EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
  }
  EXPECT_TRUE(met);
}

// Two nodes on one machine may share the temporary folder and have queues of the same
// file name: a recovery never moves one queue's entries into the other.
TEST_F(DropCrashTest, RecoveryNeverMovesEntriesIntoAnotherQueueOfTheSameName) {
  Reset();
  WriteFile("C:\\NodeB\\Q.POF", Queue({"b1", "b2"}));
  for (int k = 5; k < 12; ++k) {
    WriteFile("C:\\App\\Q.POF", Queue(kTexts));
    WriteFile("C:\\NodeB\\Q.POF", Queue({"b1", "b2"}));
    fault_.CrashAfter(k);
    File::TakeTopEntry("Q.POF");
    fault_.ClearFaults();
    // The other node's queue is read and drained first: its entries only.
    EXPECT_EQ(Drain("C:\\NodeB\\Q.POF"),
              (std::vector<std::string>{std::string("b1") + kCrLf, std::string("b2") + kCrLf}))
        << "crash after step " << k;
    const std::vector<std::string> ours = Drain("Q.POF");
    EXPECT_GE(ours.size(), kTexts.size() - 1) << "crash after step " << k;
    EXPECT_EQ(ours.back(), std::string("four") + kCrLf) << "crash after step " << k;
  }
}

// --- kill -9 with real processes.

constexpr char kKillQueue[] = "C:\\Nodes\\Ravlen.interface.POF";
constexpr int kKillEntries = 800;

// Takes entries until killed, writing the number of each one taken to `log_host` at once.
[[noreturn]] void DrainUntilKilled(const std::string& log_host) {
  const int log = open(log_host.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  for (;;) {
    std::optional<std::string> top;
    if (!File::ReadTopEntry(kKillQueue).empty()) top = File::TakeTopEntry(kKillQueue);
    if (!top) {
      usleep(200);
      continue;
    }
    const std::string line = top->substr(0, top->find('\r')) + "\n";
    if (write(log, line.data(), line.size()) < 0) _exit(3);
  }
}

TEST_F(DropCrashTest, KilledAtRandomMomentsWhileAnotherProcessAppends) {
  const std::string log_host = Host("C:\\App") + "/taken.log";
  WriteFile(kKillQueue, "");
  const pid_t appender = fork();
  ASSERT_GE(appender, 0);
  if (appender == 0) {
    for (int i = 0; i < kKillEntries; ++i) {
      File::AppendEntry(kKillQueue, std::to_string(i));
      if (i % 4 == 0) usleep(300);
    }
    _exit(0);
  }
  std::mt19937 random(301);
  int kills = 0;
  bool appending = true;
  while (appending) {
    const pid_t drainer = fork();
    ASSERT_GE(drainer, 0);
    if (drainer == 0) DrainUntilKilled(log_host);
    usleep(std::uniform_int_distribution<int>(2000, 40000)(random));
    kill(drainer, SIGKILL);
    waitpid(drainer, nullptr, 0);
    ++kills;
    appending = waitpid(appender, nullptr, WNOHANG) == 0;
  }
  // The program starts once more and takes what is left.
  std::vector<int> taken;
  {
    std::FILE* log = std::fopen(log_host.c_str(), "r");
    int n = 0;
    while (log != nullptr && std::fscanf(log, "%d", &n) == 1) taken.push_back(n);
    if (log != nullptr) std::fclose(log);
  }
  for (const std::string& text : Drain(kKillQueue)) taken.push_back(std::stoi(text));

  std::vector<int> seen(kKillEntries, 0);
  int out_of_order = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (taken[i] >= 0 && taken[i] < kKillEntries) ++seen[taken[i]];
    if (i > 0 && taken[i] <= taken[i - 1]) ++out_of_order;
  }
  const Deliveries d = CountDeliveries(seen);
  std::printf("%d entries appended by one process while another took them and was killed %d "
              "times: %d delivered once, %d lost, %d more than once, %d out of order\n",
              kKillEntries, kills, d.once, d.lost, d.doubled, out_of_order);
  EXPECT_EQ(d.doubled, 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_LE(d.lost, kills);  // at most the entry being taken at each kill
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravlen::testing
