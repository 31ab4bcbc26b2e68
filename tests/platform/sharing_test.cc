// Files shared with other processes the way Windows shares them: an open file cannot
// be renamed, deleted or replaced under a stamp, and an opener that raced a replace
// ends up with the file now at the path.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/posix_files.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::ReadHostFile;
using testing::WriteHostFile;

// A child process that runs `open` (which opens a file through the layer), tells the
// parent, and holds the file until Release().
class Holder {
 public:
  explicit Holder(const std::function<bool()>& open) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      char byte = open() ? '1' : '0';
      if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) < 0) _exit(2);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char byte = 0;
    opened_ = read(ready[0], &byte, 1) == 1 && byte == '1';
    close(ready[0]);
  }
  ~Holder() { Release(); }
  bool opened() const { return opened_; }
  void Release() {
    if (go_ < 0) return;
    close(go_);  // the child's read returns; it exits and its files close
    go_ = -1;
    int status;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool opened_ = false;
};

class SharingTest : public ::testing::Test {
 protected:
  TempDrives drives_;
  Env& env_ = DefaultEnv();

  void SetUp() override { WriteHostFile(drives_.Host("C:\\shared.txt"), "shared"); }
};

// InUse sees a file that another process has open even without any lock, as a shell's
// ">>" has it, and the program's own open files.
TEST_F(SharingTest, InUseSeesEveryOpenFileLockedOrNot) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const std::string host = drives_.Host("C:\\shared.txt");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(host.c_str(), O_WRONLY | O_APPEND);
    char byte = 1;
    if (fd < 0 || write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1) _exit(1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(env_.InUse("C:\\shared.txt"), std::optional<bool>(true));
  // The way without leases, where /proc shows every process's open files.
  const std::optional<bool> by_proc = HostFileOpenInSomeProcess(host);
  if (by_proc) {
    EXPECT_TRUE(*by_proc);
  }
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(env_.InUse("C:\\shared.txt"), std::optional<bool>(false));
  if (const std::optional<bool> after = HostFileOpenInSomeProcess(host)) {
    EXPECT_FALSE(*after);
  }
  {
    std::unique_ptr<ReadableFile> mine = env_.OpenRead("C:\\shared.txt");
    EXPECT_EQ(env_.InUse("C:\\shared.txt"), std::optional<bool>(true));
  }
  EXPECT_EQ(env_.InUse("C:\\Missing.txt"), std::nullopt);
}

TEST_F(SharingTest, AFileOpenInAnotherProcessCannotBeRenamedDeletedOrReplacedUnderStamp) {
  using Open = std::function<bool()>;
  struct Case {
    const char* name;
    Open open;
  } holders[] = {
      {"reader", [] { return DefaultEnv().OpenRead("C:\\shared.txt").release() != nullptr; }},
      {"appender", [] { return DefaultEnv().AppendFile("C:\\shared.txt").release() != nullptr; }},
  };
  for (const Case& c : holders) {
    std::optional<FileStamp> stamp = env_.Stamp("C:\\shared.txt");
    ASSERT_TRUE(stamp.has_value());
    WriteHostFile(drives_.Host("C:\\shared.swp"), "replacement");
    Holder holder(c.open);
    ASSERT_TRUE(holder.opened()) << c.name;
    EXPECT_FALSE(env_.Rename("C:\\shared.txt", "C:\\elsewhere.txt")) << c.name;
    EXPECT_FALSE(env_.DeleteFile("C:\\shared.txt")) << c.name;
    EXPECT_FALSE(env_.Replace("C:\\shared.swp", "C:\\shared.txt", &*stamp)) << c.name;
    EXPECT_EQ(ReadHostFile(drives_.Host("C:\\shared.txt")), "shared") << c.name;
    holder.Release();
    EXPECT_TRUE(env_.Rename("C:\\shared.txt", "C:\\elsewhere.txt")) << c.name;
    EXPECT_TRUE(env_.Rename("C:\\elsewhere.txt", "C:\\shared.txt")) << c.name;
    stamp = env_.Stamp("C:\\shared.txt");
    EXPECT_TRUE(env_.Replace("C:\\shared.swp", "C:\\shared.txt", &*stamp)) << c.name;
    EXPECT_TRUE(env_.DeleteFile("C:\\shared.txt")) << c.name;
    WriteHostFile(drives_.Host("C:\\shared.txt"), "shared");
  }
}

TEST_F(SharingTest, AWriterHoldingTheFileAloneWaitsForOthersAndKeepsThemWaiting) {
  std::unique_ptr<WritableFile> alone;
  {
    Holder other([] { return DefaultEnv().AppendFile("C:\\shared.txt").release() != nullptr; });
    ASSERT_TRUE(other.opened());
    alone = env_.AppendFile("C:\\shared.txt");
    ASSERT_NE(alone, nullptr);
    // The other appender lets go only after a while: HoldAlone waits for it.
    std::thread release([&other] {
      usleep(100 * 1000);
      other.Release();
    });
    {
      // Waiting is what is tested here, not the limit on it.
      ScopedWaitLimit limit(60 * 1000);
      EXPECT_TRUE(alone->HoldAlone());
    }
    release.join();
  }
  // While it is held alone, another process cannot open the file (it gives up after
  // its wait); once it is closed, it can.
  int reader_status = 0;
  const pid_t reader = fork();
  if (reader == 0) _exit(DefaultEnv().OpenRead("C:\\shared.txt") ? 0 : 1);
  waitpid(reader, &reader_status, 0);
  EXPECT_EQ(WEXITSTATUS(reader_status), 1);
  ASSERT_TRUE(alone->Write("\r\nmine\r\n"));
  ASSERT_TRUE(alone->Close());
  Holder after([] { return DefaultEnv().OpenRead("C:\\shared.txt").release() != nullptr; });
  EXPECT_TRUE(after.opened());
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\shared.txt")), "shared\r\nmine\r\n");
}

TEST_F(SharingTest, ASourceOpenElsewhereIsNotMovedOntoTheTarget) {
  WriteHostFile(drives_.Host("C:\\new.swp"), "new");
  Holder holder([] { return DefaultEnv().OpenRead("C:\\new.swp").release() != nullptr; });
  ASSERT_TRUE(holder.opened());
  EXPECT_FALSE(env_.Replace("C:\\new.swp", "C:\\shared.txt", nullptr));
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\shared.txt")), "shared");
}

TEST_F(SharingTest, FilesOfThisProcessCountToo) {
  auto reader = env_.OpenRead("C:\\shared.txt");
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(env_.DeleteFile("C:\\shared.txt"));
  EXPECT_FALSE(env_.Rename("C:\\shared.txt", "C:\\moved.txt"));
  auto second = env_.OpenRead("C:\\shared.txt");
  EXPECT_NE(second, nullptr) << "readers and writers share";
  auto writer = env_.AppendFile("C:\\shared.txt");
  EXPECT_NE(writer, nullptr);
  reader.reset();
  second.reset();
  writer.reset();
  EXPECT_TRUE(env_.DeleteFile("C:\\shared.txt"));
}

// Descriptor number of the parent's lock holder; the child closes its inherited copy
// and its own opens get lower numbers.
constexpr int kBlockerFd = 500;

// Opens `host` on kBlockerFd and locks it exclusively, as a rename in progress does.
bool Block(const std::string& host) {
  int fd = open(host.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = dup2(fd, kBlockerFd) == kBlockerFd && flock(kBlockerFd, LOCK_EX) == 0;
  close(fd);
  return ok;
}

// True once the process `pid` holds a descriptor of its own on the file `host`.
bool HoldsFile(pid_t pid, const std::string& host) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char target[4096];
    ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target);
    if (n > 0 && std::string(target, n) == host && std::atoi(entry->d_name) != kBlockerFd) found = true;
  }
  closedir(dir);
  return found;
}

TEST_F(SharingTest, AnAppenderThatRacedAReplaceAppendsToTheNewFile) {
  const std::string host = drives_.Host("C:\\shared.txt");
  // Hold the file as a rename in progress would, so the appender has to wait for it.
  ASSERT_TRUE(Block(host));
  pid_t pid = fork();
  if (pid == 0) {
    close(kBlockerFd);
    auto file = DefaultEnv().AppendFile("C:\\shared.txt");
    _exit(file && file->Write("+appended") && file->Close() ? 0 : 1);
  }
  // Once the appender holds the old file, replace it, then let go.
  for (int i = 0; i < 2000 && !HoldsFile(pid, host); ++i) usleep(1000);
  EXPECT_TRUE(HoldsFile(pid, host));
  WriteHostFile(drives_.Host("C:\\shared.swp"), "replaced");
  EXPECT_TRUE(env_.Replace("C:\\shared.swp", "C:\\shared.txt", nullptr));
  close(kBlockerFd);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadHostFile(host), "replaced+appended");
}

TEST_F(SharingTest, AReaderWaitingOnADeletedFileFindsNothing) {
  const std::string host = drives_.Host("C:\\shared.txt");
  ASSERT_TRUE(Block(host));
  pid_t pid = fork();
  if (pid == 0) {
    close(kBlockerFd);
    _exit(DefaultEnv().OpenRead("C:\\shared.txt") == nullptr ? 0 : 1);
  }
  for (int i = 0; i < 2000 && !HoldsFile(pid, host); ++i) usleep(1000);
  EXPECT_EQ(unlink(host.c_str()), 0);
  close(kBlockerFd);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two processes append entries to one file while this one repeatedly takes the whole
// file away by replacing it, guarded by its stamp: every entry ends up taken or left,
// exactly once and whole.
TEST_F(SharingTest, ConcurrentAppendersAndAGuardedReplacerLoseNothing) {
  constexpr int kEntries = 300;
  auto appender = [](char who) {
    for (int i = 0; i < kEntries; ++i) {
      auto file = DefaultEnv().AppendFile("C:\\queue.txt");
      if (!file) return false;
      file->Write(std::string("---") + who);
      file->Write(" " + std::to_string(i));
      if (!file->Write("\r\n") || !file->Close()) return false;
      usleep(100);  // leaves the replacer gaps to succeed in
    }
    return true;
  };
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) _exit(appender(static_cast<char>('A' + c)) ? 0 : 1);
  }
  std::string taken;
  int replaced = 0;
  auto take = [&] {
    std::optional<FileStamp> stamp = env_.Stamp("C:\\queue.txt");
    if (!stamp || stamp->size == 0) return;
    std::string text;
    auto in = env_.OpenRead("C:\\queue.txt");
    if (!in || !in->ReadRest(&text)) return;
    in.reset();
    auto swap = env_.CreateFile("C:\\queue.swp");
    if (!swap || !swap->Close()) return;
    if (env_.Replace("C:\\queue.swp", "C:\\queue.txt", &*stamp)) {
      taken += text;
      ++replaced;
    }
  };
  for (int c = 0; c < 2; ++c) {
    int status = 0;
    while (waitpid(children[c], &status, WNOHANG) == 0) take();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "appender " << c;
  }
  std::string left;
  auto in = env_.OpenRead("C:\\queue.txt");
  ASSERT_TRUE(in && in->ReadRest(&left));
  std::string all = taken + left;
  for (char who : {'A', 'B'}) {
    for (int i = 0; i < kEntries; ++i) {
      std::string entry = std::string("---") + who + " " + std::to_string(i) + "\r\n";
      size_t at = all.find(entry);
      ASSERT_NE(at, std::string::npos) << entry;
      EXPECT_EQ(all.find(entry, at + 1), std::string::npos) << entry;
    }
  }
  const size_t digits = 10 * 1 + 90 * 2 + 200 * 3;  // of the numbers 0..299
  EXPECT_EQ(all.size(), 2 * (kEntries * std::string("---A \r\n").size() + digits)) << "nothing else";
  EXPECT_GT(replaced, 0);
}

}  // namespace
}  // namespace ravlen::platform
