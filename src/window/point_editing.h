// The parts of point editing that need no window: the names of new points, the
// nearest-entry search, and the one-line form of texts that go into announcements.
#pragma once

#include <string>
#include <string_view>

#include "route/text_list.h"

namespace ravlen {

// The largest PointCounter: a click at this count adds a point under the last name
// again rather than let the signed 16-bit counter overflow.
inline constexpr int kMaxPointCounter = 32767;

// The name of the n-th new point of a run (n from 1). Up to n = 191 it is the single
// character of code 64 + n (A to Z, then "[" and on up to code 255). From n = 192 on,
// where no single character is left, names are capital letters counted as spreadsheet
// columns are after Z: AA, AB, ..., ZZ, AAA, ... (n = 192 is AA, n = 868 is AAA).
std::string NewPointName(int n);

// The position of the entry nearest to the map position (x, y). Entries are examined
// from the first; an entry nearer than the best so far (which starts at 32000 pixels)
// becomes the choice, so of equal distances the earliest wins. When none lies nearer
// than 32000, the first entry is taken; should it be unreadable, the first readable
// entry is taken instead. An entry whose label cannot be read is never chosen over a
// readable one; it is chosen (position 0) only when no label can be read. 0 for an
// empty list.
int NearestEntry(const TextList& points, double x, double y);

// The text up to its first CR or LF: what of a name or label may go into an
// announcement, since every further line would reach the shell as a line of its own.
std::string FirstLine(std::string_view text);

}  // namespace ravlen
