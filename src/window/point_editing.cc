/*
 * Names new points, finds the readable label nearest a position, and cuts text down to its first
 * line.
 */
#include "window/point_editing.h"

#include <cmath>
#include <optional>

#include "route/labels.h"

namespace ravlen {
namespace {

constexpr int kLastSingleCharacterName = 191;  // code 255
constexpr double kFarAway = 32000;

// The k-th name (from 0) of `letters` capital letters, in the order AA..ZZ, AAA...
std::string LetterName(int k, int letters) {
  std::string name(static_cast<std::size_t>(letters), 'A');
  for (int i = letters - 1; i >= 0; --i) {
    name[static_cast<std::size_t>(i)] = static_cast<char>('A' + k % 26);
    k /= 26;
  }
  return name;
}

}  // namespace

std::string NewPointName(int n) {
  if (n <= kLastSingleCharacterName) {
    // Codes from 65 upward: n 1 gives "A", and n 191 gives code 255.
    return std::string(1, static_cast<char>(static_cast<unsigned char>(64 + n)));
  }
  int k = n - kLastSingleCharacterName - 1;
  int letters = 2;
  // Skips whole blocks of names of one length. n 192 gives k 0 and "AA", n 867 gives "ZZ", and n
  // 868 leaves k 0 with three letters, "AAA".
  for (int names = 26 * 26; k >= names; names *= 26) {
    k -= names;
    ++letters;
  }
  return LetterName(k, letters);
}

int NearestEntry(const TextList& points, double x, double y) {
  double best = kFarAway;
  std::optional<int> chosen;
  std::optional<int> first_readable;
  for (int i = 0; i < points.Count(); ++i) {
    const std::optional<PointXY> P = Declarations::ParseLabel(points.At(i));
    if (!P) continue;
    if (!first_readable) first_readable = i;
    const double dx = x - P->X;
    const double dy = y - P->Y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    // The strict comparison keeps the first of equal distances, and a point at 32000 or farther is
    // never chosen.
    if (distance < best) {
      best = distance;
      chosen = i;
    }
  }
  // With no point nearer than 32000, this falls back to the first readable entry; with none
  // readable, or an empty list, it returns 0.
  return chosen.value_or(first_readable.value_or(0));
}

std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of("\r\n")));
}

}  // namespace ravlen
