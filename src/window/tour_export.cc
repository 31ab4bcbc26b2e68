/*
 * Turns the point list into tour rows that carry leg lengths and running totals. TourCsv and
 * TourPicture both work from those rows. The CSV converts each name from Windows-1252 to UTF-8 and
 * guards it against spreadsheet formulas. The picture draws legs between consecutive rows, then a
 * numbered ring and a name box for each stop.
 */
#include "window/tour_export.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace ravlen {
namespace {

// The difference is computed in double, so squaring cannot overflow int. For example, (0,0) to
// (3,4) gives 5.
double Distance(PointXY a, PointXY b) {
  const double dx = static_cast<double>(a.X) - b.X;
  const double dy = static_cast<double>(a.Y) - b.Y;
  return std::sqrt(dx * dx + dy * dy);
}

// Windows-1252's characters 0x80 to 0x9F; 0 where the code page defines none.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string CsvField(const std::string& text) {
  // A blank at either end is quoted because a reader could trim it. For example, a"b becomes
  // "a""b".
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// A name is the one field another node controls: keep a spreadsheet from running it.
std::string NameField(const std::string& name) {
  std::string utf8 = Windows1252ToUtf8(name);
  // The apostrophe goes in before CsvField, so it stays inside any quotes. "=SUM(A1)" is written
  // as '=SUM(A1).
  if (!utf8.empty() && std::string_view("=+-@\t\r").find(utf8.front()) != std::string_view::npos) {
    utf8.insert(0, "'");
  }
  return CsvField(utf8);
}

std::string Decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

const QColor kLegColor(255, 0, 0);

QImage Canvas(const QImage& map, const std::vector<TourRow>& rows) {
  // With a map, the picture takes the map's size and pixels in 32-bit RGB. Without one, the white
  // canvas reaches 44 pixels (four ring radii) past the largest X and Y of any stop, and is at
  // least 1 by 1.
  if (!map.isNull()) return map.convertToFormat(QImage::Format_RGB32);
  int width = 1, height = 1;
  for (const TourRow& row : rows) {
    width = std::max(width, row.at.X + 4 * kStopRingRadius);
    height = std::max(height, row.at.Y + 4 * kStopRingRadius);
  }
  QImage canvas(width, height, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  return canvas;
}

void DrawStop(QPainter& painter, const TourRow& row) {
  const QPointF centre(row.at.X, row.at.Y);
  painter.setPen(QPen(Qt::black, 2));
  painter.setBrush(Qt::white);
  painter.drawEllipse(centre, kStopRingRadius, kStopRingRadius);
  const QRectF ring(centre.x() - kStopRingRadius, centre.y() - kStopRingRadius,
                    2 * kStopRingRadius, 2 * kStopRingRadius);
  painter.drawText(ring, Qt::AlignCenter, QString::number(row.order));
  const QString name = QString::fromStdString(Windows1252ToUtf8(row.name));
  if (name.isEmpty()) return;
  const QFontMetrics metrics(painter.font());
  // The name box sits 3 pixels right of the ring, centred on the stop's height and 6 pixels wider
  // than the text. Its translucent white backing keeps the name readable over the map.
  QRectF label(centre.x() + kStopRingRadius + 3, centre.y() - metrics.height() / 2.0,
               metrics.horizontalAdvance(name) + 6, metrics.height());
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 200));
  painter.drawRect(label);
  painter.setPen(Qt::black);
  painter.drawText(label, Qt::AlignCenter, name);
}

}  // namespace

std::vector<TourRow> TourRows(const TextList& points) {
  std::vector<TourRow> rows;
  for (int i = 0; i < points.Count(); ++i) {
    const std::string label = points.At(i);
    const std::optional<PointXY> at = Declarations::ParseLabel(label);
    if (!at) continue;
    // The order counts only readable labels, so the stops are numbered 1, 2, 3 with no gaps where
    // labels were skipped.
    TourRow row{static_cast<int>(rows.size()) + 1, Declarations::LabelName(label), *at, 0, 0};
    if (!rows.empty()) {
      row.leg = Distance(rows.back().at, row.at);
      row.total = rows.back().total + row.leg;
    }
    rows.push_back(std::move(row));
  }
  if (rows.size() < 2) return {};
  // The closing row repeats the first stop's name and position. For example, stops (0,0), (3,0),
  // (3,4) give legs 0, 3 and 4, then a closing leg of 5 and a total of 12, numbered 4.
  TourRow closing = rows.front();
  closing.order = static_cast<int>(rows.size()) + 1;
  closing.leg = Distance(rows.back().at, closing.at);
  closing.total = rows.back().total + closing.leg;
  rows.push_back(std::move(closing));
  return rows;
}

double TourLength(const std::vector<TourRow>& rows) { return rows.empty() ? 0 : rows.back().total; }

std::string Windows1252ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char byte : text) {
    const unsigned char b = static_cast<unsigned char>(byte);
    // Only bytes 0x80 to 0x9F are looked up. A zero entry there, and every other byte, passes on
    // as the code point of the same value.
    const char16_t mapped = b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : 0;
    AppendUtf8(mapped != 0 ? mapped : b, &out);
  }
  return out;
}

std::string TourCsv(const std::vector<TourRow>& rows) {
  std::string csv = "order,name,x,y,leg length,running total\r\n";
  for (const TourRow& row : rows) {
    csv += std::to_string(row.order) + "," + NameField(row.name) + "," +
           std::to_string(row.at.X) + "," + std::to_string(row.at.Y) + "," +
           Decimals(row.leg) + "," + Decimals(row.total) + "\r\n";
  }
  return csv;
}

QImage TourPicture(const QImage& map, const std::vector<TourRow>& rows) {
  QImage picture = Canvas(map, rows);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kLegColor, 3, Qt::SolidLine, Qt::RoundCap));
  // Legs are drawn first so the rings drawn afterwards cover their ends. The last leg ends at the
  // closing row, which closes the loop.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    painter.drawLine(QPointF(rows[i - 1].at.X, rows[i - 1].at.Y),
                     QPointF(rows[i].at.X, rows[i].at.Y));
  }
  // DrawStop measures each name with the painter's font, so the bold 12-pixel font must be set
  // before it runs.
  QFont font = painter.font();
  font.setPixelSize(12);
  font.setBold(true);
  painter.setFont(font);
  // The closing row is the first stop again: it has its ring already.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) DrawStop(painter, rows[i]);
  return picture;
}

}  // namespace ravlen
