// Databank files: folders, paths, the file format, Query, Set, RemoveEntry,
// AllocateSwap, and files that other programs wrote.
#include <cstdlib>
#include <optional>
#include <string>

#include "databank/data.h"
#include "databank_fixture.h"

namespace ravlen::Data::testing {
namespace {

// The fixture does not make C:\Data: tests that need it make it first, and EnsureTest relies on
// its absence.
const char kDb[] = "C:\\Data\\Test.db";

// Sets an environment variable, or unsets it for a null value, for the object's lifetime, and on
// destruction restores the earlier value or its absence; name_ keeps the caller's pointer, so the
// name must outlive the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, since either may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using PathsTest = DatabankTest;

// An empty variable counts as unset, so the next one is tried: in the fourth case ZOR is unset and
// TEMP and TMP are empty, leaving the program folder C:\App. A trailing backslash is kept as
// given, and AppFolder comes from the Env's ExecutableFolder in every case.
TEST_F(PathsTest, InitPathsTakesZorThenTempThenTmpThenTheProgramFolder) {
  struct Case {
    const char *zor, *temp, *tmp;
    std::string expected;
  } cases[] = {
      {"D:\\Zor", "D:\\Temp", "D:\\Tmp", "D:\\Zor"},
      {"", "D:\\Temp", "D:\\Tmp", "D:\\Temp"},
      {nullptr, nullptr, "D:\\Tmp", "D:\\Tmp"},
      {nullptr, "", "", "C:\\App"},
      {"D:\\Trailing\\", nullptr, nullptr, "D:\\Trailing\\"},
  };
  for (const Case& c : cases) {
    ScopedVariable zor("ZOR", c.zor), temp("TEMP", c.temp), tmp("TMP", c.tmp);
    // Both start at a sentinel so each case proves InitPaths wrote them; the fixture's own values
    // would match the fourth case by chance.
    TempFolder = AppFolder = "unset";
    InitPaths();
    EXPECT_EQ(TempFolder, c.expected) << "ZOR=" << (c.zor ? c.zor : "(unset)");
    EXPECT_EQ(AppFolder, "C:\\App");
  }
}

// ResolvePath joins AppFolder and the name with one backslash without collapsing doubled ones. It
// keeps a name with a drive letter, even drive-relative D:rel, as it stands, and adds no separator
// to an empty AppFolder. A result that starts with a backslash goes under TempFolder: "" plus
// \STATUS gives C:\Temp\STATUS.
TEST_F(PathsTest, ResolvePathPutsNamesUnderAppFolderAndRootedNamesUnderTempFolder) {
  struct Case {
    std::string app, name, expected;
  } cases[] = {
      {"C:\\App", "C:\\FileLoc", "C:\\FileLoc"},
      {"C:\\App", "STATUS", "C:\\App\\STATUS"},
      {"C:\\App", "\\STATUS", "C:\\App\\\\STATUS"},
      {"C:\\App\\", "STATUS", "C:\\App\\\\STATUS"},
      {"", "STATUS", "STATUS"},
      {"", "\\STATUS", "C:\\Temp\\STATUS"},
      {"\\App", "x", "C:\\Temp\\App\\x"},
      {"C:\\App", "D:rel", "D:rel"},
  };
  for (const Case& c : cases) {
    AppFolder = c.app;
    EXPECT_EQ(ResolvePath(c.name), c.expected) << c.app << " + " << c.name;
  }
}

using EnsureTest = DatabankTest;

TEST_F(EnsureTest, CreatesTheTwoMarkerLinesOnlyWhereNothingStands) {
  EnsureDatabank(kDb);  // C:\Data does not exist yet: nothing can be created
  EXPECT_FALSE(ReadFile(kDb));
  MakeFolder("C:\\Data");
  EnsureDatabank(kDb);
  // TDS holds the fixed clock's time, then its date, in the form HH:MM:SS MM-DD-YYYY.
  EXPECT_EQ(ReadFile(kDb), "INTERNAL FLAG = EXISTS!\r\nTDS = 14:03:27 07-31-2002\r\n");
  EXPECT_EQ(Query(kDb, "internal flag"), "EXISTS!");
  EXPECT_EQ(Query(kDb, "TDS"), "14:03:27 07-31-2002");

  // A file that already stands there, even an empty one, or a folder of that name, is left as it
  // is.
  WriteFile("C:\\Data\\Empty", "");
  EnsureDatabank("C:\\Data\\Empty");
  EXPECT_EQ(ReadFile("C:\\Data\\Empty"), "");
  WriteFile("C:\\Data\\Other", "x=1");
  EnsureDatabank("C:\\Data\\Other");
  EXPECT_EQ(ReadFile("C:\\Data\\Other"), "x=1");
  MakeFolder("C:\\Data\\Folder");
  EnsureDatabank("C:\\Data\\Folder");
  EXPECT_TRUE(std::filesystem::is_directory(Host("C:\\Data\\Folder")));
}

TEST_F(EnsureTest, DeleteDatabankRemovesOnlyAFile) {
  WriteFile(kDb, "a=1\r\n");
  DeleteDatabank(kDb);
  EXPECT_FALSE(ReadFile(kDb));
  DeleteDatabank(kDb);
  MakeFolder("C:\\Data\\Folder");
  DeleteDatabank("C:\\Data\\Folder");
  EXPECT_TRUE(std::filesystem::is_directory(Host("C:\\Data\\Folder")));
}

using QueryTest = DatabankTest;

// Keys match with surrounding spaces trimmed and case ignored, and the first line of the key
// answers. A blank value answers empty and the key's lines are rewritten away, later ones too.
// Lines end at "\r\n" or a lone "\r" but not at a lone "\n", so "a=1\nb=2" is one line whose value
// is "1\nb=2". A leading tab is not trimmed.
TEST_F(QueryTest, FindsTheFirstPropertyOfTheKey) {
  std::string big(2 * 1024 * 1024, 'x');
  struct Case {
    std::optional<std::string> content;
    std::string key;
    std::string value;
    std::optional<std::string> after;  // the file afterwards; nullopt: unchanged
  } cases[] = {
      {std::nullopt, "k", "", std::nullopt},
      {"", "k", "", std::nullopt},
      {"Colour = red\r\n", "colour", "red", std::nullopt},
      {"COLOUR=red\r\n", " Colour ", "red", std::nullopt},
      {"a=1=2\r\n", "A", "1=2", std::nullopt},
      {"A=1\r\nA=2\r\n", "a", "1", std::nullopt},
      {"Name=\r\nName=5\r\n", "Name", "", ""},
      {"x=1\r\nName=\r\ny=2", "name", "", "x=1\r\ny=2\r\n"},
      {"k=   \r\n", "k", "", ""},
      {"no equals\r\n\r\n", "no equals", "", std::nullopt},
      {"\tk=1\r\n", "k", "", std::nullopt},
      {"=v\r\n", " ", "v", std::nullopt},
      {"a=1\nb=2\r\n", "a", "1\nb=2", std::nullopt},
      {"a=1\nb=2\r\n", "b", "", std::nullopt},
      {"a=1\rb=2", "b", "2", std::nullopt},
      {std::string("k\0=v\0x\r\n", 8), std::string("k\0", 2), std::string("v\0x", 3),
       std::nullopt},
      {"big=" + big + "\r\nk=v", "k", "v", std::nullopt},
      {"big=" + big + "\r\nk=v", "big", big, std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    std::string db = "C:\\Data\\Q" + std::to_string(index);
    if (c.content) WriteFile(db, *c.content);
    EXPECT_EQ(Query(db, c.key), c.value);
    // A case with neither content nor after checks that Query creates no file.
    EXPECT_EQ(ReadFile(db), c.after ? c.after : c.content);
  }
  // Even the rewrites that drop blank entries leave no swap in TempFolder.
  EXPECT_TRUE(Swaps().empty());
}

// A folder at the path and a failed open both answer empty; once the fault is cleared the same
// file answers v, so the failed read left it unharmed.
TEST_F(QueryTest, AFolderOrAnUnreadableDatabankAnswersEmpty) {
  MakeFolder(kDb);
  EXPECT_EQ(Query(kDb, "k"), "");
  WriteFile("C:\\Data\\Locked", "k=v\r\n");
  env_.FailAlways(platform::FileOp::kOpenRead, true);
  EXPECT_EQ(Query("C:\\Data\\Locked", "k"), "");
  env_.ClearFaults();
  EXPECT_EQ(Query("C:\\Data\\Locked", "k"), "v");
}

using SetTest = DatabankTest;

// A present key's lines are dropped and its new line is appended at the end. An empty value only
// removes, creating no file. Key and value are written with their spaces. A rewrite ends every
// line with "\r\n", as "a=1\rk=1" shows, while an append only closes an unterminated last line
// before adding its own.
TEST_F(SetTest, RewritesAPresentKeyAndAppendsANewOne) {
  struct Case {
    std::optional<std::string> content;
    std::string key, value;
    std::optional<std::string> after;  // nullopt: no file
  } cases[] = {
      {"A=1\r\nName=old\r\nB=2\r\n", "Name", "new", "A=1\r\nB=2\r\nName=new\r\n"},
      {"A=1\r\n", "Name", "", "A=1\r\n"},
      {std::nullopt, "k", "v", "k=v\r\n"},
      {std::nullopt, "k", "", std::nullopt},
      {"", "k", "v", "k=v\r\n"},
      {"", "k", "", ""},
      {"A=1\r\n", " Key ", "  v  ", "A=1\r\n Key =  v  \r\n"},
      {"head\r\n\r\nk=1\r\ntail\r\n", "K", "2", "head\r\n\r\ntail\r\nK=2\r\n"},
      {"k=1\r\nx=2\r\n K = 3\r\n", "k", "", "x=2\r\n"},
      {"a=1\rk=1\r\n", "k", "2", "a=1\r\nk=2\r\n"},
      {"a=1\r\n", "k", "x=y", "a=1\r\nk=x=y\r\n"},
      // A last line without its line end is closed before the new line.
      {"a=1", "b", "2", "a=1\r\nb=2\r\n"},
      {"a=1\n", "b", "2", "a=1\n\r\nb=2\r\n"},
      {"a=1\r", "b", "2", "a=1\rb=2\r\n"},
      {std::string("\0\xff=\x01", 4), "b", "2", std::string("\0\xff=\x01\r\nb=2\r\n", 11)},
      // Keys holding "=" or a line break, and values holding a line break, are refused.
      {"a=1\r\n", "x=y", "v", "a=1\r\n"},
      {"a=1\r\n", "a", "1\r\nb=2", "a=1\r\n"},
      {"a=1\r\n", "a\nb", "v", "a=1\r\n"},
      {"a=1\r\n", "a", "x\ny", "a=1\r\n"},
      {std::nullopt, "k\r", "v", std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    std::string db = "C:\\Data\\S" + std::to_string(index);
    MakeFolder("C:\\Data");
    if (c.content) WriteFile(db, *c.content);
    Set(db, c.key, c.value);
    EXPECT_EQ(ReadFile(db), c.after);
    EXPECT_TRUE(Swaps().empty());
  }
}

TEST_F(SetTest, ValuesReadBackAsTheyWereSet) {
  MakeFolder("C:\\Data");
  Set(kDb, " Key ", "  spaced value ");
  EXPECT_EQ(Query(kDb, "KEY"), "spaced value");
  Set(kDb, "blank", "   ");
  EXPECT_EQ(ReadFile(kDb), " Key =  spaced value \r\nblank=   \r\n");
  // Query reads the blank value as empty and removes its line, as the next read of the file shows.
  EXPECT_EQ(Query(kDb, "blank"), "");
  EXPECT_EQ(ReadFile(kDb), " Key =  spaced value \r\n");
  Set(kDb, "key", "second");
  // "key" matches the " Key " line with spaces trimmed and case ignored, so only the new line
  // remains.
  EXPECT_EQ(ReadFile(kDb), "key=second\r\n");
}

TEST_F(SetTest, AFolderWhereTheDatabankShouldBeIsLeftAlone) {
  MakeFolder(kDb);
  // Neither call writes into the folder or replaces it with a file.
  Set(kDb, "k", "v");
  RemoveEntry(kDb, "k");
  EXPECT_TRUE(std::filesystem::is_directory(Host(kDb)));
  EXPECT_TRUE(FilesIn(kDb).empty());
  EXPECT_TRUE(Swaps().empty());
}

TEST_F(SetTest, AnUnreadableDatabankGetsNoLine) {
  // The key may stand in a databank that cannot be read: appending could put it twice.
  WriteFile(kDb, "k=1\r\n");
  env_.FailAlways(platform::FileOp::kOpenRead, true);
  env_.FailAlways(platform::FileOp::kHold, true);  // a rewrite reads the databank it holds
  Set(kDb, "k", "2");
  Set(kDb, "new", "3");
  env_.ClearFaults();
  // Both the rewrite of k and the append of new were given up.
  EXPECT_EQ(ReadFile(kDb), "k=1\r\n");
  EXPECT_TRUE(Swaps().empty());
}

using RemoveEntryTest = DatabankTest;

// Every line whose trimmed key matches without regard to case goes, and other lines stay. The
// rewrite closes each line with "\r\n" even when nothing matched. Unlike Set, RemoveEntry accepts
// a key holding a line break, and a missing file stays missing.
TEST_F(RemoveEntryTest, RewritesWithoutTheLinesOfTheKey) {
  struct Case {
    std::optional<std::string> content;
    std::string key;
    std::optional<std::string> after;
  } cases[] = {
      {"k=1\r\nother\r\n K =2\r\nkk=3\r\n", "k", "other\r\nkk=3\r\n"},
      {"a=1\rb", "zz", "a=1\r\nb\r\n"},
      {"a=1\r\n", "a=1", "a=1\r\n"},
      {"", "k", ""},
      {std::nullopt, "k", std::nullopt},
      {"x\n=1\r\n", "x\n", ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    std::string db = "C:\\Data\\R" + std::to_string(index);
    MakeFolder("C:\\Data");
    if (c.content) WriteFile(db, *c.content);
    RemoveEntry(db, c.key);
    EXPECT_EQ(ReadFile(db), c.after);
    EXPECT_TRUE(Swaps().empty());
  }
}

using AllocateSwapTest = DatabankTest;

TEST_F(AllocateSwapTest, NamesTheFirstFreeSwapAndCreatesNothing) {
  WriteFile("C:\\FileLoc", "a=1\r\n");
  EXPECT_EQ(AllocateSwap("C:\\FileLoc"), "C:\\Temp\\DSP.FileLoc.1.TMP");
  EXPECT_TRUE(Swaps().empty());
  WriteFile("C:\\Temp\\DSP.FileLoc.1.TMP", "");
  EXPECT_EQ(AllocateSwap("C:\\FileLoc"), "C:\\Temp\\DSP.FileLoc.2.TMP");
  for (int n = 2; n <= 9; ++n) WriteFile("C:\\Temp\\DSP.FileLoc." + std::to_string(n) + ".TMP", "");
  EXPECT_EQ(AllocateSwap("C:\\FileLoc"), "C:\\Temp\\DSP.FileLoc.A.TMP");
  WriteFile("C:\\Temp\\dsp.fileloc.a.tmp", "");  // names compare without regard to case
  MakeFolder("C:\\Temp\\DSP.FileLoc.B.TMP");      // a folder holds its name too
  EXPECT_EQ(AllocateSwap("C:\\FileLoc"), "C:\\Temp\\DSP.FileLoc.C.TMP");
}

TEST_F(AllocateSwapTest, TheListedNameIsTheStoredOneOrEmpty) {
  WriteFile("C:\\Data\\MixedCase.db", "");
  EXPECT_EQ(AllocateSwap("c:\\data\\MIXEDCASE.DB"), "C:\\Temp\\DSP.MixedCase.db.1.TMP");
  // With no such file the listed name is empty, giving DSP..1.TMP.
  EXPECT_EQ(AllocateSwap("C:\\Data\\Missing"), "C:\\Temp\\DSP..1.TMP");
  // A relative name is listed from the current folder, not from AppFolder.
  WriteFile("C:\\App\\OnlyInApp.db", "");
  EXPECT_EQ(AllocateSwap("OnlyInApp.db"), "C:\\Temp\\DSP..1.TMP");
}

// When TempFolder cannot be listed, AllocateSwap answers empty and a rewrite (Set of a present
// key, RemoveEntry) is given up, while a new key is still appended.
TEST_F(AllocateSwapTest, AnUnlistableTempFolderGivesNoNameAndLeavesTheDatabank) {
  WriteFile(kDb, "k=1\r\n");
  for (std::string temp : {"C:\\NoSuchFolder", "Q:\\Temp"}) {
    SCOPED_TRACE(temp);
    TempFolder = temp;
    EXPECT_EQ(AllocateSwap(kDb), "");
    Set(kDb, "k", "2");
    RemoveEntry(kDb, "k");
    EXPECT_EQ(ReadFile(kDb), "k=1\r\n");
    Set(kDb, "n", "3");  // a new key needs no swap: it is appended
    EXPECT_EQ(ReadFile(kDb), "k=1\r\nn=3\r\n");
    WriteFile(kDb, "k=1\r\n");
  }
  TempFolder = "C:\\Temp";
  env_.FailAlways(platform::FileOp::kList, true);
  EXPECT_EQ(AllocateSwap(kDb), "");
  Set(kDb, "k", "2");
  EXPECT_EQ(ReadFile(kDb), "k=1\r\n");
}

// Replacing works across drives, with the present key moved to the end, and no swap stays in
// D:\Temp.
TEST_F(AllocateSwapTest, ASwapOnAnotherDriveStillReplacesTheDatabank) {
  TempFolder = "D:\\Temp";
  MakeFolder("D:\\Temp");
  WriteFile(kDb, "k=1\r\nx=2\r\n");
  Set(kDb, "k", "3");
  EXPECT_EQ(ReadFile(kDb), "x=2\r\nk=3\r\n");
  EXPECT_TRUE(FilesIn("D:\\Temp").empty());
}

}  // namespace
}  // namespace ravlen::Data::testing
