// The real Env's own-file operations, for folders that other programs and users write
// to (the temp folder): new files, what counts as an own file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace ravlen::platform
