#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "text/leading_number.h"

namespace ravlen::Declarations {
namespace {

struct NumberCase {
  std::string text;
  double expected;
};

TEST(LeadingNumberTest, ReadsTheNumberATextBeginsWith) {
  const NumberCase cases[] = {
      {"", 0},
      {"abc", 0},
      {"X12", 0},
      {"120", 120},
      {"-30", -30},
      {"+7", 7},
      {"45 A", 45},
      {"2.5Y", 2.5},
      {"3.5 C", 3.5},
      {".5", 0.5},
      {"-.25", -0.25},
      {"5.", 5},
      {"007", 7},
      {"0.05", 0.05},
      // Blanks, tabs and line feeds are skipped anywhere, also between digits.
      {"  12", 12},
      {"1 2\t3\n4", 1234},
      {"- 5", -5},
      {"1 . 5", 1.5},
      {"7 E2", 700},
      {"5 e -1", 0.5},
      // E or D in either case starts an exponent only when digits follow.
      {"1E3", 1000},
      {"1e+3", 1000},
      {"1D3", 1000},
      {"1d-3", 0.001},
      {"7 E", 7},
      {"7 E+", 7},
      {"7 Dave", 7},
      {"5E2.5", 500},
      // Reading stops at the first character that cannot continue the number.
      {"1.2.3", 1.2},
      {"12Y3", 12},
      {"3 45", 345},
      {"+-5", 0},
      {"--5", 0},
      {".", 0},
      {"-", 0},
      {"E5", 0},
      {"\r12", 0},
      {std::string("1\0" "2", 3), 1},
      {"12,5", 12},
      // Exact conversion beyond the short path.
      {"0.1", 0.1},
      {"123456789012345678", 123456789012345678.0},
      {"1.7976931348623157E308", 1.7976931348623157e308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"0.000000000000000000000000000001", 1e-30},
  };
  for (const NumberCase& c : cases)
    EXPECT_EQ(LeadingNumber(c.text), c.expected) << "text: \"" << c.text << "\"";
}

TEST(LeadingNumberTest, HugeExponentsGiveInfinityOrZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {"1E400", inf},
      {"-1D400", -inf},
      {"1e99999999999999999999999999999", inf},
      {"1e-99999999999999999999999999999", 0},
      {"0e99999999999999999999999999999", 0},
      {"1E-400", 0},
  };
  for (const NumberCase& c : cases)
    EXPECT_EQ(LeadingNumber(c.text), c.expected) << "text: \"" << c.text << "\"";
}

TEST(LeadingNumberTest, VeryLongInputsStayExact) {
  // A mantissa far longer than any double needs, with its value set by the exponent.
  std::string zeros(100000, '0');
  EXPECT_EQ(LeadingNumber("1" + zeros + "E-100000"), 1.0);
  EXPECT_EQ(LeadingNumber("0." + zeros + "25E100001"), 2.5);
  EXPECT_EQ(LeadingNumber(std::string(100000, '9')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(LeadingNumber(std::string(100000, ' ') + "42"), 42);
  // Digits beyond the significant ones still decide a rounding that lies exactly
  // between two doubles: 2^53 + 1 is a tie, anything above it rounds up.
  EXPECT_EQ(LeadingNumber("9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(LeadingNumber("9007199254740993" + std::string(1000, '0') + "1E-1001"),
            9007199254740994.0);
}

TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
  const std::pair<double, double> cases[] = {
      {0.5, 0},   {1.5, 2},    {2.5, 2},   {3.5, 4},   {-0.5, 0}, {-1.5, -2},
      {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {7, 7},    {66.5, 66},
      {32767.5, 32768}, {-32768.5, -32768},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(RoundHalfEven(value), expected) << "value: " << value;
  EXPECT_TRUE(std::isinf(RoundHalfEven(std::numeric_limits<double>::infinity())));
}

}  // namespace
}  // namespace ravlen::Declarations
