// Figures (lines and circle outlines) and the code that puts them on pixels.
//
// The figures are drawn straight into an RGB32 image rather than through QPainter:
// QPainter's raster operations go pixel by pixel through its generic blending (some
// 20 to 40 ns a pixel for a one-pixel line), which made a tour of 1,000 legs cost
// several frames. Here a pixel costs a few nanoseconds.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <vector>

namespace ravlen {

struct Figure {
  enum class Kind { kLine, kCircle };
  Kind kind = Kind::kLine;
  QPoint from;     // a line's start, a circle's centre
  QPoint to;       // a line's end
  int radius = 0;  // a circle's radius
  QColor color;
  bool operator==(const Figure&) const = default;
};

// Draws the figures, in order, into `target` (Format_RGB32), whose pixel (0, 0) is the
// picture's pixel `origin`; what falls outside the target is left out.
//
// Ordinary mode: a covered pixel takes the figure's colour. Invert mode: a covered
// pixel takes the inverse of the colour it has (NOT destination, as
// QPainter::RasterOp_NotDestination), whatever the figure's colour, so a figure drawn
// twice leaves no trace. Every figure covers each of its pixels once: a line its
// start point and not its end point (as a Windows line does), one pixel per step
// along its longer axis; a circle the pixels of the midpoint circle of its radius.
// A pixel's place never depends on which part of the picture is drawn, so pieces
// drawn separately fit together.
void RasterFigures(const std::vector<Figure>& figures, bool invert, QPoint origin, QImage* target);

}  // namespace ravlen
