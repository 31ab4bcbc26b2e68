// Programs that have the queue open while entries are taken: readers (one that follows
// the file as it grows, a backup) hold nothing back; a writer that keeps the file open
// holds back only the entry it is still writing, and what lies behind it, for a
// bounded time from the entry's first byte; and no writer's later entry ever reaches the
// program before its earlier one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "messaging/side_writers.h"
#include "platform/env.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

constexpr char kQueue[] = "C:\\App\\Q.POF";

// `tail -f` on the queue file, as a real process, until the object ends.
class Follower {
 public:
  explicit Follower(const std::string& host) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execlp("tail", "tail", "-f", "-s", "0.05", host.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Follower() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// A child process that opens the queue for appending (no locks, as a shell's ">>"
// does), writes what it is told, one piece at a time, and closes when told.
class SlowWriter {
 public:
  void Start(const std::string& host, const std::string& first) {
    ASSERT_EQ(pipe(to_child_), 0);
    ASSERT_EQ(pipe(from_child_), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const int fd = open(host.c_str(), O_WRONLY | O_APPEND);
      std::string piece = first;
      for (;;) {
        if (fd < 0 || write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) _exit(1);
        char done = 1;
        if (write(from_child_[1], &done, 1) != 1) _exit(1);
        char size = 0;
        if (read(to_child_[0], &size, 1) != 1 || size == 0) break;
        piece.assign(static_cast<std::size_t>(size), '\0');
        if (read(to_child_[0], piece.data(), piece.size()) != size) _exit(1);
      }
      close(fd);
      _exit(0);
    }
    Wait();
  }
  // Writes `piece` (shorter than 128 bytes) and returns once it is in the file.
  void Write(const std::string& piece) {
    const char size = static_cast<char>(piece.size());
    ASSERT_EQ(write(to_child_[1], &size, 1), 1);
    ASSERT_EQ(write(to_child_[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    Wait();
  }
  void End() {
    const char zero = 0;
    ASSERT_EQ(write(to_child_[1], &zero, 1), 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {to_child_[0], to_child_[1], from_child_[0], from_child_[1]}) close(fd);
    pid_ = -1;
  }
  ~SlowWriter() {
    if (pid_ > 0) End();
  }

 private:
  void Wait() {
    char done = 0;
    ASSERT_EQ(read(from_child_[0], &done, 1), 1);
  }
  pid_t pid_ = -1;
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
};

class QueueWatchersTest : public QueueTest {
 protected:
  // One tick of the program: the top entry, if one may be taken now.
  std::optional<std::string> Tick() {
    if (File::ReadTopEntry(kQueue).empty()) return std::nullopt;
    return File::TakeTopEntry(kQueue);
  }
  // Appends an entry the way a shell does: open, one write, close.
  void AppendAsShell(const std::string& text) const {
    const std::string bytes = EntryBytes(text);
    const int fd = open(Host(kQueue).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
};

// `tail -f` follows the queue for the whole run, and at every removal another reader
// (a backup, say) has the queue file open as well. One writer appends 200 entries,
// each whole before the next tick: every entry comes out at the tick after its last
// byte, in order, and nothing is left behind.
TEST_F(QueueWatchersTest, ReadersHoldNothingBack) {
  AppendAsShell("e0");
  Follower follower(Host(kQueue));
  // Once tail has the file open (it prints nothing here; the open is what counts).
  for (int look = 0; look < 2000 && !platform::Current().InUse(kQueue).value_or(false); ++look) {
    platform::SleepMilliseconds(1);
  }
  ASSERT_TRUE(follower.Running());
  int out_of_order = 0, late = 0, previous = -1;
  for (int i = 0; i < 200; ++i) {
    if (i > 0) AppendAsShell("e" + std::to_string(i));
    const int backup = open(Host(kQueue).c_str(), O_RDONLY);
    std::optional<std::string> top = Tick();
    if (backup >= 0) close(backup);
    int n = -1;
    if (!top || std::sscanf(top->c_str(), "e%d", &n) != 1 || n != i) ++late;
    if (n >= 0) {
      out_of_order += n < previous;
      previous = std::max(previous, n);
    }
  }
  std::printf("200 entries with readers on the queue: %d not taken at the tick after their last "
              "byte, %d out of order\n", late, out_of_order);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_TRUE(follower.Running());
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// A writer that adds a line to one entry every 4 s and keeps the queue open: its entry
// holds back what lies behind it for kMaxHoldBackMs from its first byte, though it grows
// all the while; then the queue goes on; the entry comes whole once the writer closes.
TEST_F(QueueWatchersTest, ASlowWriterHoldsBackOnlyItsEntryForABoundedTime) {
  WriteFile(kQueue, EntryBytes("a") + EntryBytes("b"));
  SlowWriter writer;
  writer.Start(Host(kQueue), kHeader + kCrLf + "w1" + kCrLf);
  EXPECT_EQ(Tick(), std::optional<std::string>("a\r\n"));
  File::AppendEntry(kQueue, "c");
  constexpr std::int64_t kStep = 4'000;
  static_assert(kStep < File::kQuietMs && 2 * kStep < File::kMaxHoldBackMs &&
                3 * kStep > File::kMaxHoldBackMs);
  // Held: the writer is at work on its entry (it grows every step).
  for (const char* line : {"w2", "w3"}) {
    writer.Write(std::string(line) + kCrLf);
    fault_.AdvanceMonotonic(kStep);
    EXPECT_EQ(Tick(), std::nullopt) << line;
  }
  writer.Write(std::string("w4") + kCrLf);
  fault_.AdvanceMonotonic(kStep);
  // Past the bound from its first byte: the queue goes on without it.
  EXPECT_EQ(Tick(), std::optional<std::string>("b\r\n"));
  EXPECT_EQ(Tick(), std::optional<std::string>("c\r\n"));
  writer.Write(std::string("w5") + kCrLf);
  writer.End();
  EXPECT_EQ(Tick(), std::optional<std::string>("w1\r\nw2\r\nw3\r\nw4\r\nw5\r\n"));
  EXPECT_EQ(Tick(), std::nullopt);
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// A writer that finished its entry but keeps the queue open, writing nothing more: the
// entry counts as whole once the file has not grown for kQuietMs, and comes out ahead of
// what was appended behind it.
TEST_F(QueueWatchersTest, AWriterThatWritesNothingMoreHoldsOnlyBriefly) {
  WriteFile(kQueue, EntryBytes("a"));
  SlowWriter writer;
  writer.Start(Host(kQueue), EntryBytes("w"));
  EXPECT_EQ(Tick(), std::optional<std::string>("a\r\n"));
  File::AppendEntry(kQueue, "c");  // behind the writer's entry, by another program
  EXPECT_EQ(Tick(), std::nullopt);  // the writer may still be at work on its entry
  fault_.AdvanceMonotonic(File::kQuietMs);
  EXPECT_EQ(Tick(), std::optional<std::string>("w\r\n"));
  EXPECT_EQ(Tick(), std::optional<std::string>("c\r\n"));
  writer.End();
  EXPECT_EQ(Tick(), std::nullopt);
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// The same with the writer's entry the only one in the queue: each tick moves the file
// aside and puts it back, and still the entry counts as whole once quiet.
TEST_F(QueueWatchersTest, AQuietWritersOnlyEntryComesOutOnceQuiet) {
  WriteFile(kQueue, "");
  SlowWriter writer;
  writer.Start(Host(kQueue), EntryBytes("w"));
  EXPECT_EQ(Tick(), std::nullopt);
  fault_.AdvanceMonotonic(File::kQuietMs / 2);
  EXPECT_EQ(Tick(), std::nullopt);
  fault_.AdvanceMonotonic(File::kQuietMs / 2);
  EXPECT_EQ(Tick(), std::optional<std::string>("w\r\n"));
  writer.End();
  EXPECT_EQ(Tick(), std::nullopt);
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravlen::testing
