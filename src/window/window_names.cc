// Names on the map: "Show names on the map" on the right click of "Draw path" draws
// each point's name beside its circle, as the picture of the tour does. The choice is
// kept in the configuration databank under "ShowNames" and read back at start-up.
#include <QAction>

#include "databank/data.h"
#include "window/picture.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {
namespace {

constexpr const char* kShowNamesKey = "ShowNames";

// Where a name begins, right of its point: beyond the circle on Locs, beyond the
// largest ring on BMP.
constexpr int kLocsNameOffset = 10 + 3;
constexpr int kBMPNameOffset = 22 + 3;

}  // namespace

void Window::SetShowNames(bool show) {
  show_names_ = show;
  c_.ShowNames->setChecked(show);
  Data::Set(Declarations::ConfigPath, kShowNamesKey, show ? "Yes" : "No");
  DrawPath();
}

// Any value but "Yes" (in any case), the empty one of an absent key included, is off.
void Window::ReadShowNames() {
  const std::string value = Data::Query(Declarations::ConfigPath, kShowNamesKey);
  show_names_ = FromText(value).compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0;
  c_.ShowNames->setChecked(show_names_);
}

void Window::DrawName(PointXY P, const std::string& label) {
  const QString name = FromText(Declarations::LabelName(label));
  if (name.trimmed().isEmpty()) return;
  c_.Locs->DrawName(Viewport(P) + QPoint(kLocsNameOffset, 0), name);
  c_.BMP->DrawName(QPoint(P.X, P.Y) + QPoint(kBMPNameOffset, 0), name);
}

}  // namespace ravlen
