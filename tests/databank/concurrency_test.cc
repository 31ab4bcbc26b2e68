// A second process appends to the databank while this one rewrites it in a loop:
// every line the other process appended must survive the rewrites.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace ravlen::Data::testing
