// The tour taken along: its stops as rows, the rows as a CSV list, and a picture of
// the whole map with the tour, each stop ringed and numbered in visiting order.
// Pure functions over the point list and the map image; the window's menu and dialogs
// (window_tour.cc) only call them.
#pragma once

#include <QImage>
#include <string>
#include <vector>

#include "route/labels.h"
#include "route/text_list.h"

namespace ravlen {

// One row of the tour: a stop in visiting order, the leg that reaches it from the stop
// before it, and the length travelled so far.
struct TourRow {
  int order = 0;     // 1 for the first stop
  std::string name;  // LabelName: single-byte text in the system's code page
  PointXY at;
  double leg = 0;
  double total = 0;
  bool operator==(const TourRow&) const = default;
};

// The closed tour through the point list in list order, as the search measures it:
// labels that ParseLabel cannot read are left out. One row per readable label (the
// first with leg and total 0), then a closing row back to the first stop, numbered
// one past the last stop, whose total is the length of the closed tour. Empty when
// fewer than two labels are readable: then there is no tour to take along.
std::vector<TourRow> TourRows(const TextList& points);

// The length of the closed tour of TourRows (0 when there are none).
double TourLength(const std::vector<TourRow>& rows);

// A single-byte text of the Windows-1252 code page (a superset of Latin-1 for the
// printable characters) in UTF-8. Bytes the code page leaves undefined keep their
// Latin-1 meaning.
std::string Windows1252ToUtf8(const std::string& text);

// The rows as CSV text in UTF-8: the header line "order,name,x,y,leg length,running
// total", then one line per row, each line ending in CR LF. Lengths carry two
// decimals. A field holding a comma, a double quote, a line break or blanks at an end
// is quoted, its quotes doubled. A name that a spreadsheet would take as a formula
// (beginning with =, +, -, @, a tab or a CR) gets an apostrophe in front.
std::string TourCsv(const std::vector<TourRow>& rows);

// The picture of the tour: the whole map at its own resolution (without a map, a white
// picture reaching past the farthest stop), the legs in the window's red, and each stop
// ringed, numbered in visiting order and named. Stops outside the picture are cut off.
QImage TourPicture(const QImage& map, const std::vector<TourRow>& rows);

// The radius of a stop's ring in TourPicture; its number stands inside the ring, its
// name to the right of it.
inline constexpr int kStopRingRadius = 11;

}  // namespace ravlen
