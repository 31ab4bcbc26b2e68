// The real Env's own-file operations, for folders that other programs and users write
// to (the temp folder): new files, what counts as an own file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::WriteHostFile;

class EnvOwnFilesTest : public ::testing::Test {
 protected:
  ~EnvOwnFilesTest() override { umask(saved_umask_); }

  mode_t ModeOf(const std::string& path) const {
    struct stat st;
    if (stat(drives_.Host(path).c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
  }

  Env& env_ = DefaultEnv();
  TempDrives drives_;
  const mode_t saved_umask_ = umask(022);
};

// A shared new file has the access that CreateFile gives, whatever the umask; one for
// the program's bookkeeping is this user's alone.
TEST_F(EnvOwnFilesTest, NewFilesHaveTheAccessAsked) {
  drives_.MakeFolder("C:\\T");
  for (mode_t mask : {022, 002, 077, 0}) {
    SCOPED_TRACE(mask);
    umask(mask);
    const std::string n = std::to_string(mask);
    ASSERT_NE(env_.CreateFile("C:\\T\\created" + n), nullptr);
    ASSERT_NE(env_.CreateNewFile("C:\\T\\shared" + n, NewFileAccess::kShared), nullptr);
    ASSERT_NE(env_.CreateNewFile("C:\\T\\private" + n, NewFileAccess::kOwnerOnly), nullptr);
    ASSERT_NE(env_.CreateNewFile("C:\\T\\plain" + n), nullptr);
    EXPECT_EQ(ModeOf("C:\\T\\shared" + n), ModeOf("C:\\T\\created" + n));
    EXPECT_EQ(ModeOf("C:\\T\\shared" + n), 0666 & ~mask);
    EXPECT_EQ(ModeOf("C:\\T\\private" + n), 0600);
    EXPECT_EQ(ModeOf("C:\\T\\plain" + n), 0600);
    EXPECT_EQ(env_.CreateNewFile("C:\\T\\shared" + n, NewFileAccess::kShared), nullptr)
        << "the name is taken";
  }
}

// A second name for a file of the user's (a hard link planted in a shared folder) makes
// it no own file under either name, until the other name is gone.
TEST_F(EnvOwnFilesTest, AFileWithTwoNamesIsNoOwnFile) {
  drives_.MakeFolder("C:\\T");
  drives_.MakeFolder("C:\\Home");
  WriteHostFile(drives_.Host("C:\\Home\\mine"), "mine");
  ASSERT_EQ(link(drives_.Host("C:\\Home\\mine").c_str(), drives_.Host("C:\\T\\planted").c_str()), 0);
  std::string bytes;
  for (const char* path : {"C:\\T\\planted", "C:\\Home\\mine"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(env_.InspectOwn(path, nullptr), OwnFile::kForeign);
    EXPECT_EQ(env_.OpenOwnRead(path), nullptr);
    EXPECT_EQ(env_.AppendOwnFile(path), nullptr);
    EXPECT_FALSE(env_.ReadOwnSmallFile(path, 100, &bytes));
  }
  ASSERT_TRUE(env_.DeleteFile("C:\\Home\\mine"));
  EXPECT_EQ(env_.InspectOwn("C:\\T\\planted", nullptr), OwnFile::kOwn);
  EXPECT_TRUE(env_.ReadOwnSmallFile("C:\\T\\planted", 100, &bytes));
  EXPECT_EQ(bytes, "mine");
}

// Files made together in a folder: only names that nothing bears in any letter case (a
// file, a folder, a planted link), each once, each a plain name; the same through the
// real Env's one look at the folder and through the calls one by one (FaultEnv).
TEST_F(EnvOwnFilesTest, NewFilesMadeTogetherTakeOnlyFreeNames) {
  FaultEnv faulty(&env_);
  drives_.MakeFolder("C:\\Home");
  WriteHostFile(drives_.Host("C:\\Home\\target"), "target");
  for (Env* env : {&env_, static_cast<Env*>(&faulty)}) {
    const std::string t = env == &env_ ? "C:\\Real" : "C:\\OneByOne";
    SCOPED_TRACE(t);
    drives_.MakeFolder(t + "\\Sub");
    WriteHostFile(drives_.Host(t + "\\Taken"), "theirs");
    ASSERT_EQ(symlink(drives_.Host("C:\\Home\\target").c_str(), drives_.Host(t + "\\Link").c_str()), 0);
    const std::vector<std::string> made = env->CreateNewFiles(
        t,
        {{"New", "new\r\n"}, {"NEW", "again"}, {"taken", "x"}, {"SUB", "x"}, {"link", "x"},
         {"a\\b", "x"}, {"..", "x"}, {"", "x"}, {"Other", "other"}},
        NewFileAccess::kShared);
    EXPECT_EQ(made, (std::vector<std::string>{"New", "Other"}));
    EXPECT_EQ(drives_.ReadFile(t + "\\New"), "new\r\n");
    EXPECT_EQ(drives_.ReadFile(t + "\\Other"), "other");
    EXPECT_EQ(drives_.ReadFile(t + "\\Taken"), "theirs");
    EXPECT_EQ(ModeOf(t + "\\New"), 0644u);
  }
  EXPECT_EQ(drives_.ReadFile("C:\\Home\\target"), "target");
}

}  // namespace
}  // namespace ravlen::platform
