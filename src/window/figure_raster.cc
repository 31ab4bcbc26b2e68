#include "window/figure_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ravlen {
namespace {

// Writes pixels of one figure into the target, in picture coordinates.
class Plotter {
 public:
  Plotter(QImage* target, QPoint origin, bool invert, QRgb color)
      : bits_(target->bits()), stride_(target->bytesPerLine()), origin_(origin),
        invert_(invert), color_(color | 0xFF000000u), clip_(origin, target->size()) {}

  const QRect& clip() const { return clip_; }
  void SetColor(QRgb color) { color_ = color | 0xFF000000u; }

  void Plot(int x, int y) {
    if (!clip_.contains(x, y)) return;
    QRgb* pixel =
        reinterpret_cast<QRgb*>(bits_ + (y - origin_.y()) * stride_) + (x - origin_.x());
    *pixel = invert_ ? (*pixel ^ 0x00FFFFFFu) : color_;
  }

 private:
  uchar* bits_;
  qsizetype stride_;
  QPoint origin_;
  bool invert_;
  QRgb color_;
  QRect clip_;
};

// The offsets i * delta / steps, rounded to the nearest whole number with halves away
// from zero, for i = first, first + 1, ...; |delta| <= steps. One division per line,
// not per pixel.
class Share {
 public:
  Share(int first, int delta, int steps)
      : sign_(delta < 0 ? -1 : 1), twice_delta_(2 * static_cast<std::int64_t>(std::abs(delta))),
        twice_steps_(2 * static_cast<std::int64_t>(steps)) {
    const std::int64_t numerator = first * twice_delta_ + steps;
    whole_ = numerator / twice_steps_;
    rest_ = numerator % twice_steps_;
  }
  int Value() const { return sign_ * static_cast<int>(whole_); }
  void Next() {
    rest_ += twice_delta_;
    if (rest_ >= twice_steps_) {
      rest_ -= twice_steps_;
      ++whole_;
    }
  }

 private:
  int sign_;
  std::int64_t twice_delta_, twice_steps_, whole_, rest_;
};

// The steps i in [0, steps) whose major coordinate start + i * sign lies in [low, high].
void StepRange(int start, int sign, int steps, int low, int high, int* first, int* last) {
  if (sign > 0) {
    *first = std::max(0, low - start);
    *last = std::min(steps - 1, high - start);
  } else {
    *first = std::max(0, start - high);
    *last = std::min(steps - 1, start - low);
  }
}

// Narrows [first, last] to the steps whose minor coordinate, start + i * delta / steps,
// can lie in [low, high]; a step of margin on each side keeps every such step, the
// plotting itself leaves out the rest.
void NarrowByMinor(int start, int delta, int steps, int low, int high, int* first, int* last) {
  if (delta == 0) {
    if (start < low || start > high) *last = *first - 1;
    return;
  }
  double from = (low - 1.0 - start) * steps / delta;
  double to = (high + 1.0 - start) * steps / delta;
  if (from > to) std::swap(from, to);
  *first = std::max(*first, static_cast<int>(std::max(std::floor(from), -1.0)));
  *last = std::min(*last, static_cast<int>(std::min(std::ceil(to), 1e9)));
}

void Line(Plotter& plot, QPoint from, QPoint to) {
  const int dx = to.x() - from.x(), dy = to.y() - from.y();
  const QRect& clip = plot.clip();
  int first = 0, last = -1;
  if (std::abs(dx) >= std::abs(dy)) {
    const int steps = std::abs(dx), sign = dx > 0 ? 1 : -1;
    if (steps == 0) return;
    StepRange(from.x(), sign, steps, clip.left(), clip.right(), &first, &last);
    NarrowByMinor(from.y(), dy, steps, clip.top(), clip.bottom(), &first, &last);
    for (Share y(first, dy, steps); first <= last; ++first, y.Next()) {
      plot.Plot(from.x() + first * sign, from.y() + y.Value());
    }
  } else {
    const int steps = std::abs(dy), sign = dy > 0 ? 1 : -1;
    StepRange(from.y(), sign, steps, clip.top(), clip.bottom(), &first, &last);
    NarrowByMinor(from.x(), dx, steps, clip.left(), clip.right(), &first, &last);
    for (Share x(first, dx, steps); first <= last; ++first, x.Next()) {
      plot.Plot(from.x() + x.Value(), from.y() + first * sign);
    }
  }
}

// The midpoint circle; the points where octants meet are plotted once.
void Circle(Plotter& plot, QPoint centre, int radius) {
  if (radius < 0) return;
  if (!plot.clip().intersects(QRect(centre.x() - radius, centre.y() - radius, 2 * radius + 1,
                                    2 * radius + 1))) {
    return;
  }
  const int cx = centre.x(), cy = centre.y();
  if (radius == 0) {
    plot.Plot(cx, cy);
    return;
  }
  int x = 0, y = radius, decision = 1 - radius;
  while (x <= y) {
    if (x == 0) {
      for (auto [px, py] : {std::pair{0, y}, {0, -y}, {y, 0}, {-y, 0}}) plot.Plot(cx + px, cy + py);
    } else if (x == y) {
      for (auto [px, py] : {std::pair{x, y}, {-x, y}, {x, -y}, {-x, -y}}) plot.Plot(cx + px, cy + py);
    } else {
      for (auto [px, py] : {std::pair{x, y}, {-x, y}, {x, -y}, {-x, -y}, {y, x}, {-y, x}, {y, -x},
                            {-y, -x}}) {
        plot.Plot(cx + px, cy + py);
      }
    }
    ++x;
    if (decision < 0) {
      decision += 2 * x + 1;
    } else {
      --y;
      decision += 2 * (x - y) + 1;
    }
  }
}

}  // namespace

void RasterFigures(const std::vector<Figure>& figures, bool invert, QPoint origin, QImage* target) {
  if (target->isNull() || target->format() != QImage::Format_RGB32) return;
  // One plotter for all figures: taking the image's bits detaches it, which is worth
  // doing once, not once per figure.
  Plotter plot(target, origin, invert, 0);
  for (const Figure& figure : figures) {
    plot.SetColor(figure.color.rgb());
    if (figure.kind == Figure::Kind::kLine) {
      Line(plot, figure.from, figure.to);
    } else {
      Circle(plot, figure.from, figure.radius);
    }
  }
}

}  // namespace ravlen
