// Removal while other processes hold the queue: an appender that takes no locks and
// writes after the queue was moved aside, and a program that keeps the queue open for
// a long while. Nothing is lost, nothing doubled, and no call waits long for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "platform/env.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

constexpr char kQueue[] = "C:\\App\\Q.POF";

class DropSharingTest : public QueueTest {
 protected:
  std::vector<std::string> DrainAll() {
    std::vector<std::string> taken;
    for (int guard = 0; guard < 1000; ++guard) {
      if (File::ReadTopEntry(kQueue).empty()) {
        if (File::RecoverQueue(kQueue)) break;
        continue;
      }
      std::optional<std::string> top = File::TakeTopEntry(kQueue);
      if (top) taken.push_back(*top);
    }
    return taken;
  }
};

// Other users' programs append to the queue too: after a removal the queue file lets
// them in as a queue file that AppendEntry created does, whatever the umask.
TEST_F(DropSharingTest, AfterARemovalTheQueueFileHasTheAccessOfACreatedOne) {
  const auto mode_of = [this](const std::string& path) {
    struct stat st;
    return stat(Host(path).c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  const mode_t saved = umask(022);
  for (mode_t mask : {022, 002, 0}) {
    SCOPED_TRACE(mask);
    umask(mask);
    std::filesystem::remove(Host(kQueue));
    std::filesystem::remove(Host("C:\\App\\Made.POF"));
    File::AppendEntry("C:\\App\\Made.POF", "made");
    File::AppendEntry(kQueue, "one");
    File::AppendEntry(kQueue, "two");
    EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>(std::string("one") + kCrLf));
    EXPECT_EQ(mode_of(kQueue), mode_of("C:\\App\\Made.POF"));
    EXPECT_EQ(mode_of(kQueue), 0666 & ~mask);
  }
  umask(saved);
}

// A child process that opens the queue the way a shell's ">>" does (no locks), tells
// the parent, waits for its word, then writes one entry and closes.
struct ForeignAppender {
  pid_t pid = -1;
  int ready[2] = {-1, -1};
  int go[2] = {-1, -1};

  void Start(const std::string& host, const std::string& entry) {
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(2);
      const bool written = write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
      close(fd);
      _exit(written ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
  }
  void WriteAndEnd() {
    char byte = 1;
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  }
};

TEST_F(DropSharingTest, AnAppenderWithoutLocksThatWritesAfterTheMoveLosesNothing) {
  WriteFile(kQueue, EntryBytes("one") + EntryBytes("two"));
  ForeignAppender appender;
  appender.Start(Host(kQueue), EntryBytes("late"));
  // The removal moves aside the very file the appender has open.
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>(std::string("one") + kCrLf));
  appender.WriteAndEnd();
  EXPECT_EQ(DrainAll(), (std::vector<std::string>{std::string("two") + kCrLf,
                                                  std::string("late") + kCrLf}));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// A write that crosses a page of the file can be seen half done: an unfinished last
// line of a file that a writer still has open is taken only once it is finished.
TEST_F(DropSharingTest, AnEntryHalfWrittenWhenTheQueueIsMovedIsTakenWhole) {
  const std::string three = EntryBytes("three");
  WriteFile(kQueue, EntryBytes("one") + EntryBytes("two") + three.substr(0, three.size() - 4));
  ForeignAppender appender;
  appender.Start(Host(kQueue), three.substr(three.size() - 4));
  EXPECT_EQ(File::TakeTopEntry(kQueue), std::optional<std::string>(std::string("one") + kCrLf));
  appender.WriteAndEnd();
  EXPECT_EQ(DrainAll(), (std::vector<std::string>{std::string("two") + kCrLf,
                                                  std::string("three") + kCrLf}));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

TEST_F(DropSharingTest, ManyAppendersWithoutLocksLoseNothingWhileTheQueueDrains) {
  constexpr int kEntries = 800;
  WriteFile(kQueue, "");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string host = Host(kQueue);
    for (int i = 0; i < kEntries; ++i) {
      const std::string entry = EntryBytes("entry " + std::to_string(i));
      const int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (fd < 0 || write(fd, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) _exit(1);
      if (i % 5 == 0) usleep(200);  // open a while, as a slow script is
      close(fd);
    }
    _exit(0);
  }
  std::vector<int> seen(kEntries, 0);
  int strays = 0;
  bool writing = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (writing) writing = waitpid(child, &status, WNOHANG) == 0;
    std::optional<std::string> top;
    if (!File::ReadTopEntry(kQueue).empty()) top = File::TakeTopEntry(kQueue);
    if (top) {
      int n = -1;
      if (std::sscanf(top->c_str(), "entry %d", &n) == 1 && n >= 0 && n < kEntries) {
        ++seen[n];
      } else {
        ++strays;
      }
    } else if (!writing && File::RecoverQueue(kQueue) && File::ReadTopEntry(kQueue).empty() &&
               FilesIn("C:\\TEMP").empty()) {
      break;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the appender failed";
  std::string lost_numbers;
  for (int i = 0; i < kEntries && lost_numbers.size() < 200; ++i) {
    if (seen[i] == 0) lost_numbers += std::to_string(i) + " ";
  }
  const Deliveries d = CountDeliveries(seen);
  if (d.lost > 0) std::printf("lost: %s\n", lost_numbers.c_str());
  std::printf("%d entries appended without locks while draining: %d delivered once, %d lost, "
              "%d more than once\n", kEntries, d.once, d.lost, d.doubled);
  EXPECT_EQ(d.once, kEntries);
  EXPECT_EQ(strays, 0);
}

// A writer that takes no locks and writes each entry in pieces (the header line, a
// pause, then the body, sometimes itself in two writes), now opening the queue for each
// entry, now keeping it open over five: every entry is taken once and whole, in the
// order written, across the removals that move the file away under the writer. (Two
// such writers at once would interleave their pieces in the file itself.)
TEST_F(DropSharingTest, APiecewiseWriterLosesNothingSplitsNothingAndKeepsItsOrder) {
  constexpr int kEntries = 150;
  WriteFile(kQueue, "");
  const std::string host = Host(kQueue);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    srand(static_cast<unsigned>(getpid()));
    auto put = [](int fd, const std::string& piece) {
      return write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
    };
    int fd = -1;
    for (int i = 0; i < kEntries; ++i) {
      const bool held_open = (i / 25) % 2 == 1;  // entries 25-49, 75-99, ...: five per open
      if (fd < 0) fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (fd < 0 || !put(fd, kHeader + kCrLf)) _exit(1);
      usleep(static_cast<useconds_t>(rand() % 3000));
      const std::string body = "entry " + std::to_string(i);
      if (i % 3 == 0) {
        if (!put(fd, body.substr(0, 3))) _exit(1);
        usleep(static_cast<useconds_t>(rand() % 1000));
        if (!put(fd, body.substr(3) + kCrLf)) _exit(1);
      } else if (!put(fd, body + kCrLf)) {
        _exit(1);
      }
      if (!held_open || i % 5 == 4) {
        close(fd);
        fd = -1;
      }
      usleep(static_cast<useconds_t>(rand() % 500));
    }
    if (fd >= 0) close(fd);
    _exit(0);
  }
  std::vector<int> order;
  std::vector<std::string> strays;
  bool writing = true;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (writing) writing = waitpid(writer, &status, WNOHANG) == 0;
    std::optional<std::string> top;
    if (!File::ReadTopEntry(kQueue).empty()) top = File::TakeTopEntry(kQueue);
    if (top) {
      int i = -1;
      if (std::sscanf(top->c_str(), "entry %d", &i) == 1 && i >= 0 && i < kEntries &&
          *top == "entry " + std::to_string(i) + kCrLf) {
        order.push_back(i);
      } else {
        strays.push_back(*top);
      }
    } else if (!writing && File::RecoverQueue(kQueue) && File::ReadTopEntry(kQueue).empty() &&
               FilesIn("C:\\TEMP").empty()) {
      break;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
  int out_of_order = 0;
  for (std::size_t k = 1; k < order.size(); ++k) out_of_order += order[k] < order[k - 1];
  std::printf("%d entries written in pieces without locks: %zu taken whole, %zu split or stray, "
              "%d out of order\n", kEntries, order.size(), strays.size(), out_of_order);
  std::vector<int> expected(kEntries);
  for (int i = 0; i < kEntries; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(strays, std::vector<std::string>{});
  // The queue file holds nothing left over (an empty entry would read as empty text).
  EXPECT_EQ(ReadFile(kQueue), "");
}

// Entries left aside by a removal that could not finish, while another process keeps
// the new queue file open (held by our locks) for a long while: each call waits at
// most 100 ms for it, the new entries never overtake the older ones, and once the
// other process lets go, every entry comes out once, in order.
TEST_F(DropSharingTest, AProcessHoldingTheQueueNeverHoldsACallLong) {
  // The first crash point at which the queue is moved aside and nothing landed.
  for (int k = 0; k < 40 && (k == 0 || Exists(kQueue)); ++k) {
    std::filesystem::remove_all(Host("C:\\TEMP"));
    std::filesystem::create_directories(Host("C:\\TEMP"));
    WriteFile(kQueue, EntryBytes("one") + EntryBytes("two"));
    fault_.CrashAfter(k);
    File::TakeTopEntry(kQueue);
    fault_.ClearFaults();
  }
  ASSERT_FALSE(Exists(kQueue));

  int release[2];
  int ready[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    File::AppendEntry(kQueue, "three");
    std::unique_ptr<platform::WritableFile> file = platform::Current().AppendFile(kQueue);
    char byte = 1;
    if (!file || write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) _exit(1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  long longest_wait = 0;
  double longest_call_ms = 0;
  std::vector<std::string> taken;
  for (int call = 0; call < 20; ++call) {
    const long waited = platform::WaitedMsTotal();
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::string> top;
    if (!File::ReadTopEntry(kQueue).empty()) top = File::TakeTopEntry(kQueue);
    longest_call_ms = std::max(
        longest_call_ms,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    longest_wait = std::max(longest_wait, platform::WaitedMsTotal() - waited);
    if (top) taken.push_back(*top);
  }
  EXPECT_EQ(taken, std::vector<std::string>{});  // "three" never comes before "one"
  ASSERT_EQ(write(release[1], &byte, 1), 1);
  waitpid(holder, nullptr, 0);
  for (const std::string& text : DrainAll()) taken.push_back(text);
  std::printf("20 calls while another process held the queue: longest wait for it %ld ms, "
              "longest call %.1f ms\n", longest_wait, longest_call_ms);
  EXPECT_LE(longest_wait, platform::kDefaultWaitMs);
  EXPECT_EQ(taken, (std::vector<std::string>{std::string("one") + kCrLf, std::string("two") + kCrLf,
                                             std::string("three") + kCrLf}));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravlen::testing
