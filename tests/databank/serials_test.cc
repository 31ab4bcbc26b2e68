// Serial-numbered properties, searches by value, access by line number, free names.
#include <string>

#include "databank/data.h"
#include "databank/serials.h"
#include "databank_fixture.h"

namespace ravlen::Data::testing {
namespace {

// SerialsTest creates C:\Data before each test, so the databank can be written there.
const char kDb[] = "C:\\Data\\Serials.db";

class SerialsTest : public DatabankTest {
 protected:
  SerialsTest() { MakeFolder("C:\\Data"); }
};

TEST_F(SerialsTest, NextSerialFindsTheFirstFreeNumber) {
  struct Case {
    std::optional<std::string> content;
    std::int32_t next;
    std::optional<std::string> after;  // nullopt: unchanged
  } cases[] = {
      {std::nullopt, 1, std::nullopt},
      {"", 1, std::nullopt},
      {"Item 1=A\r\nItem 2=B\r\n", 3, std::nullopt},
      {"Item 1=A\r\nItem 3=C\r\n", 2, std::nullopt},
      {"Item 1=A\r\nItem 2=\r\nItem 3=C\r\n", 2, "Item 1=A\r\nItem 3=C\r\n"},
      {"item 1=A\r\n ITEM 2 = B\r\nItem1=X\r\n", 3, std::nullopt},
  };
  int index = 0;
  // The cases share one databank, and each case rewrites or deletes it before running. index only
  // labels the cases in failure messages.
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    if (c.content) {
      // In case 4, "Item 2=" has an empty value. NextSerial stops at number 2 and the empty entry
      // is removed from the file. In case 5, keys match trimmed and in any case, but "Item1" is a
      // different key from "Item 1".
      WriteFile(kDb, *c.content);
    } else {
      DeleteDatabank(kDb);
    }
    EXPECT_EQ(NextSerial(kDb, "Item "), c.next);
    // Both sides are optionals, so a databank that was missing must still be missing.
    EXPECT_EQ(ReadFile(kDb), c.after ? c.after : c.content);
  }
}

TEST_F(SerialsTest, AppendSerialAndSimpleAddSerialWriteTheirKeys) {
  AppendSerial(kDb, "Item", "A");
  EXPECT_EQ(ReadFile(kDb), "Item1=A\r\n");
  AppendSerial(kDb, "Item ", "B");
  AppendSerial(kDb, "Item ", "C");
  AppendSerial(kDb, "Item ", "");
  EXPECT_EQ(ReadFile(kDb), "Item1=A\r\nItem 1=B\r\nItem 2=C\r\n");

  // The prefix is trimmed to "Item", the old Item1 line is removed, and Item1=new is appended at
  // the end.
  SimpleAddSerial(kDb, "  Item ", "new", 1);
  EXPECT_EQ(ReadFile(kDb), "Item 1=B\r\nItem 2=C\r\nItem1=new\r\n");
  // An empty value is still written here, unlike with AppendSerial.
  SimpleAddSerial(kDb, "Item", "", 7);
  EXPECT_EQ(ReadFile(kDb), "Item 1=B\r\nItem 2=C\r\nItem1=new\r\nItem7=\r\n");
  SimpleAddSerial(kDb, "Item", "x\r\ny", 8);  // refused: the value holds a line break
  SimpleAddSerial(kDb, "a=b", "x", 8);        // refused: the key holds "="
  EXPECT_EQ(ReadFile(kDb), "Item 1=B\r\nItem 2=C\r\nItem1=new\r\nItem7=\r\n");
  // A negative serial is written as it stands, and a missing databank is created.
  SimpleAddSerial("C:\\Data\\Fresh.db", "Item", "v", -3);
  EXPECT_EQ(ReadFile("C:\\Data\\Fresh.db"), "Item-3=v\r\n");
}

// The value is matched trimmed and in any case ("b" finds B, " A " finds A). In case 3, removing A
// puts the last member's value C under Item 1, appended at the end, and removes Item 3.
TEST_F(SerialsTest, RemoveSerialKeepsTheSeriesWithoutAGap) {
  struct Case {
    std::string content, value;
    std::string after;
  } cases[] = {
      {"Item 1=A\r\nItem 2=B\r\nItem 3=C\r\n", "b", "Item 1=A\r\nItem 2=C\r\n"},
      {"Item 1=A\r\nItem 2=B\r\nItem 3=C\r\n", "C", "Item 1=A\r\nItem 2=B\r\n"},
      {"Item 1=A\r\nItem 2=B\r\nItem 3=C\r\n", " A ", "Item 2=B\r\nItem 1=C\r\n"},
      {"Item 1=A\r\n", "anything", ""},
      {"Item 1=A\r\nItem 3=C\r\n", "C", "Item 3=C\r\n"},
      {"x=1\r\n", "A", "x=1\r\n"},
      // No property holds the value: nothing is removed, no line without a key.
      {"Item 1=A\r\nItem 2=B\r\n", "Z", "Item 1=A\r\nItem 2=B\r\n"},
      // The last member's value cannot be written (it holds a line feed): it stays.
      {"Item 1=A\r\nItem 2=B\r\nItem 3=x\ny\r\n", "A", "Item 1=A\r\nItem 2=B\r\nItem 3=x\ny\r\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    WriteFile(kDb, c.content);
    RemoveSerial(kDb, "Item ", c.value);
    EXPECT_EQ(ReadFile(kDb), c.after);
  }
  // None of these rewrites may leave a swap file.
  EXPECT_TRUE(Swaps().empty());
}

TEST_F(SerialsTest, RemoveAllSerialsDropsEveryKeyContainingThePrefix) {
  // Only keys are searched. "other=Item" stays because Item is in its value, and "note" stays
  // because it has no key.
  const std::string content =
      "INTERNAL FLAG = EXISTS!\r\nItem 1=A\r\nOld Item 7=x\r\nnote\r\n=keyless\r\n"
      "ITEMS=y\r\nother=Item\r\n";
  struct Case {
    std::string prefix, after;
  } cases[] = {
      {"Item", "INTERNAL FLAG = EXISTS!\r\nnote\r\n=keyless\r\nother=Item\r\n"},
      {" item 1 ", "INTERNAL FLAG = EXISTS!\r\nOld Item 7=x\r\nnote\r\n=keyless\r\nITEMS=y\r\n"
                   "other=Item\r\n"},
      {"", "note\r\n=keyless\r\n"},
      {"zzz", content},
  };
  for (const Case& c : cases) {
    WriteFile(kDb, content);
    RemoveAllSerials(kDb, c.prefix);
    EXPECT_EQ(ReadFile(kDb), c.after) << "prefix [" << c.prefix << "]";
  }
  // No databank is created for a missing file.
  RemoveAllSerials("C:\\Data\\Missing", "Item");
  EXPECT_FALSE(ReadFile("C:\\Data\\Missing"));
  EXPECT_TRUE(Swaps().empty());
}

TEST_F(SerialsTest, FindsByValue) {
  WriteFile(kDb,
            "Colour=Dark Red\r\nItem 1=B\r\nItem 2=BB\r\nShade = red wine\r\nItem 12= b \r\n"
            "Old Item 7=B\r\nno=\r\n");
  struct Case {
    std::string prefix, value;
    std::string key;
    std::int32_t number;
  } cases[] = {
      {"Item ", "B", "Old Item 7", 0},  // the last match, key holding the prefix anywhere
      {"Item ", "BB", "Item 2", 2},
      {"Item", "b", "Old Item 7", 0},
      {"Shade", "RED WINE", "Shade", 0},
      {"Item ", "C", "", 0},
      {"", "", "no", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindSerial(kDb, c.prefix, c.value), c.key) << c.prefix << "|" << c.value;
    EXPECT_EQ(FindSerialNumber(kDb, c.prefix, c.value), c.number) << c.prefix << "|" << c.value;
  }
  WriteFile("C:\\Data\\Num.db", "Item 12=x\r\nItem 2.5=y\r\nItem 1e12=z\r\n");
  // The number is read from the text after the prefix. "2.5" gives 2, and "1e12" does not fit in
  // 32 bits, so it gives 0.
  EXPECT_EQ(FindSerialNumber("C:\\Data\\Num.db", "Item ", "x"), 12);
  EXPECT_EQ(FindSerialNumber("C:\\Data\\Num.db", "Item ", "y"), 2);
  EXPECT_EQ(FindSerialNumber("C:\\Data\\Num.db", "Item ", "z"), 0);  // out of range

  // Values are searched for the trimmed text in any case, and the last matching line wins. " red "
  // matches both "Dark Red" and "red wine" and returns Shade.
  EXPECT_EQ(FindEntry(kDb, " red "), "Shade");
  EXPECT_EQ(FindEntry(kDb, "dark"), "Colour");
  EXPECT_EQ(FindEntry(kDb, "nothing"), "");
  EXPECT_EQ(FindEntry(kDb, ""), "Old Item 7");  // every value but the empty one holds ""
  EXPECT_EQ(FindEntry("C:\\Data\\Missing", "x"), "");
  EXPECT_EQ(FindSerial("C:\\Data\\Missing", "x", "y"), "");
}

TEST_F(SerialsTest, QueryByLineNumberCountsEveryLine) {
  // Creates the databank with its two marker lines, so the appended lines are numbered from 3.
  EnsureDatabank(kDb);
  std::string markers = *ReadFile(kDb);
  WriteFile(kDb, markers + "  plain text  \r\n\r\n a = b = c \r\nlast");
  struct Case {
    std::int32_t line;
    std::string key, value;
  } cases[] = {
      {1, "INTERNAL FLAG", "EXISTS!"}, {2, "TDS", "14:03:27 07-31-2002"},
      {3, "", "plain text"},           {4, "", ""},
      {5, "a", "b = c"},               {6, "", "last"},
      {7, "", ""},                     {0, "", ""},
      {-1, "", ""},
  };
  for (const Case& c : cases) {
    PropertyPair pair = QueryByLineNumber(kDb, c.line);
    EXPECT_EQ(pair.Key, c.key) << "line " << c.line;
    EXPECT_EQ(pair.Value, c.value) << "line " << c.line;
  }
  PropertyPair missing = QueryByLineNumber("C:\\Data\\Missing", 1);
  EXPECT_EQ(missing.Key + missing.Value, "");
}

// A file "2.txt" does not take the number 2, but a folder named "3" takes 3. A trailing backslash
// is not doubled, and a missing folder gives 1.
TEST_F(SerialsTest, NextFreeNameSkipsTakenNumbers) {
  MakeFolder("C:\\Free");
  EXPECT_EQ(NextFreeName("C:\\Free"), "C:\\Free\\1");
  WriteFile("C:\\Free\\1", "");
  WriteFile("C:\\Free\\2.txt", "");
  EXPECT_EQ(NextFreeName("C:\\Free\\"), "C:\\Free\\2");
  WriteFile("C:\\Free\\2", "");
  MakeFolder("C:\\Free\\3");
  EXPECT_EQ(NextFreeName("C:\\Free"), "C:\\Free\\4");
  EXPECT_EQ(NextFreeName("C:\\NoSuchFolder"), "C:\\NoSuchFolder\\1");
  // Checks that NextFreeName itself created no file or folder.
  EXPECT_TRUE(FilesIn("C:\\Free") == (std::vector<std::string>{"1", "2", "2.txt", "3"}));
}

}  // namespace
}  // namespace ravlen::Data::testing
