// A second process appends to the databank while this one rewrites it in a loop:
// every line the other process appended must survive the rewrites.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

#include "databank/data.h"
#include "databank/data_internal.h"
#include "databank/databank_io.h"
#include "databank/trace.h"
#include "databank_fixture.h"

namespace ravlen::Data::testing {
namespace {

const char kDb[] = "C:\\Data\\Shared.db";
constexpr int kRewriteRounds = 60;  // each round: Set of a present key, RemoveEntry
constexpr int kMaxAppends = 20000;

struct ChildReport {
  int appended = 0;
  int failed = 0;
};

class ConcurrencyTest : public DatabankTest {
 protected:
  ConcurrencyTest() {
    MakeFolder("C:\\Data");
    WriteFile(kDb, "INTERNAL FLAG = EXISTS!\r\nparent=0\r\n");
  }

  // Forks a child that calls append(0), append(1), ... until this process, having
  // rewritten the databank kRewriteRounds times, tells it to stop. Returns what the
  // child reports: how many appends it made, and how many of them said they failed.
  template <typename Append>
  ChildReport RaceAgainst(Append append) {
    int control[2], report[2];
    EXPECT_EQ(pipe(control), 0);
    EXPECT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
      close(control[1]);
      close(report[0]);
      char signal = 0;
      if (read(control[0], &signal, 1) != 1) _exit(1);
      fcntl(control[0], F_SETFL, O_NONBLOCK);
      ChildReport done;
      while (done.appended < kMaxAppends && read(control[0], &signal, 1) != 1) {
        done.failed += append(done.appended) ? 0 : 1;
        ++done.appended;
      }
      _exit(write(report[1], &done, sizeof done) == sizeof done ? 0 : 1);
    }
    EXPECT_GT(child, 0);
    close(control[0]);
    close(report[1]);
    Set(kDb, "parent", "first");  // under way before the child starts
    EXPECT_EQ(write(control[1], "g", 1), 1);
    for (int round = 0; round < kRewriteRounds; ++round) {
      Set(kDb, "parent", std::to_string(round));
      RemoveEntry(kDb, "absent");
      usleep(200);  // a breath between rewrites, as a real program leaves (see the note)
    }
    // The child may have stopped by itself after kMaxAppends, its end of the pipe gone.
    signal(SIGPIPE, SIG_IGN);
    (void)!write(control[1], "s", 1);
    ChildReport done;
    EXPECT_EQ(read(report[0], &done, sizeof done), static_cast<ssize_t>(sizeof done));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(control[1]);
    close(report[0]);
    return done;
  }
};

// Note: a writer that replaces a file back to back can keep an appender from opening
// it at all (the platform gives up after some re-opens); the pause above keeps the
// test about lost lines rather than about that.

TEST_F(ConcurrencyTest, LinesAppendedBySetDuringRewritesSurvive) {
  ChildReport done = RaceAgainst([](int i) {
    // Set of a new key appends; an append that cannot be made now is tried again.
    for (int attempt = 0; attempt < 20; ++attempt)
      if (internal::SetProperty(kDb, "child" + std::to_string(i), "v" + std::to_string(i)))
        return true;
    return false;
  });
  EXPECT_EQ(done.failed, 0);
  EXPECT_GT(done.appended, 20);
  std::string text = ReadFile(kDb).value_or("");
  int lost = 0;
  for (int i = 0; i < done.appended; ++i)
    if (text.find("\r\nchild" + std::to_string(i) + "=v" + std::to_string(i) + "\r\n") ==
        std::string::npos)
      ADD_FAILURE() << "child" << i << " lost (" << ++lost << " so far)";
  EXPECT_EQ(Query(kDb, "internal flag"), "EXISTS!");
  Set(kDb, "parent", "final");  // with the race over, a rewrite goes through at once
  EXPECT_EQ(Query(kDb, "parent"), "final");
  EXPECT_TRUE(Swaps().empty());
  std::cout << 2 * kRewriteRounds << " rewrites raced " << done.appended << " appends by Set\n";
}

TEST_F(ConcurrencyTest, LinesAppendedByAppendLineDuringRewritesSurvive) {
  ChildReport done = RaceAgainst([](int i) {
    // AppendLine reports nothing; the appender under it tells whether the line went in.
    return internal::AppendToFile(ResolveFilePath(kDb),
                                  "line " + std::to_string(i) + " = appended", nullptr);
  });
  EXPECT_EQ(done.failed, 0);
  EXPECT_GT(done.appended, 20);
  std::string text = ReadFile(kDb).value_or("");
  int lost = 0;
  for (int i = 0; i < done.appended; ++i)
    if (text.find("\r\nline " + std::to_string(i) + " = appended\r\n") == std::string::npos)
      ADD_FAILURE() << "line " << i << " lost (" << ++lost << " so far)";
  EXPECT_TRUE(Swaps().empty());
  std::cout << 2 * kRewriteRounds << " rewrites raced " << done.appended
            << " appends by AppendLine\n";
}

// An appender that takes no locks (a shell's ">>") opened the databank before a Set
// rewrote it and writes its line after the replace: the line is kept in the new file.
// The Env tells the appender to write at the moment the rewrite looks at the old file.
class WriteWhenAsked : public platform::EnvWrapper {
 public:
  WriteWhenAsked(platform::Env* target, int go, int done) : EnvWrapper(target), go_(go), done_(done) {}
  std::optional<bool> InUse(const std::string& p) override {
    if (!asked_ && p.find("DSP.") != std::string::npos) {
      asked_ = true;
      char byte = 1;
      EXPECT_EQ(write(go_, &byte, 1), 1);
      EXPECT_EQ(read(done_, &byte, 1), 1);
    }
    return EnvWrapper::InUse(p);
  }

 private:
  int go_, done_;
  bool asked_ = false;
};

TEST_F(ConcurrencyTest, ALineAppendedWithoutLocksAfterTheReplaceIsKept) {
  int ready[2], go[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string host = Host(kDb);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(host.c_str(), O_WRONLY | O_APPEND);
    char byte = 1;
    if (fd < 0 || write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
    const std::string line = "late=1\r\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    _exit(write(done[1], &byte, 1) == 1 && written ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  {
    WriteWhenAsked asking(&env_, go[1], done[0]);
    platform::ScopedEnv scoped(&asking);
    Set(kDb, "parent", "new");
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(kDb).value_or(""), "INTERNAL FLAG = EXISTS!\r\nparent=new\r\nlate=1\r\n");
  EXPECT_TRUE(Swaps().empty());
}

// Appenders that take our locks append back to back; every Set still lands, since they
// wait for the replace instead of making the rewrite start again.
TEST_F(ConcurrencyTest, SetLandsUnderConstantAppending) {
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    for (int i = 0; read(stop[0], &byte, 1) != 1; ++i) {
      internal::AppendToFile(ResolveFilePath(kDb), "a" + std::to_string(i) + "=1", nullptr);
    }
    _exit(0);
  }
  int landed = 0;
  constexpr int kSets = 100;
  for (int i = 0; i < kSets; ++i) {
    landed += internal::SetProperty(kDb, "parent", std::to_string(i)) ? 1 : 0;
  }
  EXPECT_EQ(write(stop[1], "s", 1), 1);
  waitpid(child, nullptr, 0);
  std::cout << kSets << " Sets under constant appending, " << landed << " landed\n";
  EXPECT_EQ(landed, kSets);
  EXPECT_EQ(Query(kDb, "parent"), std::to_string(kSets - 1));
}

}  // namespace
}  // namespace ravlen::Data::testing
