// The tour and the point markers on the two pictures, and the smooth centring on a
// selected point.
#include <QCoreApplication>
#include <cmath>

#include "messaging/announcements.h"
#include "messaging/io.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window/window.h"

namespace ravlen {
namespace {

const QColor kLegColor(255, 0, 0);

// The position a candidate entry names, when the list has it. The search's own
// entries, "k | label", are read without the general number rule, which gives the
// same k for them.
std::optional<int> PositionOf(const std::string& entry, int count) {
  std::size_t digits = 0;
  long long plain = 0;
  for (; digits < entry.size() && digits < 9 && entry[digits] >= '0' && entry[digits] <= '9';
       ++digits) {
    plain = plain * 10 + (entry[digits] - '0');
  }
  if (digits > 0 && entry.compare(digits, 2, " |") == 0) {
    if (plain >= count) return std::nullopt;
    return static_cast<int>(plain);
  }
  const double k = Declarations::RoundHalfEven(Declarations::LeadingNumber(entry));
  if (!(k >= 0 && k < count)) return std::nullopt;
  return static_cast<int>(k);
}

QPoint MapPoint(PointXY P) { return QPoint(P.X, P.Y); }

}  // namespace

QPoint Window::Viewport(PointXY P) const {
  return QPoint(P.X - c_.HScroll->value(), P.Y - c_.VScroll->value());
}

void Window::PathClick() { DrawPath(); }

void Window::LocsClick() { ShowPoints(); }

void Window::DrawPath() {
  c_.Locs->Clear();
  c_.BMP->Clear();
  const int count = c_.PointList->Count();
  // Each label is read once, however many entries name it.
  StepPoints points(count);
  std::vector<char> read(count, 0);
  const auto point = [&](int k) -> const std::optional<PointXY>& {
    if (!read[k]) {
      points[k] = Declarations::ParseLabel(c_.PointList->At(k));
      read[k] = 1;
    }
    return points[k];
  };
  for (int i = 0; i < point_list2_.Count(); ++i) {
    const std::optional<int> k = PositionOf(point_list2_.At(i), count);
    if (!k) continue;
    const int m = *k - 1 < 0 ? count - 1 : *k - 1;
    DrawLeg(point(*k), point(m));
  }
  if (!show_names_) return;
  // Each point with a circle gets its name once.
  for (int k = 0; k < count; ++k) {
    if (read[k] && points[k]) DrawName(*points[k], c_.PointList->At(k));
  }
}

// A point that cannot be read loses its circle and its legs; the other end of such a
// leg keeps its circle, so that on BMP it still pairs with the circle of its other leg.
void Window::DrawLeg(const std::optional<PointXY>& P, const std::optional<PointXY>& Q) {
  if (P && Q) c_.Locs->DrawLine(Viewport(*P), Viewport(*Q), kLegColor);
  if (P) c_.Locs->DrawCircle(Viewport(*P), 10);
  if (Q) c_.Locs->DrawCircle(Viewport(*Q), 10);
  if (P && Q) c_.BMP->DrawLine(MapPoint(*P), MapPoint(*Q), kLegColor);
  if (P) c_.BMP->DrawCircle(MapPoint(*P), 10);
  if (Q) c_.BMP->DrawCircle(MapPoint(*Q), 10);
}

void Window::ShowPoints() {
  c_.Locs->Clear();
  c_.BMP->Clear();
  const int count = c_.PointList->Count();
  for (int i = 0; i < count; ++i) {
    // The centring lets other behaviours run; positions the list lost meanwhile are
    // left out.
    if (i >= c_.PointList->Count()) break;
    if (const std::optional<PointXY> P = Declarations::ParseLabel(c_.PointList->At(i))) {
      c_.Locs->DrawCircle(Viewport(*P), 10);
      c_.BMP->DrawCircle(MapPoint(*P), 20);
      if (show_names_) DrawName(*P, c_.PointList->At(i));
    }
    if (c_.PointList->Selected() != i) continue;
    Announce(IO::kAnnounceSelect, Declarations::LabelName(c_.PointList->At(i)));
    if (const std::optional<PointXY> P = Declarations::ParseLabel(c_.PointList->At(i))) {
      CentreOnPoint(*P);
      DrawRings(*P);
    }
  }
}

void Window::DrawRings(PointXY P) {
  for (int radius : {18, 20, 22}) {
    c_.Locs->DrawCircle(Viewport(P), radius);
    c_.BMP->DrawCircle(MapPoint(P), radius);
  }
}

void Window::CentreOnPoint(PointXY P) {
  for (int pass = 1;; ++pass) {
    const int h = c_.HScroll->value();
    const bool h_moved = c_.HScroll->SetValue(
        Declarations::RoundHalfEven(h - (c_.Locs->InnerWidth() / 2.0 - (P.X - h)) / 10));
    const int v = c_.VScroll->value();
    const bool v_moved = c_.VScroll->SetValue(
        Declarations::RoundHalfEven(v - (c_.Locs->InnerHeight() / 2.0 - (P.Y - v)) / 10));
    const double dx = (P.X - c_.HScroll->value()) - c_.Locs->InnerWidth() / 2.0;
    const double dy = (P.Y - c_.VScroll->value()) - c_.Locs->InnerHeight() / 2.0;
    if (std::hypot(dx, dy) < 30) return;
    // A pass that moves neither bar leaves the next one nothing to do: the offsets
    // round to nothing, or the values they need lie outside the range.
    if ((!h_moved && !v_moved) || pass >= kMaxCentringPasses) return;
    QCoreApplication::processEvents();
  }
}

}  // namespace ravlen
