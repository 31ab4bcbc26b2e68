/*
 * Lays out a printed tour. The first page holds only the picture, scaled to fit and centred across
 * the top. Later pages list the stops one per line, with the header repeated at the top of each
 * page.
 */
#include "window/tour_print.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>

namespace ravlen {
namespace {

// The columns of the list, as in the CSV list, at these fractions of the page width.
constexpr double kColumnAt[] = {0.0, 0.08, 0.5, 0.6, 0.7, 0.85};

void PaintPicture(QPainter& painter, const QRect& page, const QImage& picture) {
  QSize size = picture.size();
  // Scaling keeps the aspect ratio and may enlarge as well as shrink. A 2000 by 1000 picture on a
  // 1000 by 1400 page becomes 1000 by 500.
  size.scale(page.size(), Qt::KeepAspectRatio);
  const QRect target(page.left() + (page.width() - size.width()) / 2, page.top(), size.width(),
                     size.height());
  painter.drawImage(target, picture);
}

QStringList Cells(const TourRow& row) {
  return {QString::number(row.order),
          QString::fromStdString(Windows1252ToUtf8(row.name)),
          QString::number(row.at.X),
          QString::number(row.at.Y),
          QString::number(row.leg, 'f', 2),
          QString::number(row.total, 'f', 2)};
}

void PaintLine(QPainter& painter, const QRect& page, int y, const QStringList& cells) {
  const int height = painter.fontMetrics().height();
  for (int i = 0; i < cells.size(); ++i) {
    // Cell i spans from its column's fraction of the page width to the next column's, and the last
    // cell runs to the page's right edge. A 4-pixel gap is kept, and longer text is elided. At
    // most six cells fit, one per kColumnAt entry.
    const int left = page.left() + static_cast<int>(kColumnAt[i] * page.width());
    const int right = i + 1 < cells.size()
                          ? page.left() + static_cast<int>(kColumnAt[i + 1] * page.width())
                          : page.right();
    painter.drawText(QRect(left, y, right - left - 4, height), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(cells[i], Qt::ElideRight, right - left - 4));
  }
}

}  // namespace

bool PaintTourPages(QPagedPaintDevice* device, const QImage& picture,
                    const std::vector<TourRow>& rows) {
  QPainter painter;
  if (!painter.begin(device)) return false;
  const QRect page = painter.viewport();
  PaintPicture(painter, page, picture);
  const QStringList header = {"order", "name", "x", "y", "leg length", "running total"};
  const int line = painter.fontMetrics().height() * 3 / 2;
  // Starting at the bottom sends the first row to a fresh page, so the list never shares the
  // picture's page. With no rows, only the picture is printed.
  int y = page.bottom();  // a new page before the first line
  for (const TourRow& row : rows) {
    if (y + line > page.bottom()) {
      device->newPage();
      y = page.top();
      PaintLine(painter, page, y, header);
      y += line;
    }
    PaintLine(painter, page, y, Cells(row));
    y += line;
  }
  return painter.end();
}

}  // namespace ravlen
