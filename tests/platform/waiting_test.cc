// Waiting through Env: the folder watch, the wait on descriptors, the stop signals, the
// monotonic clock, making folders, and what FaultEnv does to them.
#include "platform/waiting.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::HostExists;
using testing::WriteHostFile;

// Each test starts with C:\Watched made through Env. TearDown closes only the pipe ends that
// MakePipe opened; -1 marks an end that was never opened.
class WaitingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.MakeFolders("C:\\Watched")); }
  void TearDown() override {
    for (int fd : pipe_) {
      if (fd >= 0) close(fd);
    }
  }
  void MakePipe() { ASSERT_EQ(pipe(pipe_), 0); }

  TempDrives drives_;
  Env& env_ = DefaultEnv();
  int pipe_[2] = {-1, -1};
};

// A timeout of 0 checks once without waiting. Drain returns true while there were events to take
// and false once they are gone.
TEST_F(WaitingTest, AFolderWatchWakesForAFileWrittenThereAndNotForAnotherFolder) {
  std::unique_ptr<FolderWatch> watch = env_.NewFolderWatch();
  const std::string folder = env_.HostPath("C:\\Watched");
  ASSERT_TRUE(watch->Watch(folder));
  EXPECT_EQ(watch->folder(), folder);
  ASSERT_GE(watch->fd(), 0);

  WriteHostFile(drives_.Host("C:\\Elsewhere\\q.txt"), "x");
  Waiting ready{watch->fd()};
  env_.WaitFor({&ready}, 0);
  EXPECT_FALSE(ready.readable) << "a file in another folder";

  WriteHostFile(drives_.Host("C:\\Watched\\q.txt"), "x");
  env_.WaitFor({&ready}, 5000);
  EXPECT_TRUE(ready.readable);
  EXPECT_TRUE(watch->Drain());
  EXPECT_FALSE(watch->Drain()) << "drained";

  // A failed Watch, on a missing folder or an empty path, also drops the folder watched before.
  EXPECT_FALSE(watch->Watch(drives_.Host("C:\\Missing")));
  EXPECT_FALSE(watch->Watch(""));
  EXPECT_EQ(watch->folder(), "") << "no folder is watched";
}

// A negative descriptor in the list is passed over and its flags stay false. An empty pipe's read
// end is not readable, while its write end is writable.
TEST_F(WaitingTest, WaitForReportsEachDescriptorAndPassesOverNegativeOnes) {
  MakePipe();
  Waiting read_end{pipe_[0]};
  Waiting write_end{pipe_[1], /*write=*/true};
  Waiting none{-1, true};
  env_.WaitFor({&read_end, &write_end, &none}, 1000);
  EXPECT_FALSE(read_end.readable);
  EXPECT_TRUE(write_end.writable);
  EXPECT_FALSE(none.readable || none.writable);
  EXPECT_FALSE(env_.ReadableNow(pipe_[0]));

  ASSERT_EQ(write(pipe_[1], "x", 1), 1);
  env_.WaitFor({&read_end, &none}, 1000);
  EXPECT_TRUE(read_end.readable);
  EXPECT_TRUE(ReadableNow(pipe_[0])) << "the free function asks the current Env";
  EXPECT_FALSE(env_.ReadableNow(-1));
}

// With nothing ready, WaitFor returns after the timeout; 49 rather than 50 allows for millisecond
// rounding of the clock.
TEST_F(WaitingTest, NothingReadyWaitsTheTimeoutOnTheMonotonicClock) {
  MakePipe();
  Waiting read_end{pipe_[0]};
  const std::int64_t before = env_.MonotonicMs();
  env_.WaitFor({&read_end}, 50);
  EXPECT_FALSE(read_end.readable);
  EXPECT_GE(env_.MonotonicMs() - before, 49);
  EXPECT_GE(MonotonicMs(), before);
}

// SIGTERM becomes a readable descriptor, and Received takes it only once. The signal mask is saved
// first and put back afterwards, so the blocking does not outlast the test.
TEST_F(WaitingTest, StopSignalsTakeSigtermAsADescriptor) {
  sigset_t before;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  {
    std::unique_ptr<StopSignals> stop = env_.CatchStopSignals();
    ASSERT_GE(stop->fd(), 0);
    EXPECT_FALSE(stop->Received());
    ASSERT_EQ(raise(SIGTERM), 0);  // blocked now: it waits on the descriptor
    Waiting signal{stop->fd()};
    env_.WaitFor({&signal}, 5000);
    EXPECT_TRUE(signal.readable);
    EXPECT_TRUE(stop->Received());
    EXPECT_FALSE(stop->Received()) << "taken once";
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Missing parents are made as needed. An existing folder counts as success in any letter case; a
// file at the target, or on the way to it, fails.
TEST_F(WaitingTest, MakeFoldersMakesTheMissingParentsOnADrive) {
  EXPECT_TRUE(env_.MakeFolders("D:\\One\\Two\\Three"));
  EXPECT_TRUE(HostExists(drives_.Host("D:\\One\\Two\\Three")));
  EXPECT_TRUE(env_.MakeFolders("d:\\one\\two")) << "an existing folder, in any letter case";
  WriteHostFile(drives_.Host("C:\\File"), "x");
  EXPECT_FALSE(env_.MakeFolders("C:\\File\\Below")) << "a file stands in the way";
  EXPECT_FALSE(env_.MakeFolders("C:\\File"));
}

TEST_F(WaitingTest, HostNameIsNeverEmpty) { EXPECT_FALSE(env_.HostName().empty()); }

// The FaultEnv wraps the default Env, and ScopedEnv makes it current, so the free MonotonicMs and
// Current reach it. AdvanceMonotonic moves the clock 60 s forward, and FailAlways makes the named
// operation fail.
TEST_F(WaitingTest, FaultEnvMovesTheClockAndReachesTheCurrentEnvsCallers) {
  FaultEnv fault(&DefaultEnv());
  ScopedEnv scoped(&fault);
  const std::int64_t before = MonotonicMs();
  fault.AdvanceMonotonic(60'000);
  EXPECT_GE(MonotonicMs() - before, 60'000);
  fault.FailAlways(FileOp::kMakeFolders, true);
  EXPECT_FALSE(Current().MakeFolders("C:\\Refused"));
  EXPECT_FALSE(HostExists(drives_.Host("C:\\Refused")));
  std::unique_ptr<FolderWatch> watch = Current().NewFolderWatch();
  ASSERT_TRUE(watch->Watch(Current().HostPath("C:\\Watched")));
  fault.FailAlways(FileOp::kWatch, true);
  EXPECT_FALSE(watch->Watch(Current().HostPath("C:\\")));
  // The refused Watch also dropped C:\Watched, which had been watched before.
  EXPECT_EQ(watch->folder(), "") << "a refused watch holds none";
}

}  // namespace
}  // namespace ravlen::platform
