// The file operations of the real Env, through Windows paths on temporary drives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/handles.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::HostExists;
using testing::ReadHostFile;
using testing::WriteHostFile;

// Each test gets the default Env over fresh temporary drives. Put and Get go through that Env,
// while the host helpers look at the disk directly.
class EnvFilesTest : public ::testing::Test {
 protected:
  Env& env_ = DefaultEnv();
  TempDrives drives_;

  // This is true only if create, write and close all succeed. CreateFile empties an existing file,
  // so Put overwrites it.
  bool Put(const std::string& path, const std::string& text) {
    std::unique_ptr<WritableFile> file = env_.CreateFile(path);
    return file && file->Write(text) && file->Close();
  }
  std::string Get(const std::string& path) {
    std::unique_ptr<ReadableFile> file = env_.OpenRead(path);
    std::string text;
    // A marker rather than "" keeps a failed read from passing for an empty file.
    if (!file || !file->ReadRest(&text)) return "<unreadable>";
    return text;
  }
};

// The result is private only when no group or other bits are set, whatever the owner bits. For
// example, 0640 fails on the group read bit and 0602 on the others write bit. A missing file or a
// folder gives no answer at all rather than false.
TEST_F(EnvFilesTest, PrivateToOwnerMeansNoAccessForGroupOrOthers) {
  ASSERT_TRUE(Put("C:\\Secret", "Password=x\r\n"));
  const std::string host = drives_.Host("C:\\Secret");
  const struct {
    mode_t mode;
    bool private_to_owner;
  } cases[] = {{0600, true}, {0400, true}, {0700, true}, {0640, false},
               {0644, false}, {0604, false}, {0620, false}, {0602, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
    // std::oct prints the mode in the same octal form as the table.
    EXPECT_EQ(env_.PrivateToOwner("c:\\SECRET"), c.private_to_owner) << std::oct << c.mode;
  }
  EXPECT_EQ(env_.PrivateToOwner("C:\\Missing"), std::nullopt);
  EXPECT_EQ(env_.PrivateToOwner("C:\\"), std::nullopt) << "a folder is no file";
}

// The drive folder itself appears on the first create. A missing folder below it makes both create
// and append fail, and neither call makes that folder.
TEST_F(EnvFilesTest, CreateMakesTheDriveFolderButNoOtherFolder) {
  EXPECT_FALSE(HostExists(drives_.Host("C:\\")));
  ASSERT_TRUE(Put("C:\\FileLoc", "a=b\r\n"));
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\FileLoc")), "a=b\r\n");
  EXPECT_EQ(env_.CreateFile("C:\\Missing\\x.txt"), nullptr);
  EXPECT_EQ(env_.AppendFile("D:\\Missing\\x.txt"), nullptr);
  EXPECT_FALSE(HostExists(drives_.Host("C:\\Missing")));
}

// The second Put replaced the first text. The append opens the same file through another letter
// case and adds to its end. AppendFile also creates a missing file, and a closed file refuses
// further writes.
TEST_F(EnvFilesTest, CreateEmptiesAndAppendExtends) {
  ASSERT_TRUE(Put("C:\\f.txt", "first\r\n"));
  ASSERT_TRUE(Put("C:\\f.txt", "second\r\n"));
  EXPECT_EQ(Get("C:\\f.txt"), "second\r\n");
  auto append = env_.AppendFile("c:\\F.TXT");
  ASSERT_NE(append, nullptr);
  EXPECT_TRUE(append->Write("third"));
  EXPECT_TRUE(append->Write("\r\n"));
  EXPECT_TRUE(append->Close());
  EXPECT_EQ(Get("C:\\f.txt"), "second\r\nthird\r\n");
  auto fresh = env_.AppendFile("C:\\new.log");
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->Close());
  EXPECT_TRUE(env_.FileExists("C:\\new.log"));
  EXPECT_FALSE(fresh->Write("late")) << "a closed file takes no more data";
}

// The answer covers the bytes on disk plus those written through this handle. It is true for an
// empty file or one whose last byte is a CR, but a lone LF does not count. So "a\r" gives true,
// "a\n" and "\r\n\n" give false, and "a" followed by a written "\r\n" gives true.
TEST_F(EnvFilesTest, AtLineStartTellsWhetherTheLastLineIsClosed) {
  struct Case {
    std::string on_disk, written;
    bool at_line_start;
  } cases[] = {
      {"", "", true},           {"a", "", false},        {"a\r", "", true},
      {"a\r\n", "", true},      {"a\n", "", false},      {"\r\n\n", "", false},
      {"a", "\r\n", true},      {"a\r\n", "b", false},   {"", "b\r", true},
  };
  FaultEnv fault(&env_);
  for (const Case& c : cases) {
    // Every case runs both directly and through FaultEnv, which must pass the same answer through.
    for (Env* env : {&env_, static_cast<Env*>(&fault)}) {
      // The file is rewritten before each Env, so both start from identical bytes.
      drives_.WriteFile("C:\\tail.txt", c.on_disk);
      std::unique_ptr<WritableFile> file = env->AppendFile("C:\\tail.txt");
      ASSERT_NE(file, nullptr);
      if (!c.written.empty()) file->Write(c.written);
      EXPECT_EQ(file->AtLineStart(), c.at_line_start)
          << "on disk \"" << c.on_disk << "\", written \"" << c.written << "\""
          << (env == &fault ? " (through FaultEnv)" : "");
    }
  }
}

// Any letter case or slash kind gives the stored spelling, but only for a regular file. A folder,
// a drive root, a missing file and the empty path give nothing.
TEST_F(EnvFilesTest, ListedNameGivesTheStoredCaseAndOnlyForFiles) {
  ASSERT_TRUE(Put("C:\\Ravlen.interface.POF", ""));
  ASSERT_EQ(mkdir(drives_.Host("C:\\Folder").c_str(), 0777), 0);
  EXPECT_EQ(env_.ListedName("C:\\RAVLEN.INTERFACE.pof").value_or("<none>"), "Ravlen.interface.POF");
  EXPECT_EQ(env_.ListedName("c:/ravlen.interface.pof").value_or("<none>"), "Ravlen.interface.POF");
  EXPECT_FALSE(env_.ListedName("C:\\Folder").has_value());
  EXPECT_FALSE(env_.ListedName("C:\\").has_value());
  EXPECT_FALSE(env_.ListedName("C:\\nothing").has_value());
  EXPECT_FALSE(env_.ListedName("").has_value());
}

// A missing file has length 0 and no stamp. The stamp stays equal while the file is unchanged and
// differs after a rewrite that changes its size.
TEST_F(EnvFilesTest, LengthAndStamp) {
  ASSERT_TRUE(Put("C:\\len", "12345"));
  EXPECT_EQ(env_.FileLength("C:\\LEN"), 5);
  EXPECT_EQ(env_.FileLength("C:\\missing"), 0);
  std::optional<FileStamp> before = env_.Stamp("C:\\len");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size, 5);
  EXPECT_EQ(env_.Stamp("C:\\len"), before);
  ASSERT_TRUE(Put("C:\\len", "123456"));
  EXPECT_NE(env_.Stamp("C:\\len"), before);
  EXPECT_FALSE(env_.Stamp("C:\\missing").has_value());
  // The birth time stays with the file and is the later one's for a file made anew.
  EXPECT_EQ(env_.BirthNs("C:\\missing"), 0);
  // 0 means both missing and not recorded, so the rest can run only where birth times are kept. A
  // rewrite keeps the birth time, and a delete followed by a new create gives a later one.
  const std::int64_t born = env_.BirthNs("C:\\LEN");
  if (born == 0) GTEST_SKIP() << "the file system here keeps no birth times";
  ASSERT_TRUE(Put("C:\\len", "1234567"));
  EXPECT_EQ(env_.BirthNs("C:\\len"), born);
  ASSERT_TRUE(env_.DeleteFile("C:\\len"));
  ASSERT_TRUE(Put("C:\\len", "1"));
  EXPECT_GT(env_.BirthNs("C:\\len"), born);
}

// ReadFrom replaces the text rather than appending, as the "stale" preset shows. It returns up to
// `limit` bytes from `offset`, and at or past the end it gives an empty text and still succeeds.
TEST_F(EnvFilesTest, AHeldFileReadsFromAnOffsetUpToALimit) {
  // Longer than one read of the file, so that a limit can fall inside a later read.
  std::string content;
  // This builds "0,1,2,..." to just over 200,000 bytes.
  for (int i = 0; content.size() < 200'000; ++i) content += std::to_string(i) + ",";
  ASSERT_TRUE(Put("C:\held", content));
  std::unique_ptr<HeldFile> held = env_.HoldFile("C:\HELD");
  ASSERT_NE(held, nullptr);
  const std::size_t size = content.size();
  const struct {
    std::int64_t offset;
    std::size_t limit;
  } cases[] = {{0, std::numeric_limits<std::size_t>::max()}, {3, 4}, {0, 0},
               {1, 100'000}, {70'000, 70'000}, {static_cast<std::int64_t>(size) - 2, 10},
               {static_cast<std::int64_t>(size), 5}, {static_cast<std::int64_t>(size) + 7, 5}};
  for (const auto& c : cases) {
    std::string text = "stale";
    ASSERT_TRUE(held->ReadFrom(c.offset, &text, c.limit)) << c.offset << " " << c.limit;
    // The offset is clamped because substr throws past the end, while the read itself just returns
    // nothing.
    const std::size_t from = std::min(static_cast<std::size_t>(c.offset), size);
    EXPECT_EQ(text, content.substr(from, c.limit)) << c.offset << " " << c.limit;
  }
  std::string all;
  ASSERT_TRUE(held->ReadAll(&all));
  EXPECT_EQ(all, content);
}

// Delete finds the file in any letter case. It fails for a file already gone and for a folder,
// which stays in place.
TEST_F(EnvFilesTest, DeleteRemovesFilesOnly) {
  ASSERT_TRUE(Put("C:\\gone.txt", "x"));
  ASSERT_EQ(mkdir(drives_.Host("C:\\Folder").c_str(), 0777), 0);
  EXPECT_TRUE(env_.DeleteFile("C:\\GONE.txt"));
  EXPECT_FALSE(env_.FileExists("C:\\gone.txt"));
  EXPECT_FALSE(env_.DeleteFile("C:\\gone.txt"));
  EXPECT_FALSE(env_.DeleteFile("C:\\Folder"));
  EXPECT_TRUE(HostExists(drives_.Host("C:\\Folder")));
}

// The drive folder is made first, so that "C:\" is a real folder. None of the three failed opens
// may use up a handle number.
TEST_F(EnvFilesTest, OpenReadOfMissingFileOrFolderFailsWithoutAHandle) {
  ASSERT_EQ(mkdir(drives_.Host("C:\\").c_str(), 0777), 0);
  int next = NextHandle();
  EXPECT_EQ(env_.OpenRead("C:\\missing"), nullptr);
  EXPECT_EQ(env_.OpenRead("C:\\"), nullptr);
  EXPECT_EQ(env_.CreateFile("C:\\"), nullptr);
  EXPECT_EQ(NextHandle(), next);
}

// Handles are handed out in order, and the lowest free number comes next. Once the reader is
// freed, NextHandle returns to `first` even while the writer holds first+1, and it stays there
// after the writer closes.
TEST_F(EnvFilesTest, FilesHoldHandlesWhileOpen) {
  ASSERT_TRUE(Put("C:\\a", "a"));
  const int first = NextHandle();
  auto reader = env_.OpenRead("C:\\a");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Handle(), first);
  auto writer = env_.AppendFile("C:\\b");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->Handle(), first + 1);
  reader.reset();
  EXPECT_EQ(NextHandle(), first);
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(NextHandle(), first);
}

// Both paths are resolved without regard to case, so the file lands in the existing Sub folder as
// "Two". A rename to another drive makes that drive's folder.
TEST_F(EnvFilesTest, RenameWithinAndAcrossFoldersAndDrives) {
  ASSERT_TRUE(Put("C:\\one", "1"));
  ASSERT_EQ(mkdir(drives_.Host("C:\\Sub").c_str(), 0777), 0);
  EXPECT_TRUE(env_.Rename("C:\\ONE", "C:\\sub\\Two"));
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\Sub\\Two")), "1");
  EXPECT_FALSE(env_.FileExists("C:\\one"));
  EXPECT_TRUE(env_.Rename("C:\\Sub\\Two", "D:\\three"));  // makes drive D:'s folder
  EXPECT_EQ(ReadHostFile(drives_.Host("D:\\three")), "1");
  EXPECT_FALSE(env_.FileExists("C:\\Sub\\Two"));
}

// An existing target, found in any letter case, a missing source and a missing target folder are
// all refused. Both files are left as they were.
TEST_F(EnvFilesTest, RenameRefusesAnExistingTargetAndMissingSource) {
  ASSERT_TRUE(Put("C:\\from", "from"));
  ASSERT_TRUE(Put("C:\\to", "to"));
  EXPECT_FALSE(env_.Rename("C:\\from", "C:\\TO"));
  EXPECT_EQ(Get("C:\\to"), "to");
  EXPECT_EQ(Get("C:\\from"), "from");
  EXPECT_FALSE(env_.Rename("C:\\nothing", "C:\\else"));
  EXPECT_FALSE(env_.Rename("C:\\from", "C:\\no folder\\x"));
  EXPECT_EQ(Get("C:\\from"), "from");
}

// A rename that changes only the letter case is allowed and stores the new spelling. Renaming a
// file to its own exact name succeeds and changes nothing.
TEST_F(EnvFilesTest, RenameMayChangeOnlyTheLetterCase) {
  ASSERT_TRUE(Put("C:\\name.txt", "n"));
  EXPECT_TRUE(env_.Rename("C:\\name.txt", "C:\\NAME.TXT"));
  EXPECT_EQ(env_.ListedName("C:\\name.txt").value_or("<none>"), "NAME.TXT");
  EXPECT_TRUE(env_.Rename("C:\\NAME.TXT", "C:\\NAME.TXT"));
  EXPECT_EQ(Get("C:\\name.txt"), "n");
}

// The swap file takes the target's place under the target's stored spelling, not the one passed.
// The target may be absent, but a missing source fails and leaves the target untouched.
TEST_F(EnvFilesTest, ReplaceSwapsInTheNewFile) {
  ASSERT_TRUE(Put("C:\\data", "old"));
  ASSERT_TRUE(Put("C:\\data.swp", "new"));
  EXPECT_TRUE(env_.Replace("C:\\data.swp", "C:\\DATA", nullptr));
  EXPECT_EQ(Get("C:\\data"), "new");
  EXPECT_EQ(env_.ListedName("C:\\DATA").value_or("<none>"), "data") << "the stored name stays";
  EXPECT_FALSE(env_.FileExists("C:\\data.swp"));
  ASSERT_TRUE(Put("C:\\other.swp", "fresh"));
  EXPECT_TRUE(env_.Replace("C:\\other.swp", "C:\\Absent", nullptr)) << "no file at the target is fine";
  EXPECT_EQ(Get("C:\\Absent"), "fresh");
  EXPECT_FALSE(env_.Replace("C:\\missing.swp", "C:\\data", nullptr));
  EXPECT_EQ(Get("C:\\data"), "new");
}

// With a stamp, the swap happens only if the target's current stamp equals the one seen. Another
// writer's append changes it, so the replace is refused and the swap file is kept for a later try.
TEST_F(EnvFilesTest, ReplaceWithStampOnlyWhenTheTargetIsUnchanged) {
  ASSERT_TRUE(Put("C:\\data", "old"));
  std::optional<FileStamp> seen = env_.Stamp("C:\\data");
  ASSERT_TRUE(seen.has_value());
  ASSERT_TRUE(Put("C:\\data.swp", "mine"));
  auto other = env_.AppendFile("C:\\data");  // another writer changes it meanwhile
  ASSERT_TRUE(other && other->Write("+theirs") && other->Close());
  EXPECT_FALSE(env_.Replace("C:\\data.swp", "C:\\data", &*seen));
  EXPECT_EQ(Get("C:\\data"), "old+theirs");
  EXPECT_TRUE(env_.FileExists("C:\\data.swp"));

  seen = env_.Stamp("C:\\data");
  EXPECT_TRUE(env_.Replace("C:\\data.swp", "C:\\data", &*seen));
  EXPECT_EQ(Get("C:\\data"), "mine");
  EXPECT_FALSE(env_.Replace("C:\\nothing", "C:\\data", &*seen));
  ASSERT_TRUE(Put("C:\\x.swp", "x"));
  // A stamp is refused when no target exists to compare it with.
  EXPECT_FALSE(env_.Replace("C:\\x.swp", "C:\\absent", &*seen)) << "a stamp needs a target";
}

TEST_F(EnvFilesTest, ListFolderMatchesPatternsAndSkipsFolders) {
  std::filesystem::create_directories(drives_.Host("C:\\Nodes"));
  for (const char* name : {"Win_alpha", "grp_one", "0.0.0.0", "WIN_beta", "other", "0.0.0.01"}) {
    ASSERT_TRUE(Put(std::string("C:\\Nodes\\") + name, "")) << name;
  }
  ASSERT_EQ(mkdir(drives_.Host("C:\\Nodes\\win_folder").c_str(), 0777), 0);
  // A host name with a backslash, which a Windows path would read as climbing out.
  std::ofstream(drives_.Host("C:\\Nodes") + "/Win_..\\..\\x") << "planted";
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(env_.ListFolder("c:\\nodes", "Win_*;grp_*;0.0.0.0", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"0.0.0.0", "WIN_beta", "Win_alpha", "grp_one"}));
  ASSERT_TRUE(env_.ListFolder("C:\\Nodes\\", "*", &names));
  EXPECT_EQ(names.size(), 6u);
  EXPECT_FALSE(env_.ListFolder("C:\\NoSuchFolder", "*", &names));
  EXPECT_TRUE(names.empty());
  names = {"stale"};
  // A drive's root lists as empty even before its folder exists.
  EXPECT_TRUE(env_.ListFolder("E:\\", "*", &names)) << "a drive's root always exists";
  EXPECT_TRUE(names.empty());
}

// The current folder is mapped from the host working directory. A relative path resolves inside
// it, and "\\root.txt" resolves to its drive's root.
TEST_F(EnvFilesTest, RelativePathsUseTheCurrentFolder) {
  std::filesystem::create_directories(drives_.Host("C:\\Work"));
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(drives_.Host("C:\\Work").c_str()), 0);
  EXPECT_EQ(env_.CurrentFolder(), "C:\\Work");
  bool put = Put("rel.txt", "r");
  bool rooted = Put("\\root.txt", "t");
  // The old directory is restored before any assertion can end the test early and leave the
  // process elsewhere.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(put);
  EXPECT_TRUE(rooted);
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\Work\\rel.txt")), "r");
  EXPECT_EQ(ReadHostFile(drives_.Host("C:\\root.txt")), "t");
}

// Existing parts take their stored spelling, and new parts keep the given one. Z: maps to the host
// root, and a server path gives "".
TEST_F(EnvFilesTest, HostPathLooksUpExistingParts) {
  std::filesystem::create_directories(drives_.Host("C:\\Maps"));
  ASSERT_TRUE(Put("C:\\Maps\\Sample.BMP", "BM"));
  EXPECT_EQ(env_.HostPath("c:\\maps\\sample.bmp"), drives_.Host("C:\\Maps\\Sample.BMP"));
  EXPECT_EQ(env_.HostPath("C:\\MAPS\\New.bmp"), drives_.Host("C:\\Maps\\New.bmp"));
  EXPECT_EQ(env_.HostPath("Z:\\tmp"), "/tmp");
  EXPECT_EQ(env_.HostPath("\\\\server\\share"), "");
}

}  // namespace
}  // namespace ravlen::platform
