// The window-free rules of point editing and remote commands: new point names, the
// nearest entry, the one-line form of announced texts, and the splitting of messages.
#include <gtest/gtest.h>

#include <set>

#include "route/text_list.h"
#include "window/point_editing.h"
#include "window/remote_commands.h"

namespace ravlen {
namespace {

// Counts 1 to 191 give one character, 'A' plus n - 1, so 191 gives byte 0xFF. From 192 on, names
// use A-Z counted like spreadsheet columns, each length starting over at all As: 192 is AA, 218 is
// BA, 868 is AAA, 18444 is AAAA.
TEST(NewPointNameTest, SingleCharactersThenLettersCountedAsColumns) {
  struct Case {
    int n;
    std::string name;
  };
  const Case cases[] = {{1, "A"},      {26, "Z"},     {27, "["},     {33, "a"},
                        {63, "\x7F"},  {191, "\xFF"}, {192, "AA"},   {193, "AB"},
                        {217, "AZ"},   {218, "BA"},   {867, "ZZ"},   {868, "AAA"},
                        {18443, "ZZZ"}, {18444, "AAAA"}, {32767, "AVEX"}};
  for (const Case& c : cases) EXPECT_EQ(NewPointName(c.n), c.name) << "n = " << c.n;
}

TEST(NewPointNameTest, EveryNameIsNewUpToTheLargestCounter) {
  std::set<std::string> names;
  for (int n = 1; n <= kMaxPointCounter; ++n) {
    const std::string name = NewPointName(n);
    ASSERT_TRUE(names.insert(name).second) << "n = " << n << " repeats " << name;
    // No name may hold a blank, CR or LF, since a label is one line with its name after the
    // coordinates.
    ASSERT_EQ(name.find_first_of(" \r\n"), std::string::npos) << "n = " << n;
  }
}

// Ties go to the earliest entry, and an unreadable label (wrong form or out of range) never beats
// a readable one. When no readable point lies under 32000 away, the first readable entry wins even
// if a later one is nearer. A list with nothing readable, or no entries at all, gives 0.
TEST(NearestEntryTest, NearestWinsEarliestOfEqualsAndFarAwayGivesAReadableFirst) {
  struct Case {
    const char* what;
    std::vector<std::string> labels;
    double x, y;
    int expected;
  };
  const Case cases[] = {
      {"nearest", {"X0Y0 A", "X100Y100 B", "X50Y40 C"}, 55, 45, 2},
      {"tie: earliest", {"X0Y0 A", "X10Y0 B", "X0Y10 C"}, 5, 5, 0},
      {"tie after a farther one", {"X90Y90 A", "X10Y0 B", "X0Y10 C"}, 5, 5, 1},
      {"exactly on a point", {"X7Y7 A", "X-3Y4 B"}, -3, 4, 1},
      {"all 32000 or more away", {"X32000Y0 A", "X-32000Y0 B"}, 0, 0, 0},
      {"just under 32000", {"X32000Y0 A", "X-31999Y0 B"}, 0, 0, 1},
      {"unreadable never beats a nearer readable", {"Y0X0 reversed", "X30Y30 B"}, 0, 0, 1},
      {"out of range is unreadable", {"X40000Y0 huge", "X30Y30 B"}, 32767, 0, 1},
      {"unreadable first, readable far away", {"Y0X0 A", "X-32768Y0 B", "X32767Y0 C"}, 0, 0, 1},
      {"only unreadable", {"Y0X0 A", "X0Y99999 B"}, 0, 0, 0},
      {"empty list", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const VectorList points(c.labels);
    EXPECT_EQ(NearestEntry(points, c.x, c.y), c.expected) << c.what;
  }
}

// FirstLine cuts at whichever of CR or LF comes first, so text that starts with a break gives an
// empty line.
TEST(FirstLineTest, CutsAtTheFirstCrOrLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"X1Y1 A", "X1Y1 A"},          {"A\r\nDO X", "A"}, {"A\nDO X", "A"},
      {"A\rDO X", "A"},              {"\r\nA", ""},      {"", ""},
      {"X1Y1 A B\n\r", "X1Y1 A B"}};
  for (const auto& [text, line] : cases) EXPECT_EQ(FirstLine(text), line) << text;
}

// The message splits at its first comma: the word before it and the argument after it. Both are
// trimmed of spaces only, so tabs, CR and LF stay, and both are upper-cased, with the byte \xE9
// left as it is. Later commas stay in the argument, and without a comma the argument is empty.
TEST(SplitCommandTest, WordAndArgumentAreTrimmedOfSpacesAndUpperCased) {
  struct Case {
    std::string message;
    std::string word;
    std::string argument;
  };
  const Case cases[] = {
      {"add, x5y7 home", "ADD", "X5Y7 HOME"},
      {"  Remove ,  home  ", "REMOVE", "HOME"},
      {"ADD", "ADD", ""},
      {"select,", "SELECT", ""},
      {"Ravlen: Add, X1Y2 A", "RAVLEN: ADD", "X1Y2 A"},
      {"?", "?", ""},
      {"?\r\n", "?\r\n", ""},
      {"Add, X1Y1 a\r\n", "ADD", "X1Y1 A\r\n"},
      {"load, c:\\maps\\city.bmp", "LOAD", "C:\\MAPS\\CITY.BMP"},
      {"add, x1y1 a, b", "ADD", "X1Y1 A, B"},
      {"\tadd\t, x", "\tADD\t", "X"},
      {"add, x1y1 \xE9", "ADD", "X1Y1 \xE9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const RemoteCommand command = SplitCommand(c.message);
    EXPECT_EQ(command.word, c.word) << c.message;
    EXPECT_EQ(command.argument, c.argument) << c.message;
  }
}

// The name is the part of a label after its first blank, trimmed and upper-cased, and the first
// match wins. A label with no blank matches its whole text, and "X4Y4 " has an empty name matched
// by "".
TEST(FindByNameTest, FirstEntryWhoseTrimmedUpperCasedNameMatches) {
  const VectorList points({"X1Y1 Home", "X2Y2 home", "X1Y2", "X3Y3  spaced  ", "X4Y4 ", "X5Y5"});
  struct Case {
    std::string argument;
    int expected;
  };
  const Case cases[] = {{"HOME", 0},  {"X1Y2", 2}, {"SPACED", 3},
                        {"", 4},      {"X5Y5", 5}, {"MISSING", -1}};
  for (const Case& c : cases) EXPECT_EQ(FindByName(points, c.argument), c.expected) << c.argument;
}

TEST(SameMapNameTest, IgnoresLetterCaseAndEndSpacesOnly) {
  EXPECT_TRUE(SameMapName("C:\\Ravlen\\Sample.BMP", "C:\\RAVLEN\\SAMPLE.BMP"));
  EXPECT_TRUE(SameMapName(" c:\\a.bmp", "C:\\A.BMP "));
  EXPECT_FALSE(SameMapName("C:\\a.bmp", "C:\\b.bmp"));
  // Only spaces are trimmed, so a trailing CRLF makes the names differ.
  EXPECT_FALSE(SameMapName("C:\\a.bmp", "C:\\a.bmp\r\n"));
}

// HelpText is the reply to "?": its first line is the one sent back to the asker in the
// search-mode test.
TEST(HelpTextTest, FiveLinesEachEndingWithCrLf) {
  EXPECT_EQ(HelpText(),
            "User: ZOR Ravlen GUI program v210\r\n"
            "Ravlen: Add, X###Y### aPointName\r\n"
            "Ravlen: Remove, aPointName\r\n"
            "Ravlen: Select, aPointName\r\n"
            "Ravlen: Load, aBMPfilename\r\n");
}

}  // namespace
}  // namespace ravlen
