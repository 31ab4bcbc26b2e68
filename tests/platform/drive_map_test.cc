// Windows path texts resolved as text, mapped to host paths and back.
#include "platform/drive_map.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::WriteHostFile;

// ParseWindowsPath resolves the text against `current` (drive D, folders Work\Sub) as text alone.
// Either slash kind becomes a backslash, doubled ones fold, and "." and ".." collapse, with ".."
// stopping at the root. A drive-relative path uses the current folder only on the current drive,
// so "D:rel" gives D:\Work\Sub\rel but "E:rel" gives E:\rel. Empty text and server paths give no
// result. For example, "..\\x" climbs from Sub to Work and gives D:\Work\x.
TEST(ParseWindowsPathTest, ResolvesAsText) {
  const WindowsPath current{'D', {"Work", "Sub"}};
  struct Case {
    const char* path;
    const char* expected;  // Text() of the result, or "" for none
  } cases[] = {
      {"C:\\FileLoc", "C:\\FileLoc"},
      {"c:/a/b", "C:\\a\\b"},
      {"C:\\a/b\\\\c\\", "C:\\a\\b\\c"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:\\a\\..\\..", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:", "C:\\"},
      {"name.txt", "D:\\Work\\Sub\\name.txt"},
      {".\\name.txt", "D:\\Work\\Sub\\name.txt"},
      {"..\\x", "D:\\Work\\x"},
      {"..\\..\\..\\..\\x", "D:\\x"},
      {"\\STATUS", "D:\\STATUS"},
      {"/STATUS", "D:\\STATUS"},
      {"D:rel", "D:\\Work\\Sub\\rel"},
      {"E:rel", "E:\\rel"},
      {"z:\\tmp\\x", "Z:\\tmp\\x"},
      {"Ravlen.interface.POF", "D:\\Work\\Sub\\Ravlen.interface.POF"},
      {"", ""},
      {"\\\\server\\share", ""},
      {"//server/share", ""},
  };
  for (const Case& c : cases) {
    std::optional<WindowsPath> parsed = ParseWindowsPath(c.path, current);
    // "" stands for no result, so one comparison covers both the paths that parse and those that
    // are refused.
    EXPECT_EQ(parsed ? parsed->Text() : "", c.expected) << "path: " << c.path;
  }
  // The length 6 keeps the embedded NUL, which a plain C string would cut off at "C:\a". A path
  // holding a NUL is refused.
  EXPECT_FALSE(ParseWindowsPath(std::string("C:\\a\0b", 6), current).has_value());
}

TEST(DriveMapTest, HostOfAndWindowsOf) {
  // The root ends in a slash, and the cases below show that it is still joined with a single one.
  const DriveMap map("/drives/");
  struct Case {
    WindowsPath path;
    const char* host;
  } cases[] = {
      {{'C', {}}, "/drives/c"},
      {{'C', {"Ravlen"}}, "/drives/c/Ravlen"},
      {{'D', {"a", "B c"}}, "/drives/d/a/B c"},
      {{'Z', {}}, "/"},
      {{'Z', {"tmp", "x"}}, "/tmp/x"},
  };
  // Each case is checked both ways, so HostOf and WindowsOf must be exact inverses for these
  // paths.
  for (const Case& c : cases) {
    EXPECT_EQ(map.HostOf(c.path), c.host) << c.path.Text();
    EXPECT_EQ(map.WindowsOf(c.host), c.path) << c.host;
  }
  // A host path is normalised first. Only a single lowercase letter folder directly under the root
  // counts as a drive. Anything else, including "cc", an uppercase "C", a "z" folder or the
  // look-alike prefix "/drivesx", falls under Z: as the whole host path.
  struct Back {
    const char* host;
    const char* windows;
  } backs[] = {
      {"/drives/c/./Ravlen/", "C:\\Ravlen"},
      {"/drives/x/../c//a", "C:\\a"},
      {"/drives", "Z:\\drives"},
      {"/drives/cc/a", "Z:\\drives\\cc\\a"},
      {"/drives/z/a", "Z:\\drives\\z\\a"},
      {"/drives/C/a", "Z:\\drives\\C\\a"},
      {"/drivesx/c", "Z:\\drivesx\\c"},
      {"/tmp/x", "Z:\\tmp\\x"},
      {"/", "Z:\\"},
  };
  for (const Back& b : backs) EXPECT_EQ(map.WindowsOf(b.host).Text(), b.windows) << b.host;
}

// An empty RAVLEN_DRIVES counts as unset. The root then comes from XDG_DATA_HOME, and failing that
// from HOME under .local/share.
TEST(DriveMapTest, DrivesRootFromTheEnvironment) {
  TempDrives drives;
  EXPECT_EQ(DrivesRoot(), drives.root());
  // HOME and XDG_DATA_HOME are saved because setenv changes the whole process, and later tests
  // read them.
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  std::string xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  setenv("RAVLEN_DRIVES", "", 1);
  setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(DrivesRoot(), "/xdg/ravlen/drives");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/me", 1);
  EXPECT_EQ(DrivesRoot(), "/home/me/.local/share/ravlen/drives");
  setenv("HOME", home.c_str(), 1);
  if (!xdg.empty()) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

// Each part is matched without regard to case against the names that exist. An exact spelling
// wins, and otherwise the first in byte order wins: uppercase sorts first, so "tWIN" finds TWIN
// ahead of Twin. From the first part that does not exist, the given spelling is kept as it stands.
TEST(DriveMapTest, LookupFindsTheListedNameFirstInNameOrder) {
  TempDrives drives;
  WriteHostFile(drives.Host("C:\\Data\\Config\\Ravlencfg"), "");
  WriteHostFile(drives.Host("C:\\Data\\twin"), "");
  WriteHostFile(drives.Host("C:\\Data\\TWIN"), "");
  WriteHostFile(drives.Host("C:\\Data\\Twin"), "");
  WriteHostFile(drives.Host("C:\\Data\\Mixed"), "");
  const DriveMap map(drives.root());
  const std::string c = drives.root() + "/c";
  struct Case {
    const char* path;
    std::string host;
  } cases[] = {
      {"C:\\data\\config\\RAVLENCFG", c + "/Data/Config/Ravlencfg"},
      {"C:\\Data\\twin", c + "/Data/twin"},  // exact spelling wins
      {"C:\\Data\\tWIN", c + "/Data/TWIN"},  // else first in byte order
      {"C:\\DATA\\MIXED", c + "/Data/Mixed"},
      {"C:\\DATA\\New File.TXT", c + "/Data/New File.TXT"},
      {"C:\\data\\NoFolder\\config", c + "/Data/NoFolder/config"},
      {"D:\\Anything", drives.root() + "/d/Anything"},
  };
  for (const Case& k : cases) {
    // Every case is absolute, so the empty current path is never consulted.
    std::optional<WindowsPath> path = ParseWindowsPath(k.path, WindowsPath{});
    ASSERT_TRUE(path.has_value()) << k.path;
    EXPECT_EQ(map.LookupHost(*path), k.host) << k.path;
  }
}

// A create under another spelling opens the existing file, so the folder still lists only the
// first spelling.
TEST(DriveMapTest, NewFilesKeepTheirCaseAndExistingOnesTheirs) {
  TempDrives drives;
  Env& env = DefaultEnv();
  auto file = env.CreateFile("C:\\MixedCase.Txt");
  ASSERT_TRUE(file && file->Close());
  EXPECT_TRUE(testing::HostExists(drives.Host("C:\\MixedCase.Txt")));
  file = env.CreateFile("C:\\MIXEDCASE.TXT");
  ASSERT_TRUE(file && file->Close());
  std::vector<std::string> names;
  ASSERT_TRUE(env.ListFolder("C:\\", "*", &names));
  EXPECT_EQ(names, std::vector<std::string>{"MixedCase.Txt"});
}

// GetVariable rewrites a value that is a host path into its Windows path. A value already in
// Windows form, or plain text, comes back as it is, and an unset variable gives "".
TEST(DriveMapTest, EnvironmentHostPathsBecomeWindowsPaths) {
  TempDrives drives;
  Env& env = DefaultEnv();
  struct Case {
    std::string value;
    std::string expected;
  } cases[] = {
      {drives.root() + "/c/Ravlen", "C:\\Ravlen"},
      {drives.root() + "/d", "D:\\"},
      {"/tmp/x", "Z:\\tmp\\x"},
      {"/", "Z:\\"},
      {"C:\\Temp", "C:\\Temp"},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    setenv("RAVLEN_TEST_VAR", c.value.c_str(), 1);
    EXPECT_EQ(env.GetVariable("RAVLEN_TEST_VAR"), c.expected) << c.value;
  }
  unsetenv("RAVLEN_TEST_VAR");
  EXPECT_EQ(env.GetVariable("RAVLEN_TEST_VAR"), "");
}

}  // namespace
}  // namespace ravlen::platform
