// Points brought in from a CSV file: the reading of the file's text, without the
// window. The columns are those of "Save tour as list..." (order, name, x, y, leg
// length, running total), with or without the order and the lengths: name,x,y;
// order,name,x,y; name,x,y,leg,total; order,name,x,y,leg,total. A first row that names
// the columns (one of them "name", one "x" and one "y", in any case) is a header, and
// its names place the columns instead.
#pragma once

#include <QRect>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "route/labels.h"

namespace ravlen {

// A file larger than this is refused whole, unread.
inline constexpr std::int64_t kMaxImportBytes = 10 * 1024 * 1024;
// A file of more points than this is refused whole: a point list holds no more.
inline constexpr int kMaxImportPoints = 32767;

struct ImportedPoint {
  std::string name;  // single-byte (Latin-1) text, blanks at its ends removed
  PointXY at;
  bool operator==(const ImportedPoint&) const = default;
};

struct PointImport {
  // The points in the order of the file. A saved tour's closing row (the first stop
  // again, numbered one past the last) is left out.
  std::vector<ImportedPoint> points;
  // Rows refused, and of the first: its line number (from 1), its text as read (cut to
  // a readable length) and why.
  int refused = 0;
  int first_refused_line = 0;
  QString first_refused_text;
  QString first_refused_reason;
  // Set when the whole file is refused (then `points` is empty).
  QString refused_whole;
};

// Reads `bytes`, the whole file. Text that is valid UTF-8 (a byte-order mark at its
// start is skipped) is read as UTF-8, any other as Latin-1. Fields follow RFC 4180:
// a quoted field may hold commas, doubled quotes and line breaks; lines end at CR LF,
// LF or a lone CR; empty lines are skipped. A name keeps Latin-1 characters only and
// must be one that a point can take (RenameRefusal); the apostrophe that the saved list
// puts before a name beginning with =, +, -, @ is taken off again. x and y are whole
// numbers of map pixels; with `map` not null, a point must lie on it (0 <= x < width,
// 0 <= y < height). A row that breaks any of this is refused, the rest are taken. More
// than kMaxImportPoints points refuse the whole file.
PointImport ReadPointCsv(std::string_view bytes, const QRect& map);

}  // namespace ravlen
