// The trace lines of the databank operations, with their handle numbers, and the
// log writers.
#include <string>
#include <vector>

#include "databank/data.h"
#include "databank/serials.h"
#include "databank/trace.h"
#include "databank_fixture.h"
#include "platform/handles.h"

namespace ravlen::Data::testing {
namespace {

using Lines = std::vector<std::string>;

const char kDb[] = "C:\\Data\\Trace.db";

// Trace is on for every test. Traced deletes the databank when given nullopt and clears the log,
// so only the operation's own lines are returned.
class TraceTest : public DatabankTest {
 protected:
  TraceTest() {
    MakeFolder("C:\\Data");
    DatabankTrace = true;
  }
  // Writes the databank (untraced), clears the log, runs `op`, returns its lines.
  template <typename Op>
  Lines Traced(const std::optional<std::string>& content, Op op) {
    if (content) {
      WriteFile(kDb, *content);
    } else {
      // Goes through the host path, so the operation finds no databank at all.
      std::filesystem::remove(Host(kDb));
    }
    ClearTrace();
    op();
    return TraceLines();
  }
};

const std::string kSwapLine =
    "Database C:\\Data\\Trace.db ==>> allocated swap C:\\Temp\\DSP.Trace.db.1.TMP";

// The swap takes serial 1 and the databank serial 2. The last line is Append for an absent key and
// Replace for a present one, even with an empty value. It is "Blank entry" for an empty value of
// an absent key. A missing databank gives an empty serial and a swap named "DSP..1.TMP".
TEST_F(TraceTest, SetWritesOneOfItsThreeEndings) {
  struct Case {
    std::optional<std::string> content;
    std::string key, value;
    Lines lines;
  } cases[] = {
      {"a=1\r\n", "k", "v",
       {kSwapLine, "Database C:\\Data\\Trace.db serial 2 Set [k], [v]", "Swap serial 1 Set",
        " Append serial 1 Set"}},
      {std::nullopt, "k", "v",
       {"Database C:\\Data\\Trace.db ==>> allocated swap C:\\Temp\\DSP..1.TMP",
        "Database C:\\Data\\Trace.db serial  Set [k], [v]", "Swap serial  Set",
        " Append serial 1 Set"}},
      {"k=1\r\n", " k ", "v",
       {kSwapLine, "Database C:\\Data\\Trace.db serial 2 Set [ k ], [v]", "Swap serial 1 Set",
        " Replace serial 1 Set"}},
      {"k=1\r\n", "K", "",
       {kSwapLine, "Database C:\\Data\\Trace.db serial 2 Set [K], []", "Swap serial 1 Set",
        " Replace serial 1 Set"}},
      {"a=1\r\n", "k", "",
       {kSwapLine, "Database C:\\Data\\Trace.db serial 2 Set [k], []", "Swap serial 1 Set",
        " Blank entry ==>> Property removed from databank"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    EXPECT_EQ(Traced(c.content, [&] { Set(kDb, c.key, c.value); }), c.lines);
  }
}

// A missing or empty databank traces nothing. An empty value is first removed, traced as
// RemoveEntry, before the Query line reports []. The trace also goes to C:\App\Database_IO.log,
// with the fixed time in front of each line.
TEST_F(TraceTest, QueryTracesAfterItsRemoval) {
  EXPECT_EQ(Traced(std::nullopt, [] { Query(kDb, "k"); }), Lines{});
  EXPECT_EQ(Traced("", [] { Query(kDb, "k"); }), Lines{});
  EXPECT_EQ(Traced("k=v\r\n", [] { Query(kDb, "K"); }),
            Lines{"Database C:\\Data\\Trace.db serial 1 Query [K] ==>> [v]"});
  EXPECT_EQ(Traced("k= \r\nk=2\r\n", [] { Query(kDb, "k"); }),
            (Lines{kSwapLine, "Database C:\\Data\\Trace.db serial 2 RemoveEntry [k]",
                   "Swap serial 1 RemoveEntry",
                   "Database C:\\Data\\Trace.db serial 1 Query [k] ==>> []"}));
  WriteFile("C:\\FileLoc", "STATUS=C:\\TEMP\\STATUS\r\n");
  ClearTrace();
  Query("C:\\FileLoc", "STATUS");
  EXPECT_EQ(*ReadFile("C:\\App\\Database_IO.log"),
            "07-31-2002 14:03:27| Database C:\\FileLoc serial 1 Query [STATUS] ==>> "
            "[C:\\TEMP\\STATUS]\r\n");
}

// Handle 1 stays held for the whole test, so Query gets serial 2, and a rewrite gets 2 for its
// swap and 3 for the databank.
TEST_F(TraceTest, HandlesAreTheLowestFreeNumbers) {
  platform::HandleLease held;  // another file holds 1
  ASSERT_EQ(held.number(), 1);
  EXPECT_EQ(Traced("k=v\r\n", [] { Query(kDb, "k"); }),
            Lines{"Database C:\\Data\\Trace.db serial 2 Query [k] ==>> [v]"});
  EXPECT_EQ(Traced("k=1\r\n", [] { RemoveEntry(kDb, "k"); }),
            (Lines{kSwapLine, "Database C:\\Data\\Trace.db serial 3 RemoveEntry [k]",
                   "Swap serial 2 RemoveEntry"}));
}

TEST_F(TraceTest, SerialOperationsTraceInNestingOrder) {
  // Nested calls trace in the order they run. AppendSerial writes its own header, then the Queries
  // of NextSerial, then its Set. SimpleAddSerial removes "Item3" (trimmed prefix plus number)
  // before its own line. RemoveSerial scans the series, finds the value, reads the last member,
  // sets it and removes it.
  EXPECT_EQ(Traced("Item 1=A\r\n", [] { AppendSerial(kDb, "Item ", "B"); }),
            (Lines{"Database C:\\Data\\Trace.db Append serial [Item ] [B]",
                   "Database C:\\Data\\Trace.db serial 1 Query [Item 1] ==>> [A]",
                   "Database C:\\Data\\Trace.db serial 1 Query [Item 2] ==>> []", kSwapLine,
                   "Database C:\\Data\\Trace.db serial 2 Set [Item 2], [B]", "Swap serial 1 Set",
                   " Append serial 1 Set"}));
  EXPECT_EQ(Traced("x=1\r\n", [] { SimpleAddSerial(kDb, " Item ", "v", 3); }),
            (Lines{kSwapLine, "Database C:\\Data\\Trace.db serial 2 RemoveEntry [Item3]",
                   "Swap serial 1 RemoveEntry",
                   "Database C:\\Data\\Trace.db serial 1 SimpleAddSerial [ Item ], [v]"}));
  EXPECT_EQ(Traced("Item 1=A\r\nItem 2=B\r\n", [] { RemoveSerial(kDb, "Item ", "A"); }),
            (Lines{"Database C:\\Data\\Trace.db serial 1 Query [Item 1] ==>> [A]",
                   "Database C:\\Data\\Trace.db serial 1 Query [Item 2] ==>> [B]",
                   "Database C:\\Data\\Trace.db serial 1 Query [Item 3] ==>> []",
                   "Database C:\\Data\\Trace.db serial 1 FindSerial ==>> [Item 1]",
                   "Database C:\\Data\\Trace.db serial 1 Query [Item 2] ==>> [B]", kSwapLine,
                   "Database C:\\Data\\Trace.db serial 2 Set [Item 1], [B]", "Swap serial 1 Set",
                   " Replace serial 1 Set", kSwapLine,
                   "Database C:\\Data\\Trace.db serial 2 RemoveEntry [Item 2]",
                   "Swap serial 1 RemoveEntry"}));
  EXPECT_EQ(Traced("Item 1=A\r\n", [] { RemoveAllSerials(kDb, "item"); }),
            (Lines{kSwapLine, "Database C:\\Data\\Trace.db serial 2 RemoveAllSerials [item]",
                   "Swap serial 1 RemoveAllSerials"}));
  // A missing databank still gets a swap, with an empty serial and an empty name part.
  EXPECT_EQ(Traced(std::nullopt, [] { RemoveAllSerials(kDb, "item"); }),
            (Lines{"Database C:\\Data\\Trace.db ==>> allocated swap C:\\Temp\\DSP..1.TMP",
                   "Database C:\\Data\\Trace.db serial  RemoveAllSerials [item]",
                   "Swap serial  RemoveAllSerials"}));
}

// Searches trace one line even for a missing databank, with an empty serial. QueryByLineNumber
// reports "key=value" trimmed, and "=" past the end. NextSerial and EnsureDatabank on a missing
// databank trace nothing.
TEST_F(TraceTest, SearchesTraceAlwaysWithAnEmptyHandleForAMissingDatabank) {
  EXPECT_EQ(Traced("a=Dark Red\r\n", [] { FindEntry(kDb, " red"); }),
            Lines{"Database C:\\Data\\Trace.db serial 1 FindEntry [ red] ==>> [a]"});
  EXPECT_EQ(Traced(std::nullopt, [] { FindEntry(kDb, "x"); }),
            Lines{"Database C:\\Data\\Trace.db serial  FindEntry [x] ==>> []"});
  EXPECT_EQ(Traced("Item 1=B\r\n", [] { FindSerial(kDb, "Item", "b"); }),
            Lines{"Database C:\\Data\\Trace.db serial 1 FindSerial ==>> [Item 1]"});
  EXPECT_EQ(Traced("a = b \r\n", [] { QueryByLineNumber(kDb, 1); }),
            Lines{"Database C:\\Data\\Trace.db serial 1 QueryByLineNumber [1] ==>> [a=b]"});
  EXPECT_EQ(Traced("a=b\r\n", [] { QueryByLineNumber(kDb, 2); }),
            Lines{"Database C:\\Data\\Trace.db serial 1 QueryByLineNumber [2] ==>> [=]"});
  EXPECT_EQ(Traced(std::nullopt, [] { NextSerial(kDb, "x"); }), Lines{});
  EXPECT_EQ(Traced(std::nullopt, [] { EnsureDatabank(kDb); }), Lines{});
}

TEST_F(TraceTest, TracingChangesNoDatabank) {
  // Runs the same calls with trace off and on. The results and the databank bytes must match, so
  // tracing affects output only.
  auto run = [](const std::string& db) {
    Set(db, "k", "1");
    Set(db, "k", "2");
    AppendSerial(db, "Item ", "A");
    AppendSerial(db, "Item ", "B");
    SimpleAddSerial(db, "S", "x", 1);
    RemoveSerial(db, "Item ", "A");
    Query(db, "k");
    RemoveEntry(db, "nothing");
    return Query(db, "Item 1") + "|" + FindEntry(db, "x");
  };
  DatabankTrace = false;
  std::string quiet = run("C:\\Data\\Quiet.db");
  DatabankTrace = true;
  std::string traced = run("C:\\Data\\Traced.db");
  EXPECT_EQ(quiet, traced);
  EXPECT_EQ(ReadFile("C:\\Data\\Quiet.db"), ReadFile("C:\\Data\\Traced.db"));
  EXPECT_FALSE(TraceLines().empty());
}

TEST_F(TraceTest, LogWritersResolveTheirNames) {
  struct Case {
    std::string app, name, expected;
  } cases[] = {
      {"C:\\App", "Ravlen.interface.POF", "C:\\App\\Ravlen.interface.POF"},
      {"C:\\App", "C:\\Q\\in.POF", "C:\\Q\\in.POF"},
      {"C:\\App", "", "C:\\App\\"},
      {"C:\\App", "\\x", "C:\\App\\\\x"},
      {"", "x", "C:\\Temp\\x"},
      {"\\App", "x", "C:\\Temp\\App\\x"},
  };
  for (const Case& c : cases) {
    AppFolder = c.app;
    EXPECT_EQ(ResolveFilePath(c.name), c.expected) << c.app << " + " << c.name;
  }
  AppFolder = "C:\\App";
  // ".log" is added only when it is missing. Each call writes one timestamped entry ending in CR
  // LF, and line breaks inside the text are kept.
  WriteUseLog("DAV_use", "one");
  WriteUseLog("DAV_use.log", "two\r\nthree");
  EXPECT_EQ(ReadFile("C:\\App\\DAV_use.log"),
            "07-31-2002 14:03:27| one\r\n07-31-2002 14:03:27| two\r\nthree\r\n");
  WriteFile("C:\\App\\open.txt", "no line end");
  // An open last line is closed with CR LF first. An empty text still adds a line end.
  AppendLine("open.txt", "next");
  AppendLine("C:\\App\\open.txt", "");
  EXPECT_EQ(ReadFile("C:\\App\\open.txt"), "no line end\r\nnext\r\n\r\n");
  AppendLine("C:\\NoSuchFolder\\x.txt", "lost");  // cannot be written: lost, no crash
  EXPECT_FALSE(ReadFile("C:\\NoSuchFolder\\x.txt"));
}

}  // namespace
}  // namespace ravlen::Data::testing
