// Labels and numbers from other nodes and files: any bytes must read as a number or as
// an unreadable label, never crash or hang, and what reads must hold its promises.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "route/labels.h"
#include "route/point_list_file.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ravlen::Declarations;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const double number = LeadingNumber(text);
  Check(!std::isnan(number));
  Check(LeadingNumber(text) == number);
  const double rounded = RoundHalfEven(number);
  Check(std::isinf(number) ? rounded == number : std::fabs(rounded - number) <= 0.5);
  Check(std::trunc(rounded) == rounded);

  if (const std::optional<ravlen::PointXY> point = ParseLabel(text)) {
    // A readable label holds both letters in order, or neither capital "X".
    const std::size_t x = text.find('X'), y = text.find('Y');
    Check(x == std::string::npos || (y != std::string::npos && x < y));
    // Its coordinates make a label that reads back the same.
    Check(ParseLabel(MakeLabel(point->X, point->Y, "P")) == point);
  }

  const std::string name = LabelName(text);
  Check(name.size() <= text.size());
  Check(text.size() - name.size() == (text.find(' ') == std::string::npos
                                          ? 0
                                          : text.find(' ') + 1));

  // Whatever the map's name, its point-list file lies directly in the application folder.
  if (const std::optional<std::string> path = ravlen::PointListPath(text, "C:\\Route")) {
    const std::string_view rest = std::string_view(*path).substr(9);
    Check(path->rfind("C:\\Route\\", 0) == 0);
    Check(rest.find_first_of("\\/") == std::string_view::npos);
  }
  return 0;
}
