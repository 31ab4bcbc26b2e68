#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "route/labels.h"

namespace ravlen::Declarations {
namespace {

struct LabelCase {
  std::string label;
  std::optional<PointXY> expected;  // nullopt: unreadable
};

std::string Show(const std::optional<PointXY>& p) {
  return p ? "(" + std::to_string(p->X) + ", " + std::to_string(p->Y) + ")" : "unreadable";
}

TEST(ParseLabelTest, ReadsCoordinatesFromAnyText) {
  const LabelCase cases[] = {
      {"X120Y45 A", PointXY{120, 45}},
      {"X-30Y7 B", PointXY{-30, 7}},
      {"X2.5Y3.5 C", PointXY{2, 4}},
      {"X1.5Y-2.5 C", PointXY{2, -2}},
      {"x120y45 A", PointXY{0, 0}},  // no capitals: the y text is the whole label
      {"10Y20 B", PointXY{10, 20}},   // no "X": x is read from "10Y"
      {"", PointXY{0, 0}},
      {"A", PointXY{0, 0}},
      {"Y5", PointXY{0, 5}},
      {"X12Y3 45", PointXY{12, 345}},  // the blank is skipped, the name continues y
      {"X5Y7 E2", PointXY{5, 700}},
      {"X5Y7 E", PointXY{5, 7}},
      {"X5Y7 D12", std::nullopt},  // the name makes y 7e12
      {"FOO X1Y2", PointXY{1, 2}},
      {"X1Y2 A,B", PointXY{1, 2}},
      {"X 1 2 Y 3", PointXY{12, 3}},
      {"X32767Y-32768 Z", PointXY{32767, -32768}},
      {"X32767.5Y0", std::nullopt},  // rounds to 32768
      {"X-32768.5Y0", PointXY{-32768, 0}},  // rounds to the even -32768
      {"XY", PointXY{0, 0}},
      {"Y20X10 D", std::nullopt},  // first "Y" before the first "X"
      {"X12 E", std::nullopt},     // "X" without "Y"
      {"X40000Y1 F", std::nullopt},
      {"X1Y40000 F", std::nullopt},
      {"X1E400Y1", std::nullopt},  // infinite
      {"X1Y-1D999", std::nullopt},
      {std::string("X1\0Y2", 5), PointXY{1, 2}},
  };
  for (const LabelCase& c : cases)
    EXPECT_EQ(Show(ParseLabel(c.label)), Show(c.expected)) << "label: \"" << c.label << "\"";
}

TEST(MakeLabelTest, JoinsCoordinatesAndTrimmedName) {
  const struct {
    long x, y;
    std::string name, expected;
  } cases[] = {
      {120, 45, "A", "X120Y45 A"},
      {-30, 7, "  B  ", "X-30Y7 B"},
      {0, 0, "", "X0Y0 "},
      {1, 2, "   ", "X1Y2 "},
      {3, 4, "two words", "X3Y4 two words"},
      {5, 6, "\tT ", "X5Y6 \tT"},  // only blanks are trimmed
  };
  for (const auto& c : cases) {
    const std::string label = MakeLabel(c.x, c.y, c.name);
    EXPECT_EQ(label, c.expected) << "name: \"" << c.name << "\"";
  }
  // Every label it makes within the map's range reads back to its coordinates.
  for (long x : {-32768L, -1L, 0L, 999L, 32767L})
    for (long y : {-32768L, 0L, 32767L})
      EXPECT_EQ(ParseLabel(MakeLabel(x, y, "P")), (PointXY{static_cast<std::int16_t>(x),
                                                          static_cast<std::int16_t>(y)}))
          << x << "," << y;
}

TEST(LabelNameTest, TextAfterTheFirstBlankUntrimmed) {
  const std::pair<std::string, std::string> cases[] = {
      {"X120Y45 A", "A"},
      {"X120Y45", "X120Y45"},
      {"", ""},
      {"X1Y2  two  ", " two  "},
      {"X1Y2 A B", "A B"},
      {"X1Y2 ", ""},
      {" lead", "lead"},
  };
  for (const auto& [label, name] : cases)
    EXPECT_EQ(LabelName(label), name) << "label: \"" << label << "\"";
}

}  // namespace
}  // namespace ravlen::Declarations
