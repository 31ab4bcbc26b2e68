// The real Env's own-file operations, for folders that other programs and users write
// to (the temp folder): new files, what counts as an own file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::HostExists;
using testing::ReadHostFile;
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

// The calls that take an own file never go through a link nor take what is not one,
// and never open what a link leads to; replacing goes over a link (never through it),
// never over a folder or a file that is not an own file; FreeOwnName removes what holds
// no data and moves the rest aside whole.
TEST_F(EnvOwnFilesTest, OwnFileCallsNeverFollowALinkNorTakeAnotherThing) {
  drives_.MakeFolder("C:\\T");
  WriteHostFile(drives_.Host("C:\\Home\\mine"), "mine");
  const std::string mine = drives_.Host("C:\\Home\\mine");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, mine.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
  const auto plant_link = [&] {
    ASSERT_EQ(symlink(mine.c_str(), drives_.Host("C:\\T\\link").c_str()), 0);
  };
  plant_link();
  EXPECT_FALSE(env_.DeleteOwnFile("C:\\T\\link"));
  EXPECT_FALSE(env_.ReplaceOwnFile("C:\\T\\link", "C:\\T\\moved"));
  EXPECT_FALSE(env_.OwnFileInUse("C:\\T\\link").has_value());
  EXPECT_EQ(env_.AppendOwnFile("C:\\T\\link"), nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(drives_.Host("C:\\T\\link")));
  // An own file goes over the link; over a folder or a second name of a file, never.
  drives_.MakeFolder("C:\\T\\folder");
  ASSERT_EQ(link(mine.c_str(), drives_.Host("C:\\T\\second").c_str()), 0);
  drives_.WriteFile("C:\\T\\own", "own");
  for (const char* taken : {"C:\\T\\folder", "C:\\T\\second"}) {
    EXPECT_FALSE(env_.ReplaceOwnFile("C:\\T\\own", taken)) << taken;
  }
  EXPECT_TRUE(env_.ReplaceOwnFile("C:\\T\\own", "C:\\T\\link"));
  EXPECT_EQ(drives_.ReadFile("C:\\T\\link"), "own");
  // An own file held open elsewhere is not deleted, as on Windows; then it is.
  {
    std::unique_ptr<ReadableFile> open = env_.OpenOwnRead("C:\\T\\link");
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(env_.DeleteOwnFile("C:\\T\\link"));
    EXPECT_EQ(env_.OwnFileInUse("C:\\T\\link"), std::optional<bool>(true));
  }
  EXPECT_TRUE(env_.DeleteOwnFile("C:\\T\\link"));
  // FreeOwnName: a link removed, a folder and a second name moved aside whole.
  plant_link();
  drives_.WriteFile("C:\\T\\folder\\theirs", "theirs");
  const FreedName link_freed = env_.FreeOwnName("C:\\T\\link");
  EXPECT_EQ(link_freed.found, NameHolder::kLink);
  EXPECT_TRUE(link_freed.freed);
  EXPECT_FALSE(HostExists(drives_.Host("C:\\T\\link")));
  for (const auto& [name, holder] : {std::pair{"C:\\T\\folder", NameHolder::kFolder},
                                     std::pair{"C:\\T\\second", NameHolder::kOtherFile}}) {
    SCOPED_TRACE(name);
    const FreedName freed = env_.FreeOwnName(name);
    EXPECT_EQ(freed.found, holder);
    EXPECT_TRUE(freed.freed);
    EXPECT_FALSE(HostExists(drives_.Host(name)));
    EXPECT_EQ(freed.aside.rfind(std::string(name) + ".aside-", 0), 0u) << freed.aside;
    EXPECT_TRUE(HostExists(drives_.Host(freed.aside)));
  }
  drives_.WriteFile("C:\\T\\own", "own");
  EXPECT_EQ(env_.FreeOwnName("C:\\T\\own").found, NameHolder::kOwnFile);
  EXPECT_EQ(env_.FreeOwnName("C:\\T\\none").found, NameHolder::kNothing);
  EXPECT_EQ(drives_.ReadFile("C:\\T\\own"), "own");
  char events[256];
  EXPECT_LE(read(watch, events, sizeof events), 0) << "the user's file was opened";
  close(watch);
  EXPECT_EQ(ReadHostFile(mine), "mine");
}

}  // namespace
}  // namespace ravlen::platform
