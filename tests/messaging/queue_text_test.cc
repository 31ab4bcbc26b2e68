// The text rules of queue files and message texts, without any file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "databank/text_forms.h"
#include "messaging/file.h"
#include "messaging/queue_text.h"

namespace ravlen::File {
namespace {

// One SplitTopEntry case. top is the first entry's text without its separator, each line closed
// with CR LF; rest is what stays, from the next separator line on.
struct TopCase {
  const char* name;
  std::string content;
  std::string top;
  std::string rest;
};

TEST(SplitTopEntryTest, CutsTheContentAtTheTopEntry) {
  const std::string two_entries =
      "--- Entry by DAV Default on 07-31-2002 14:05:09\r\n"
      "SET SOURCE = 0.0.0.0\r\n"
      "SENDTO [Win_B] Ravlen: Add, X120Y45 A\r\n"
      "--- Entry by DAV Default on 07-31-2002 14:05:12\r\n"
      "SET SOURCE = 0.0.0.0\r\n"
      "DO Shell: Send ID\r\n";
  // Only CR and CR LF end a line; a lone LF stays inside it. A line is a separator when its first
  // three bytes are ---, whatever follows. Each line of the rest is written with CR LF, so
  // "\r\r\n" in the rest becomes two empty lines.
  const std::vector<TopCase> cases = {
      {"two entries", two_entries,
       "SET SOURCE = 0.0.0.0\r\nSENDTO [Win_B] Ravlen: Add, X120Y45 A\r\n",
       "--- Entry by DAV Default on 07-31-2002 14:05:12\r\nSET SOURCE = 0.0.0.0\r\n"
       "DO Shell: Send ID\r\n"},
      {"empty", "", "", ""},
      {"lines before the first separator", "a\r\nb\r\n---\r\nc\r\n---\r\nd\r\n",
       "a\r\nb\r\nc\r\n", "---\r\nd\r\n"},
      {"no separator at all", "a\r\nb", "a\r\nb\r\n", ""},
      {"two separators in a row", "---\r\n---x\r\nq\r\n", "", "---x\r\nq\r\n"},
      {"one separator only", "---\r\n", "", ""},
      {"empty text line", "---\r\n\r\n---\r\n\r\n", "\r\n", "---\r\n\r\n"},
      {"lone CR ends a line", "---\ra\rb\r---\rc", "a\r\nb\r\n", "---\r\nc\r\n"},
      {"lone LF belongs to the line", "---\r\na\nb\r\n---\nx\r\n", "a\nb\r\n", "---\nx\r\n"},
      {"separator needs three dashes", "---\r\n--x\r\n-- -\r\n", "--x\r\n-- -\r\n", ""},
      {"NUL bytes are text", std::string("---\r\na\0b\r\n---\0\r\n", 16),
       std::string("a\0b\r\n", 5), std::string("---\0\r\n", 6)},
      {"rest without final line end", "---\r\na\r\n---\r\nb", "a\r\n", "---\r\nb\r\n"},
      {"rest with CR CR LF", "---\r\n---\r\n\r\r\n", "", "---\r\n\r\n\r\n"},
  };
  for (const TopCase& c : cases) {
    TopSplit split = SplitTopEntry(c.content);
    EXPECT_EQ(split.top_text, c.top) << c.name;
    EXPECT_EQ(split.rest, c.rest) << c.name;
  }
}

// The rest is copied as it stands only when that equals writing each of its lines with
// CR LF; a lone CR anywhere in it (the scan goes sixteen bytes at a time) or a last line
// without a line end makes it be written line by line.
TEST(SplitTopEntryTest, ClosesEveryLineOfTheRestWhereverALoneCrStands) {
  // Twelve lines closed with CR LF, 98 bytes, so an insert can fall at every offset across several
  // sixteen-byte blocks.
  std::string closed;
  for (int i = 0; i < 12; ++i) closed += "line " + std::to_string(i) + "\r\n";
  const std::string head = "---\r\ntop\r\n";
  for (std::size_t at = 0; at <= closed.size(); ++at) {
    for (const char* insert : {"\r", "\rx", "\n"}) {
      std::string rest = "---\r\n" + closed;
      // 5 + at puts the insert after the rest's own separator line, anywhere from its first text
      // byte to its very end.
      rest.insert(5 + at, insert);
      std::string expected;  // each line as ForEachLine cuts it, followed by CR LF
      std::size_t pos = 0;
      // Cuts lines without the code under test: a CR ends a line and swallows a directly following
      // LF, and text after the last CR becomes a last line only when non-empty.
      while (pos < rest.size()) {
        std::size_t cr = rest.find('\r', pos);
        if (cr == std::string::npos) {
          expected += rest.substr(pos) + "\r\n";
          break;
        }
        expected += rest.substr(pos, cr - pos) + "\r\n";
        pos = cr + 1 + (cr + 1 < rest.size() && rest[cr + 1] == '\n' ? 1 : 0);
      }
      EXPECT_EQ(SplitTopEntry(head + rest).rest, expected) << "at " << at << " " << insert;
    }
  }
  // With no lone CR but an open last line "end", the rest is still rewritten so that line gets its
  // CR LF.
  EXPECT_EQ(SplitTopEntry(head + "---\r\n" + closed + "end").rest,
            "---\r\n" + closed + "end\r\n");
}

TEST(QueueTextTest, HeaderLineHasFixedDateAndTimeForms) {
  platform::LocalTime t;
  t.year = 2002;
  t.month = 7;
  t.day = 3;
  t.hour = 4;
  t.minute = 5;
  t.second = 9;
  // Month, day, hour, minute and second are padded to two digits: 07, 03, 04, 05, 09.
  EXPECT_EQ(HeaderLine(t), "--- Entry by DAV Default on 07-03-2002 04:05:09");
  t.year = 987;
  t.month = 12;
  t.day = 31;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  // The year is padded to four digits, so 987 reads 0987.
  EXPECT_EQ(Data::DateText(t), "12-31-0987");
  EXPECT_EQ(Data::TimeText(t), "23:59:59");
}

TEST(QueueTextTest, HexTextIsUpperCaseWithoutLeadingZeros) {
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {0, "0"}, {1, "1"}, {9, "9"}, {10, "A"}, {15, "F"}, {16, "10"}, {2623, "A3F"}, {4095, "FFF"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(Data::HexText(value), text) << value;
}

TEST(QueueTextTest, WithClosedLastLineEndsTheLastLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"a", "a\r\n"}, {"a\r\n", "a\r\n"}, {"a\r", "a\r"}, {"a\n", "a\n\r\n"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(WithClosedLastLine(in), out) << in;
}

TEST(SourceLineTest, WrapSourcePutsTheSourceLineInFront) {
  struct Case {
    std::string source, text, wrapped;
  };
  // A source that is empty or only blanks becomes 0.0.0.0. Any other source is kept exactly,
  // leading blank and tab included. The text follows the CR LF unchanged, even when empty.
  const std::vector<Case> cases = {
      {"10.0.0.2", "DO x", "SET SOURCE = 10.0.0.2\r\nDO x"},
      {"", "DO x", "SET SOURCE = 0.0.0.0\r\nDO x"},
      {"   ", "DO x", "SET SOURCE = 0.0.0.0\r\nDO x"},
      {" Win_A", "", "SET SOURCE =  Win_A\r\n"},
      {"a\tb", "x\r\ny", "SET SOURCE = a\tb\r\nx\r\ny"},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapSource(c.source, c.text), c.wrapped) << c.source;
}

TEST(SourceLineTest, SplitSourceTakesTheSourceLineOff) {
  struct Case {
    const char* name;
    std::string text, source, body;
  };
  const std::vector<Case> cases = {
      {"lower case source line", "set source = 10.0.0.2\r\nAdd, X1Y2 A\r\n", "10.0.0.2",
       "Add, X1Y2 A"},
      {"empty line after the source line", "SET SOURCE = 10.0.0.2\r\n\r\nAdd, X1Y2 A\r\n",
       "10.0.0.2", "Add, X1Y2 A"},
      {"no source line", "Add, X1Y2 A\r\nmore\r\n", "0.0.0.0", "Add, X1Y2 A\r\nmore\r\n"},
      {"empty text", "", "0.0.0.0", ""},
      {"shorter than the source word", "SET SOUR", "0.0.0.0", "SET SOUR"},
      {"ping", "SET SOURCE = 10.0.0.2\r\n!\r\n", "10.0.0.2", "!"},
      {"no address", "SET SOURCE =\r\n!\r\n", "", "!"},
      {"address keeps inner blanks", "SET SOURCE =  a b  \r\nx", "a b", "x"},
      {"value holds =", "SET SOURCE = a=b\r\nx", "a=b", "x"},
      {"no = at all", "SET SOURCE 10.0.0.2\r\nx\r\n", "SET SOURCE 10.0.0.2", "x"},
      {"= only after the first line", "SET SOURCE\r\nA=B\r\n", "SET SOURCE", "A=B"},
      {"no CR LF", "SET SOURCE = 10.0.0.2", "10.0.0.2", ""},
      {"no CR LF and no =", "SET SOURCEx", "SET SOURCEx", ""},
      {"lone LF is no line end", "SET SOURCE = a\nb\r\nc", "a\nb", "c"},
      {"body blanks then line breaks", "SET SOURCE = a\r\n  \r\nx\r\n  ", "a", "x"},
      {"only one line break removed at each end", "SET SOURCE = a\r\n\r\n\r\nx\r\n\r\n", "a",
       "\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    // The body loses blanks at each end first and then at most one CR LF at each end, the opposite
    // order to StripLineBreaks.
    SourcedText split = SplitSource(c.text);
    EXPECT_EQ(split.Source, c.source) << c.name;
    EXPECT_EQ(split.Body, c.body) << c.name;
  }
}

TEST(SourceLineTest, SplitSourceUndoesWrapSource) {
  // This holds only for sources that are not blank and bodies with no line break or blank at
  // either end, since those would be changed on the way.
  for (const std::string source : {"10.0.0.2", "Win_B", "0.0.0.0"}) {
    for (const std::string body : {"DO Shell: Send ID", "Add, X1Y2 A", "!", "a\r\nb"}) {
      SourcedText split = SplitSource(WrapSource(source, body));
      EXPECT_EQ(split.Source, source) << source << " / " << body;
      EXPECT_EQ(split.Body, body) << source << " / " << body;
    }
  }
}

TEST(SourceLineTest, StripLineBreaksRemovesLineBreaksBeforeBlanks) {
  // One CR LF at each end goes first, then blanks. So blanks outside a line break keep it ("
  // \r\nabc\r\n  " keeps both CR LF), while "\r\n  abc  \r\n" ends as "abc". A lone LF is no line
  // break.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\r\nabc\r\n", "abc"},
      {"  \r\nabc\r\n  ", "\r\nabc\r\n"},
      {"\r\n  abc  \r\n", "abc"},
      {"\r\n\r\nabc", "\r\nabc"},
      {"", ""},
      {"\r\n", ""},
      {"\n", "\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripLineBreaks(in), out) << in;
}

}  // namespace
}  // namespace ravlen::File
