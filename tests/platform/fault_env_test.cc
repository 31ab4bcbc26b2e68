// FaultEnv: counting calls, failing them on demand, the fixed clock and the scripted
// random numbers.
#include "platform/fault_env.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/handles.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::ReadHostFile;
using testing::WriteHostFile;

// env_ is declared after drives_, so it wraps the default Env only once the test drives are in
// place.
class FaultEnvTest : public ::testing::Test {
 protected:
  TempDrives drives_;
  FaultEnv env_{&DefaultEnv()};

  void SetUp() override {
    WriteHostFile(drives_.Host("C:\\in.txt"), "one\r\ntwo\r\n");
    WriteHostFile(drives_.Host("C:\\other.txt"), "x");
  }
  // Close runs even when Write failed, and the result is true only when both succeeded.
  bool AppendText(const std::string& path, const std::string& text) {
    auto file = env_.AppendFile(path);
    if (!file) return false;
    bool wrote = file->Write(text);
    return file->Close() && wrote;
  }
};

// One call of each operation; true when it succeeded.
struct OpCase {
  FileOp op;
  std::function<bool(FaultEnv&)> call;
};

// Each call performs the operation named beside it, though some also do others on the way (the
// kWrite and kClose cases first open with AppendFile); the repeated calls must keep succeeding
// without a fault.
std::vector<OpCase> OpCases() {
  return {
      {FileOp::kListedName, [](FaultEnv& e) { return e.FileExists("C:\\in.txt"); }},
      {FileOp::kCreate, [](FaultEnv& e) { return e.CreateFile("C:\\new.txt") != nullptr; }},
      {FileOp::kAppendOpen, [](FaultEnv& e) { return e.AppendFile("C:\\in.txt") != nullptr; }},
      {FileOp::kOpenRead, [](FaultEnv& e) { return e.OpenRead("C:\\in.txt") != nullptr; }},
      {FileOp::kWrite,
       [](FaultEnv& e) {
         auto f = e.AppendFile("C:\\w.txt");
         return f && f->Write("w");
       }},
      {FileOp::kClose,
       [](FaultEnv& e) {
         auto f = e.AppendFile("C:\\w.txt");
         return f && f->Close();
       }},
      {FileOp::kRead,
       [](FaultEnv& e) {
         auto f = e.OpenRead("C:\\in.txt");
         std::string line;
         return f && f->ReadLine(&line);
       }},
      {FileOp::kDelete,
       [](FaultEnv& e) {
         // The file is written straight on the host, not through e, so that setup step neither
         // counts nor can be failed.
         WriteHostFile(std::string(getenv("RAVLEN_DRIVES")) + "/c/del.txt", "d");
         return e.DeleteFile("C:\\del.txt");
       }},
      {FileOp::kRename,
       [](FaultEnv& e) {
         // Removing the target first lets this case run again and succeed; the result of this
         // DeleteFile is ignored.
         e.DeleteFile("C:\\renamed.txt");
         WriteHostFile(std::string(getenv("RAVLEN_DRIVES")) + "/c/ren.txt", "r");
         return e.Rename("C:\\ren.txt", "C:\\renamed.txt");
       }},
      {FileOp::kReplace,
       [](FaultEnv& e) {
         WriteHostFile(std::string(getenv("RAVLEN_DRIVES")) + "/c/rep.swp", "r");
         return e.Replace("C:\\rep.swp", "C:\\rep.txt", nullptr);
       }},
      {FileOp::kList,
       [](FaultEnv& e) {
         std::vector<std::string> names;
         return e.ListFolder("C:\\", "*", &names);
       }},
      {FileOp::kMakeFolders, [](FaultEnv& e) { return e.MakeFolders("C:\\made\\here"); }},
      {FileOp::kWatch,
       [](FaultEnv& e) {
         std::unique_ptr<FolderWatch> watch = e.NewFolderWatch();
         return watch->Watch(e.HostPath("C:\\"));
       }},
  };
}

// FailNth(op, 2) fails only the second call of that operation from now on; the count rises by
// three, the failed call included.
TEST_F(FaultEnvTest, FailNthFailsExactlyThatCallOfEachOp) {
  for (const OpCase& c : OpCases()) {
    const char* name = FileOpName(c.op);
    // Clears the faults left by the previous case before checking that the call works.
    env_.ClearFaults();
    EXPECT_TRUE(c.call(env_)) << name << " works without a fault";
    env_.FailNth(c.op, 2);
    int before = env_.Count(c.op);
    EXPECT_TRUE(c.call(env_)) << name << " call 1";
    EXPECT_FALSE(c.call(env_)) << name << " call 2 fails";
    EXPECT_TRUE(c.call(env_)) << name << " call 3 works again";
    EXPECT_EQ(env_.Count(c.op), before + 3) << name;
  }
}

// A FailAlways fault lasts until it is switched off for that operation.
TEST_F(FaultEnvTest, FailAlwaysUntilCleared) {
  for (const OpCase& c : OpCases()) {
    const char* name = FileOpName(c.op);
    env_.FailAlways(c.op, true);
    EXPECT_FALSE(c.call(env_)) << name;
    EXPECT_FALSE(c.call(env_)) << name;
    env_.FailAlways(c.op, false);
    EXPECT_TRUE(c.call(env_)) << name;
  }
}

// The filter "IN.TXT" matches C:\in.txt despite the letter case; only matching paths count or
// fail, so other.txt opens and the count stays at 1, while an empty filter matches every path.
TEST_F(FaultEnvTest, PathFilterDecidesWhatCountsAndFails) {
  env_.SetPathFilter("IN.TXT");
  env_.FailAlways(FileOp::kOpenRead, true);
  EXPECT_NE(env_.OpenRead("C:\\other.txt"), nullptr);
  EXPECT_EQ(env_.OpenRead("C:\\in.txt"), nullptr);
  EXPECT_EQ(env_.Count(FileOp::kOpenRead), 1);
  env_.SetPathFilter("");
  EXPECT_EQ(env_.OpenRead("C:\\other.txt"), nullptr);
  env_.ResetCounts();
  EXPECT_EQ(env_.Count(FileOp::kOpenRead), 0);
}

// The second call is counted from the FailNth call itself and ResetCounts does not move it: one
// call before the reset, so the first call after it fails.
TEST_F(FaultEnvTest, FailNthCountsFromNowAcrossResetCounts) {
  EXPECT_TRUE(env_.FileExists("C:\\in.txt"));
  env_.FailNth(FileOp::kListedName, 2);
  EXPECT_TRUE(env_.FileExists("C:\\in.txt"));
  env_.ResetCounts();
  EXPECT_FALSE(env_.FileExists("C:\\in.txt"));
  env_.FailNth(FileOp::kListedName, 1);
  // After FailNth with 0 the next call succeeds, so the fault set just before for call 1 is gone.
  env_.FailNth(FileOp::kListedName, 0);
  EXPECT_TRUE(env_.FileExists("C:\\in.txt"));
}

// Only write 2 is made to fail, yet every write after it is refused too, and Close reports the
// loss; what the first write sent stays in the file.
TEST_F(FaultEnvTest, FailingWriteKeepsEarlierDataAndRefusesLaterData) {
  auto file = env_.CreateFile("C:\\out.txt");
  ASSERT_NE(file, nullptr);
  env_.FailNth(FileOp::kWrite, 2);
  EXPECT_TRUE(file->Write("kept\r\n"));
  EXPECT_FALSE(file->Write("lost\r\n"));
  EXPECT_FALSE(file->Write("also lost\r\n"));
  EXPECT_FALSE(file->Close());
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\out.txt")), "kept\r\n");
}

// A failed Close drops everything that handle wrote: the appended line never arrives, and a file
// made by CreateFile stays empty.
TEST_F(FaultEnvTest, FailingCloseLosesEverythingTheHandleWrote) {
  ASSERT_TRUE(AppendText("C:\\log.txt", "before\r\n"));
  env_.FailNth(FileOp::kClose, 1);
  EXPECT_FALSE(AppendText("C:\\log.txt", "lost\r\n"));
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\log.txt")), "before\r\n");
  env_.FailNth(FileOp::kClose, 1);
  auto created = env_.CreateFile("C:\\log.txt");
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->Write("new\r\n"));
  EXPECT_FALSE(created->Close());
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\log.txt")), "") << "created, then nothing arrived";
}

// After a failed read the file stays at its end, and later reads return false as well.
TEST_F(FaultEnvTest, FailingReadEndsTheFile) {
  auto file = env_.OpenRead("C:\\in.txt");
  ASSERT_NE(file, nullptr);
  env_.FailNth(FileOp::kRead, 2);
  std::string line;
  EXPECT_TRUE(file->ReadLine(&line));
  EXPECT_EQ(line, "one");
  EXPECT_FALSE(file->ReadLine(&line));
  EXPECT_FALSE(file->ReadLine(&line)) << "stays at its end";
}

// A failed CreateFile leaves NextHandle where it was, so a failure uses up no handle number.
TEST_F(FaultEnvTest, FailedOperationsChangeNothingAndTakeNoHandle) {
  const int next = NextHandle();
  env_.FailAlways(FileOp::kCreate, true);
  EXPECT_EQ(env_.CreateFile("C:\\in.txt"), nullptr);
  EXPECT_EQ(NextHandle(), next);
  env_.FailAlways(FileOp::kRename, true);
  EXPECT_FALSE(env_.Rename("C:\\in.txt", "C:\\moved.txt"));
  env_.FailAlways(FileOp::kDelete, true);
  EXPECT_FALSE(env_.DeleteFile("C:\\in.txt"));
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\in.txt")), "one\r\ntwo\r\n");
}

// The wrapped file reports its inner file's handle number; releasing it gives that number back, so
// NextHandle returns it again.
TEST_F(FaultEnvTest, WrappedFilesKeepTheirHandles) {
  const int next = NextHandle();
  auto file = env_.OpenRead("C:\\in.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Handle(), next);
  file.reset();
  EXPECT_EQ(NextHandle(), next);
}

// Fields left unset keep their defaults, so the fixed time is 13:05:00.250, that is 13 × 3600 + 5
// × 60 + 0.25 = 47100.25 s after midnight.
TEST_F(FaultEnvTest, FixedClockAndScriptedRandoms) {
  LocalTime t;
  t.year = 2024;
  t.hour = 13;
  t.minute = 5;
  t.millisecond = 250;
  env_.SetTime(t);
  EXPECT_EQ(env_.Now().hour, 13);
  EXPECT_DOUBLE_EQ(env_.Now().SecondsSinceMidnight(), 13 * 3600 + 5 * 60 + 0.25);

  DefaultEnv().Reseed(7);
  const double from_target = DefaultEnv().Random();
  // Reseeding with 7 again puts the target's generator back where from_target was drawn, so the
  // value after the queued ones must equal it.
  DefaultEnv().Reseed(7);
  env_.QueueRandom({0.5, 0.25});
  EXPECT_EQ(env_.Random(), 0.5);
  EXPECT_EQ(env_.Random(), 0.25);
  EXPECT_EQ(env_.Random(), from_target) << "then the target's generator";

  // FaultEnv counts reseeds and keeps the last seed given.
  env_.Reseed(42.5);
  env_.Reseed(3);
  EXPECT_EQ(env_.ReseedCount(), 2);
  EXPECT_EQ(env_.LastSeed(), 3);
}

// TempDrives points RAVLEN_DRIVES at its own root, maps each drive letter to a lowercase subfolder
// and accepts forward slashes; at its end it removes the tree and restores the earlier value, or
// unsets the variable when none was set.
TEST(TempDrivesTest, SetsAndRestoresTheDriveFolder) {
  setenv("RAVLEN_DRIVES", "/previous", 1);
  std::string root;
  {
    TempDrives drives;
    root = drives.root();
    EXPECT_EQ(std::string(getenv("RAVLEN_DRIVES")), root);
    EXPECT_EQ(drives.Host("C:\\a\\B"), root + "/c/a/B");
    EXPECT_EQ(drives.Host("d:/x"), root + "/d/x");
    WriteHostFile(drives.Host("C:\\deep\\file"), "x");
  }
  EXPECT_EQ(std::string(getenv("RAVLEN_DRIVES")), "/previous");
  EXPECT_FALSE(testing::HostExists(root));
  unsetenv("RAVLEN_DRIVES");
  {
    TempDrives drives;
  }
  EXPECT_EQ(getenv("RAVLEN_DRIVES"), nullptr);
}

}  // namespace
}  // namespace ravlen::platform
