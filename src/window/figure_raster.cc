#include "window/figure_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace ravlen {
namespace {

// Writes pixels of one figure into the target, in picture coordinates.
class Plotter {
 public:
  Plotter(QImage* target, QPoint origin, bool invert, QRgb color)
      : bits_(target->bits()), stride_(target->bytesPerLine()), origin_(origin),
        invert_(invert), color_(color | 0xFF000000u), clip_(origin, target->size()),
        left_(clip_.left()), top_(clip_.top()), right_(clip_.right()), bottom_(clip_.bottom()) {}

  const QRect& clip() const { return clip_; }
  int stride() const { return static_cast<int>(stride_ / sizeof(QRgb)); }
  void SetColor(QRgb color) { color_ = color | 0xFF000000u; }

  void Plot(int x, int y) {
    if (x < left_ || x > right_ || y < top_ || y > bottom_) return;
    Put(Pixel(x, y));
  }
  // The pixel at (x, y), which must lie within the clip.
  QRgb* Pixel(int x, int y) const {
    return reinterpret_cast<QRgb*>(bits_ + (y - origin_.y()) * stride_) + (x - origin_.x());
  }
  void Put(QRgb* pixel) const { *pixel = invert_ ? (*pixel ^ 0x00FFFFFFu) : color_; }

 private:
  uchar* bits_;
  qsizetype stride_;
  QPoint origin_;
  bool invert_;
  QRgb color_;
  QRect clip_;
  int left_, top_, right_, bottom_;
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

// The pixels of the midpoint circle of one radius as offsets from its centre, in the
// order they are plotted; the points where octants meet appear once.
class CircleShape {
 public:
  const std::vector<QPoint>& Offsets(int radius) {
    if (radius == radius_) return offsets_;
    radius_ = radius;
    offsets_.clear();
    if (radius == 0) {
      offsets_.push_back({0, 0});
      return offsets_;
    }
    int x = 0, y = radius, decision = 1 - radius;
    while (x <= y) {
      if (x == 0) {
        for (auto [px, py] : {std::pair{0, y}, {0, -y}, {y, 0}, {-y, 0}}) offsets_.push_back({px, py});
      } else if (x == y) {
        for (auto [px, py] : {std::pair{x, y}, {-x, y}, {x, -y}, {-x, -y}}) offsets_.push_back({px, py});
      } else {
        for (auto [px, py] : {std::pair{x, y}, {-x, y}, {x, -y}, {-x, -y}, {y, x}, {-y, x},
                              {y, -x}, {-y, -x}}) {
          offsets_.push_back({px, py});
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
    return offsets_;
  }

 private:
  int radius_ = -1;
  std::vector<QPoint> offsets_;
};

void Circle(Plotter& plot, CircleShape& shape, QPoint centre, int radius) {
  if (radius < 0) return;
  const QRect box(centre.x() - radius, centre.y() - radius, 2 * radius + 1, 2 * radius + 1);
  if (!plot.clip().intersects(box)) return;
  const std::vector<QPoint>& offsets = shape.Offsets(radius);
  if (!plot.clip().contains(box)) {
    for (const QPoint& o : offsets) plot.Plot(centre.x() + o.x(), centre.y() + o.y());
    return;
  }
  // Wholly inside: no pixel needs its own check.
  QRgb* middle = plot.Pixel(centre.x(), centre.y());
  const int stride = plot.stride();
  for (const QPoint& o : offsets) plot.Put(middle + o.y() * stride + o.x());
}

}  // namespace

void RasterFigures(const std::vector<Figure>& figures, bool invert, QPoint origin, QImage* target) {
  if (target->isNull() || target->format() != QImage::Format_RGB32) return;
  // One plotter for all figures: taking the image's bits detaches it, which is worth
  // doing once, not once per figure.
  Plotter plot(target, origin, invert, 0);
  CircleShape shape;
  for (const Figure& figure : figures) {
    plot.SetColor(figure.color.rgb());
    if (figure.kind == Figure::Kind::kLine) {
      Line(plot, figure.from, figure.to);
    } else {
      Circle(plot, shape, figure.from, figure.radius);
    }
  }
}

}  // namespace ravlen
