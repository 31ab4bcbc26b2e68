// Moving and replacing files across file systems, and writes that cannot complete.
#include "platform/file_moves.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/drive_map.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::HostExists;
using testing::ReadHostFile;
using testing::RunInChild;
using testing::WriteHostFile;

// A scratch folder in /dev/shm when that is another file system than the drives.
class OtherFileSystem {
 public:
  // folder_ is set only when /dev/shm exists, sits on another device than the drives root, and
  // mkdtemp succeeded; otherwise it stays empty, which the test takes as a reason to skip.
  explicit OtherFileSystem(const std::string& drives_root) {
    struct stat shm, drives;
    // mkdtemp replaces the XXXXXX in place, so it needs this writable copy.
    std::string pattern = "/dev/shm/ravlen-other-XXXXXX";
    if (stat("/dev/shm", &shm) != 0 || stat(drives_root.c_str(), &drives) != 0 ||
        shm.st_dev == drives.st_dev || mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    folder_ = pattern;
  }
  ~OtherFileSystem() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// Limits the size of files this (child) process may write, so writes fail part-way.
void LimitFileSize(rlim_t bytes) {
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process; the limit stays for the whole process, hence its use only inside RunInChild.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

class FileMovesTest : public ::testing::Test {
 protected:
  TempDrives drives_;
  std::string c_ = drives_.Host("C:\\");

  void SetUp() override { std::filesystem::create_directories(c_); }
};

// A source of 300 KiB plus a short tail, with mode 0640 and a modification time of 1000000000 s
// (utimensat takes the access time first, then the modification time); the copy must keep the
// content, mode and seconds.
TEST_F(FileMovesTest, MoveByCopyCopiesEverythingThenRemovesTheSource) {
  std::string content(300 * 1024, 'q');
  content += "\r\nend";
  WriteHostFile(c_ + "/from", content);
  chmod((c_ + "/from").c_str(), 0640);
  timespec old_time[2] = {{1000000000, 0}, {1000000000, 123}};
  utimensat(AT_FDCWD, (c_ + "/from").c_str(), old_time, 0);
  ASSERT_TRUE(MoveByCopy(c_ + "/from", c_ + "/to"));
  EXPECT_FALSE(HostExists(c_ + "/from"));
  EXPECT_TRUE(ReadHostFile(c_ + "/to") == content);
  struct stat st;
  ASSERT_EQ(stat((c_ + "/to").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

// An existing target, a missing target folder and a missing source each give false, and neither
// the target nor the source changes.
TEST_F(FileMovesTest, MoveByCopyNeverOverwritesAndKeepsTheSourceOnFailure) {
  WriteHostFile(c_ + "/from", "from");
  WriteHostFile(c_ + "/taken", "taken");
  EXPECT_FALSE(MoveByCopy(c_ + "/from", c_ + "/taken"));
  EXPECT_EQ(ReadHostFile(c_ + "/taken"), "taken");
  EXPECT_FALSE(MoveByCopy(c_ + "/from", c_ + "/no folder/to"));
  EXPECT_EQ(ReadHostFile(c_ + "/from"), "from");
  EXPECT_FALSE(MoveByCopy(c_ + "/missing", c_ + "/to"));
  EXPECT_FALSE(HostExists(c_ + "/to"));
}

// Under a 4096-byte file-size limit, copying 64 KiB fails part-way; the partial copy must be gone
// and the source left whole.
TEST_F(FileMovesTest, AnIncompleteCopyIsRemovedAndTheSourceKept) {
  const std::string content(64 * 1024, 'b');
  WriteHostFile(c_ + "/big", content);
  EXPECT_TRUE(RunInChild([&] {
    LimitFileSize(4096);
    return !MoveByCopy(c_ + "/big", c_ + "/copy");
  }));
  EXPECT_FALSE(HostExists(c_ + "/copy"));
  EXPECT_TRUE(ReadHostFile(c_ + "/big") == content);
}

// 100 writes of 100 bytes make 10000 bytes, over the 4096-byte limit, yet each Write returns true
// and only Close reports the failure; a single 2 MiB write fails at once, and Close fails as well.
TEST_F(FileMovesTest, WritesThatDoNotFitAreReported) {
  EXPECT_TRUE(RunInChild([] {
    LimitFileSize(4096);
    auto file = DefaultEnv().CreateFile("C:\\full.txt");
    if (!file) return false;
    bool all_written = true;
    for (int i = 0; i < 100; ++i) all_written = file->Write(std::string(100, 'f')) && all_written;
    return all_written && !file->Close();  // held until Close, which must report it
  }));
  EXPECT_TRUE(RunInChild([] {
    LimitFileSize(4096);
    auto file = DefaultEnv().AppendFile("C:\\huge.txt");
    return file && !file->Write(std::string(2 * 1024 * 1024, 'h')) && !file->Close();
  }));
}

// Files move between the drives and a Z: folder on another file system: a target name differing
// only in letter case counts as taken, Replace brings the file back over a stamped target, and no
// temporary file is left in C:\.
TEST_F(FileMovesTest, RenameAndReplaceAcrossFileSystems) {
  OtherFileSystem other(drives_.root());
  if (other.folder().empty()) GTEST_SKIP() << "/dev/shm is not a separate file system here";
  Env& env = DefaultEnv();
  const std::string z = DriveMap::FromEnvironment().WindowsOf(other.folder()).Text();
  ASSERT_EQ(z.substr(0, 3), "Z:\\");

  WriteHostFile(c_ + "/moving", "payload");
  ASSERT_TRUE(env.Rename("C:\\moving", z + "\\Moved"));
  EXPECT_EQ(ReadHostFile(other.folder() + "/Moved"), "payload");
  EXPECT_FALSE(env.FileExists("C:\\moving"));
  WriteHostFile(c_ + "/second", "x");
  EXPECT_FALSE(env.Rename("C:\\second", z + "\\MOVED")) << "target exists";
  EXPECT_TRUE(env.FileExists("C:\\second"));

  WriteHostFile(c_ + "/target", "old");
  std::optional<FileStamp> stamp = env.Stamp("C:\\target");
  ASSERT_TRUE(stamp.has_value());
  ASSERT_TRUE(env.Replace(z + "\\moved", "C:\\target", &*stamp));
  EXPECT_EQ(ReadHostFile(c_ + "/target"), "payload");
  EXPECT_FALSE(HostExists(other.folder() + "/Moved"));
  std::vector<std::string> names;
  ASSERT_TRUE(env.ListFolder("C:\\", "*", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"second", "target"})) << "no temporary file left";
}

}  // namespace
}  // namespace ravlen::platform
