/*
 * Unit tests of the text rules beneath the databank operations: splitting text into lines,
 * normalising and comparing keys, deciding which properties can be written and read back, and the
 * hex and rounding helpers. Each test runs a table of inputs through one helper and compares the
 * result.
 */
#include "databank/text_rules.h"
#include "databank/text_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ravlen::Data::internal {
namespace {

// LineCursor yields views into `text`, so each one is copied into a string before `text` can go
// away.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  LineCursor cursor(text);
  std::string_view line;
  while (cursor.Next(&line)) lines.emplace_back(line);
  return lines;
}

// Only CR and CR LF end a line. A lone LF stays inside its line, a final line end adds no empty
// line, "\r\r" gives one empty line, and a NUL byte is kept.
TEST(LineCursorTest, SplitsAtCrAndCrLfOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a"}},
      {"a\n", {"a\n"}},
      {"a\nb\r\nc", {"a\nb", "c"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\r\n\nb", {"a", "\nb"}},
      {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << "text: " << c.text;
}

TEST(KeyRulesTest, KeysCompareTrimmedOfBlanksAndUpperCased) {
  EXPECT_EQ(KeyForm("  Colour "), "COLOUR");
  EXPECT_EQ(KeyForm("\tx "), "\tX");  // only blanks are trimmed
  EXPECT_EQ(TrimBlanks("   "), "");
  std::string_view key, value;
  ASSERT_TRUE(SplitProperty("a=1=2", &key, &value));
  EXPECT_EQ(key, "a");
  EXPECT_EQ(value, "1=2");
  EXPECT_FALSE(SplitProperty("no property", &key, &value));
}

// Checks PropertyOfKey, the one-pass match, against SplitProperty followed by SameKey, for every
// line with every key, and checks that its value view is the same.
TEST(KeyRulesTest, PropertyOfKeyAgreesWithSplittingAndComparing) {
  const std::vector<std::string> lines = {
      "Colour = red", " colour=red", "COLOUR  =  x = y", "colour", "colou=r", "colourx=1",
      "=v", "   =v", "   ", "", "a=b=c", "A = B", "\tcolour=1", "col our=1", "colour\n=1",
      "colour ", " colour", "a", "=", " a=", "colourX =", "colou = r"};
  const std::vector<std::string> keys = {"colour", " COLOUR ", "", "  ",     "a",
                                         "col our", "colour\n", "\tcolour", "COLOURX"};
  for (const std::string& line : lines) {
    for (const std::string& key : keys) {
      std::string form = KeyForm(key);
      std::string_view k, v, fast;
      bool expected = SplitProperty(line, &k, &v) && SameKey(k, form);
      EXPECT_EQ(PropertyOfKey(line, form, &fast), expected) << line << " | " << key;
      if (expected) {
        EXPECT_EQ(fast, v) << line << " | " << key;
      }
    }
  }
}

// The empty text is found in any non-empty text but not in the empty text.
TEST(KeyRulesTest, ContainsFollowsTheEmptyTextRule) {
  EXPECT_TRUE(Contains("OLD ITEM 7", "ITEM"));
  EXPECT_TRUE(Contains("X", ""));
  EXPECT_FALSE(Contains("", ""));
  EXPECT_FALSE(Contains("ITE", "ITEM"));
}

// A key holding "=", CR or LF, or a value holding CR or LF, is refused. An empty key is allowed.
TEST(KeyRulesTest, WritablePropertyRefusesWhatWouldNotReadBack) {
  struct Case {
    std::string key, value;
    bool writable;
  } cases[] = {
      {"Name", "x=y", true},  {" Name ", " v ", true}, {"", "v", true},
      {"a=b", "v", false},    {"a\rb", "v", false},    {"a\nb", "v", false},
      {"k", "line\r\n", false}, {"k", "a\nb", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WritableProperty(c.key, c.value), c.writable) << c.key << " = " << c.value;
}

// True for any non-empty text that does not end in CR, so a trailing lone LF still counts as an
// open line.
TEST(KeyRulesTest, NeedsLineEndWhenTheLastLineIsOpen) {
  struct Case {
    std::string text;
    bool needs;
  } cases[] = {{"", false}, {"a\r\n", false}, {"a\r", false}, {"a", true}, {"a\n", true},
               {"\n", true}, {"a\r\n\n", true}};
  for (const Case& c : cases) EXPECT_EQ(NeedsLineEnd(c.text), c.needs) << c.text;
}

TEST(HexTest, UpperCaseWithoutLeadingZeros) {
  EXPECT_EQ(HexText(1), "1");
  EXPECT_EQ(HexText(10), "A");
  EXPECT_EQ(HexText(15), "F");
  EXPECT_EQ(HexText(16), "10");
  EXPECT_EQ(HexText(0xBEEF), "BEEF");
}

// 2147483647.6 rounds above INT32_MAX and fails, as does infinity. n is only compared when the
// call succeeds.
TEST(RoundToInt32Test, RoundsHalvesToEvenWithinInt32) {
  struct Case {
    double x;
    bool ok;
    std::int32_t n;
  } cases[] = {{2.5, true, 2},   {3.5, true, 4},           {-2.5, true, -2},
               {0.49, true, 0},  {2147483647.4, true, 2147483647},
               {2147483647.6, false, 0}, {-2147483648.0, true, INT32_MIN},
               {INFINITY, false, 0}};
  for (const Case& c : cases) {
    std::int32_t n = 0;
    EXPECT_EQ(RoundToInt32(c.x, &n), c.ok) << c.x;
    if (c.ok) {
      EXPECT_EQ(n, c.n) << c.x;
    }
  }
}

}  // namespace
}  // namespace ravlen::Data::internal
