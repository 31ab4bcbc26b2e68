// Queue files on disk: names, appending, reading and removing the top entry,
// temporary names, and input that no well-behaved writer produces.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "messaging/file.h"
#include "queue_fixture.h"

namespace ravlen::testing {
namespace {

using File::AppendEntry;
using File::DropTopEntry;
using File::ReadTopEntry;
using File::TakeTopEntry;

// Adds nothing to QueueTest, so every test below starts with C:\App and C:\TEMP present, the clock
// at 07-31-2002 14:05:09, tracing off, and both Data::TempFolder and File::QueueTempFolder at
// C:\TEMP.
class QueueFileTest : public QueueTest {};

TEST_F(QueueFileTest, ResolveQueuePathPutsBareNamesInTheApplicationFolder) {
  // A name is joined to the application folder with one backslash unless it begins with a drive
  // such as C:\. An empty name therefore gives the folder with a trailing backslash. A name with a
  // leading backslash is not taken as rooted, so it gets a doubled backslash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ravlen.interface.POF", "C:\\App\\Ravlen.interface.POF"},
      {"C:\\Q\\in.POF", "C:\\Q\\in.POF"},
      {"", "C:\\App\\"},
      {"\\in.POF", "C:\\App\\\\in.POF"},
      {"sub\\in.POF", "C:\\App\\sub\\in.POF"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(File::ResolveQueuePath(name), path) << name;

  Data::AppFolder.clear();  // before InitPaths: names land under TempFolder
  // With the application folder empty, the same joining uses Data::TempFolder, which the fixture
  // set to C:\TEMP; the leading backslash is still doubled.
  EXPECT_EQ(File::ResolveQueuePath("in.POF"), "C:\\TEMP\\in.POF");
  EXPECT_EQ(File::ResolveQueuePath("\\in.POF"), "C:\\TEMP\\\\in.POF");
}

TEST_F(QueueFileTest, AppendEntryWritesTheHeaderLineAndTheText) {
  AppendEntry("Q.POF", "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X120Y45 A");
  AppendEntry("Q.POF", "");
  AppendEntry("Q.POF", "ends with a line break\r\n");
  // Every entry starts with the header line built from the fixed clock, and each text gets one CR
  // LF after it, whatever it ends with. The empty text becomes a blank line, and the text that
  // already ends in CR LF is followed by a second one.
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"),
            "--- Entry by DAV Default on 07-31-2002 14:05:09\r\n"
            "SET SOURCE = 0.0.0.0\r\n"
            "SENDTO [Win_B] Ravlen: Add, X120Y45 A\r\n"
            "--- Entry by DAV Default on 07-31-2002 14:05:09\r\n"
            "\r\n"
            "--- Entry by DAV Default on 07-31-2002 14:05:09\r\n"
            "ends with a line break\r\n"
            "\r\n");
}

TEST_F(QueueFileTest, AppendEntryNeverRunsOnIntoAnOpenLastLine) {
  // Another program left the last line without its line end.
  WriteFile("C:\\App\\Q.POF", "--- x\r\nSET SOURCE = 10.0.0.2\r\nAdd, X1Y1 A");
  // The open last line has to be closed before the new header goes in. Otherwise the header would
  // run on after "Add, X1Y1 A", would no longer start a line, and the two entries would read back
  // as one.
  AppendEntry("Q.POF", "SET SOURCE = 10.0.0.3\r\nAdd, X2Y2 B");
  // "--- x" counts as a separator because only its first three bytes are checked, and reading
  // closes the open last line with CR LF.
  EXPECT_EQ(ReadTopEntry("Q.POF"), "SET SOURCE = 10.0.0.2\r\nAdd, X1Y1 A\r\n");
  DropTopEntry("Q.POF");
  EXPECT_EQ(ReadTopEntry("Q.POF"), "SET SOURCE = 10.0.0.3\r\nAdd, X2Y2 B\r\n");
}

// What ReadTopEntry gives for a queue file and what DropTopEntry leaves of it.
struct DropCase {
  const char* name;
  std::string content;
  // Text of the first entry as ReadTopEntry returns it: without its separator, and with every line
  // ending in CR LF.
  std::string top;
  // Exact bytes left in the file after DropTopEntry, from the next separator line on.
  std::string after_drop;
};

TEST_F(QueueFileTest, ReadAndDropTheTopEntry) {
  const std::string first = "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X120Y45 A";
  const std::string second = "SET SOURCE = 0.0.0.0\r\nDO Shell: Send ID";
  // Lines before the first separator join the top entry. A text line starting with --- is itself a
  // separator and so splits the entry in two. A lone CR ends a line, and the lines kept after the
  // drop are rewritten with CR LF. A file with no separator is one entry and drops to an empty
  // file.
  const std::vector<DropCase> cases = {
      {"two entries", EntryBytes(first) + EntryBytes(second), first + kCrLf, EntryBytes(second)},
      {"lines before the first separator", "x\r\ny\r\n" + EntryBytes("a") + EntryBytes("b"),
       "x\r\ny\r\na\r\n", EntryBytes("b")},
      {"no separator line", "just\r\ntext", "just\r\ntext\r\n", ""},
      {"empty top entry", kHeader + kCrLf + EntryBytes("b"), "", EntryBytes("b")},
      {"empty text appended", EntryBytes(""), kCrLf, ""},
      {"text that ends with a line break", EntryBytes("t\r\n"), "t\r\n\r\n", ""},
      {"a text line beginning with ---", EntryBytes("a\r\n---b\r\nc"), "a\r\n", "---b\r\nc\r\n"},
      {"lone CRs and a missing last line end", "---\rA\rB\r---\rC", "A\r\nB\r\n", "---\r\nC\r\n"},
      {"NUL bytes", std::string("---\r\n\0\0\r\n---\r\nz\0", 16), std::string("\0\0\r\n", 4),
       std::string("---\r\nz\0\r\n", 9)},
  };
  // All cases reuse one file. The NUL case builds its strings with explicit lengths (5 + 4 + 5 + 2
  // = 16 bytes for the content), since a plain C string would end at the first NUL; its results
  // show NUL passes through as text.
  for (const DropCase& c : cases) {
    WriteFile("C:\\App\\Q.POF", c.content);
    EXPECT_EQ(ReadTopEntry("Q.POF"), c.top) << c.name;
    DropTopEntry("Q.POF");
    // Dropping the only entry leaves the file in place, holding zero bytes.
    EXPECT_TRUE(Exists("C:\\App\\Q.POF")) << c.name;
    EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), c.after_drop) << c.name;
    // DropTopEntry works through a swap file in the queue temp folder (the trace test logs its
    // name); none may be left there after any case.
    EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(QueueFileTest, TakeTopEntryTellsWhatItRemoved) {
  WriteFile("C:\\App\\Q.POF", EntryBytes("one") + EntryBytes("two"));
  // Each take returns the text ReadTopEntry would give and removes that entry, in file order.
  EXPECT_EQ(TakeTopEntry("Q.POF"), std::optional<std::string>("one\r\n"));
  EXPECT_EQ(TakeTopEntry("Q.POF"), std::optional<std::string>("two\r\n"));
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), "");
  // An empty queue file: nothing but the (empty) top entry to remove.
  EXPECT_EQ(TakeTopEntry("Q.POF"), std::optional<std::string>(""));
  // A missing queue gives std::nullopt, unlike the empty string for an empty file, and
  // TakeTopEntry does not create the file.
  EXPECT_EQ(TakeTopEntry("Missing.POF"), std::nullopt);
  EXPECT_FALSE(Exists("C:\\App\\Missing.POF"));
}

TEST_F(QueueFileTest, EmptyAndMissingQueuesReadAsEmpty) {
  EXPECT_EQ(ReadTopEntry("Missing.POF"), "");
  WriteFile("C:\\App\\Empty.POF", "");
  EXPECT_EQ(ReadTopEntry("Empty.POF"), "");
  EXPECT_EQ(ReadTopEntry(""), "");  // the application folder itself
}

TEST_F(QueueFileTest, DropTopEntryReseedsTheGeneratorFromTheClock) {
  WriteFile("C:\\App\\Q.POF", EntryBytes("a"));
  DropTopEntry("Q.POF");
  // A single drop reseeds once, and the seed is the clock's seconds since midnight: 14 h 5 min 9 s
  // gives 50400 + 300 + 9 = 50709.
  EXPECT_EQ(fault_.ReseedCount(), 1);
  EXPECT_DOUBLE_EQ(fault_.LastSeed(), 14 * 3600 + 5 * 60 + 9);
}

TEST_F(QueueFileTest, MakeTempNameTakesTheFirstFreeName) {
  WriteFile("C:\\Nodes\\ravlen.Interface.POF", EntryBytes("a"));
  // MakeTempName scales the random number to 0..4095 and writes it in hex: 2623 / 4095 gives 2623,
  // which is A3F. The name is the temp folder, then DAV., then the queue's file name as spelled on
  // disk (ravlen.Interface rather than the argument's Ravlen.interface), then a counter and .TMP.
  fault_.QueueRandom({2623.0 / 4095.0});
  EXPECT_EQ(File::MakeTempName("C:\\Nodes\\Ravlen.interface.POF"),
            "C:\\TEMP\\DAV.ravlen.Interface.POF.1.A3F.TMP");

  WriteFile("C:\\TEMP\\DAV.ravlen.Interface.POF.1.A3F.TMP", "");
  // With .1.A3F already taken, the counter moves to 2 and a fresh random number is drawn, here
  // 0.0, giving .2.0.
  fault_.QueueRandom({2623.0 / 4095.0, 0.0});
  EXPECT_EQ(File::MakeTempName("C:\\Nodes\\Ravlen.interface.POF"),
            "C:\\TEMP\\DAV.ravlen.Interface.POF.2.0.TMP");

  fault_.QueueRandom({0.99999});  // rounds up to 4095
  EXPECT_EQ(File::MakeTempName("C:\\Nodes\\Ravlen.interface.POF"),
            "C:\\TEMP\\DAV.ravlen.Interface.POF.1.FFF.TMP");
}

TEST_F(QueueFileTest, MakeTempNameCreatesAMissingQueueWithOneEmptyEntry) {
  std::filesystem::create_directories(Host("C:\\Nodes"));
  fault_.QueueRandom({0.0});
  // The missing queue is created holding one entry with empty text: the header and a blank line.
  EXPECT_EQ(File::MakeTempName("C:\\Nodes\\New.POF"), "C:\\TEMP\\DAV.New.POF.1.0.TMP");
  EXPECT_EQ(ReadFile("C:\\Nodes\\New.POF"), EntryBytes(""));
}

TEST_F(QueueFileTest, AMegabyteEntryGoesThroughWhole) {
  std::string big(1 << 20, 'x');
  // Stamps i % 256 at every 997th byte. Since 997 is odd, every byte value, CR and NUL included,
  // turns up among the 1052 stamped positions.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>(i % 256);
  std::string text;  // as read back: CRs end lines, so each turns into CR LF
  for (char c : big) text += c == '\r' ? std::string(kCrLf) : std::string(1, c);
  AppendEntry("Q.POF", big);
  AppendEntry("Q.POF", "after");
  // Reading gives the text line by line with CR LF ends, the last line closed too; the header of
  // "after" ends the entry.
  EXPECT_EQ(ReadTopEntry("Q.POF"), text + kCrLf);
  EXPECT_EQ(TakeTopEntry("Q.POF"), std::optional<std::string>(text + kCrLf));
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), EntryBytes("after"));
}

// Reading and taking the top entry take bounded memory: one longer than 16 MiB (with its
// line ends) reads as empty and is said once; it is still removed, its text handed out
// as empty (said once more), and the queue goes on.
TEST_F(QueueFileTest, ATopEntryPastTheReadingBoundReadsAsEmpty) {
  constexpr std::size_t kBound = 16u << 20;
  const std::string within(kBound - 2, 'x');  // with its CR LF, the bound exactly
  // One byte longer than within, so with its CR LF it is one byte over the bound.
  const std::string past(kBound - 1, 'y');
  WriteFile("C:\\App\\Q.POF", EntryBytes(within) + EntryBytes(past) + EntryBytes("after"));
  // EXPECT_TRUE on == keeps a failure from printing both 16 MiB strings, which EXPECT_EQ would do.
  EXPECT_TRUE(ReadTopEntry("Q.POF") == within + kCrLf);
  EXPECT_TRUE(TakeTopEntry("Q.POF") == within + kCrLf);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadTopEntry("Q.POF"), "");
  EXPECT_EQ(ReadTopEntry("Q.POF"), "");
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Two reads of the oversized entry together write one line to stderr, so the report is given
  // once.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TakeTopEntry("Q.POF"), std::optional<std::string>(""));
  const std::string removed = ::testing::internal::GetCapturedStderr();
  // Taking it reports once more with "removed unread", and still returns an empty text rather than
  // std::nullopt.
  EXPECT_NE(removed.find("removed unread"), std::string::npos) << removed;
  // The entry after the oversized one is now on top.
  EXPECT_EQ(ReadTopEntry("Q.POF"), "after\r\n");
}

TEST_F(QueueFileTest, AFolderWhereTheQueueFileShouldBe) {
  std::filesystem::create_directories(Host("C:\\App\\Q.POF"));
  AppendEntry("Q.POF", "lost");
  // With a directory at the queue's path, the append goes nowhere, reading gives empty and taking
  // gives std::nullopt; the directory survives, with no swap file left behind.
  EXPECT_EQ(ReadTopEntry("Q.POF"), "");
  EXPECT_EQ(TakeTopEntry("Q.POF"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(Host("C:\\App\\Q.POF")));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

TEST_F(QueueFileTest, AMissingTempFolderRemovesNothing) {
  // A temp folder that does not exist leaves TakeTopEntry nowhere to put its swap file.
  File::QueueTempFolder = "C:\\NoSuchFolder";
  WriteFile("C:\\App\\Q.POF", EntryBytes("a") + EntryBytes("b"));
  // The take fails as a whole: std::nullopt, and the queue's bytes are unchanged.
  EXPECT_EQ(TakeTopEntry("Q.POF"), std::nullopt);
  EXPECT_EQ(ReadFile("C:\\App\\Q.POF"), EntryBytes("a") + EntryBytes("b"));
}

// Answers GetVariable from values; a name not listed gives the empty string, the same as a name
// set to empty.
class VariablesEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  std::map<std::string, std::string> values;
  std::string GetVariable(const std::string& name) override {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
  }
};

TEST_F(QueueFileTest, InitQueueTempFolderFollowsZorTempTmpThenTheApplicationFolder) {
  VariablesEnv env(&fault_);
  platform::ScopedEnv scoped(&env);
  struct Case {
    std::string zor, temp, tmp, folder;
  };
  const std::vector<Case> cases = {
      {"D:\\Zor", "D:\\Temp", "D:\\Tmp", "D:\\Zor"},
      {"", "D:\\Temp", "D:\\Tmp", "D:\\Temp"},
      {"", "", "D:\\Tmp", "D:\\Tmp"},
      {"", "", "", "C:\\App"},
  };
  for (const Case& c : cases) {
    // All three names are set every time, so nothing carries over from an earlier case; an empty
    // value is passed over like an unset one.
    env.values = {{"ZOR", c.zor}, {"TEMP", c.temp}, {"TMP", c.tmp}};
    File::InitQueueTempFolder();
    EXPECT_EQ(File::QueueTempFolder, c.folder) << c.zor << "|" << c.temp << "|" << c.tmp;
  }
}

TEST_F(QueueFileTest, TraceLinesGoToDavUseLog) {
  // While QueueTrace is on, each append, each read that returns text, and each drop adds one line
  // to DAV_use.log in the application folder, prefixed with the fixed date, time and "| ".
  File::QueueTrace = true;
  AppendEntry("Q.POF", "hello");
  EXPECT_EQ(ReadTopEntry("Q.POF"), "hello\r\n");
  // The drop draws 0.0 for its swap file's name, which the trace line shows as DAV.Q.POF.1.0.TMP.
  fault_.QueueRandom({0.0, 1.0 / 4095.0});
  DropTopEntry("Q.POF");
  EXPECT_EQ(ReadTopEntry("Q.POF"), "");  // empty: no line
  File::QueueTrace = false;
  AppendEntry("Q.POF", "untraced");

  const std::string stamp = "07-31-2002 14:05:09| ";
  // The read line wraps the text in brackets, its CR LF included, and the drop line names both the
  // queue and the swap file.
  EXPECT_EQ(ReadFile("C:\\App\\DAV_use.log"),
            stamp + "Wrote down (C:\\App\\Q.POF,1): hello\r\n" +
            stamp + "Read (C:\\App\\Q.POF,1): [hello\r\n]\r\n" +
            stamp + "Deleted top entry from C:\\App\\Q.POF,1, swap "
                    "C:\\TEMP\\DAV.Q.POF.1.0.TMP,2\r\n");
}

TEST_F(QueueFileTest, TheEntryThatMakeTempNameWritesIsTraced) {
  std::filesystem::create_directories(Host("C:\\Q"));
  File::QueueTrace = true;
  fault_.QueueRandom({0.0});
  File::MakeTempName("C:\\Q\\New.POF");
  // Creating the missing queue is logged as a Wrote down line with empty text, in the application
  // folder's log although the queue lives in C:\Q.
  EXPECT_EQ(ReadFile("C:\\App\\DAV_use.log"),
            "07-31-2002 14:05:09| Wrote down (C:\\Q\\New.POF,1): \r\n");
}

}  // namespace
}  // namespace ravlen::testing
