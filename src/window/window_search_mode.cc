// The search mode: chosen with a right click on the toggle OptSeq, kept in the
// configuration databank under "TourSearch" ("Random" or "Local") and read back at
// start-up. The random orders are the mode of a node that never chose one. The toggle's
// tooltip names its menu, and a user whose random orders find no tour is told of the
// local search.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <utility>

#include "databank/data.h"
#include "platform/env.h"
#include "window/fading_notice.h"
#include "window/point_list_control.h"
#include "window/text.h"
#include "window/window.h"

namespace ravlen {
namespace {

constexpr const char* kSearchModeKey = "TourSearch";
constexpr const char* kRandomValue = "Random";
constexpr const char* kLocalValue = "Local";

const char* ConfigValue(SearchMode mode) {
  return mode == SearchMode::kLocalSearch ? kLocalValue : kRandomValue;
}

// Any value but "Local" (in any case), the empty one of an absent key included, is the
// random orders.
SearchMode ModeOf(const QString& value) {
  return value.compare(QLatin1String(kLocalValue), Qt::CaseInsensitive) == 0
             ? SearchMode::kLocalSearch
             : SearchMode::kRandomOrders;
}

// The entry of `mode` checked, the other not.
void CheckMode(QMenu* menu, SearchMode mode) {
  for (QAction* action : menu->actions())
    action->setChecked(ModeOf(action->data().toString()) == mode);
}

}  // namespace

void Window::CreateSearchModeMenu() {
  c_.OptSeq->setToolTip(QStringLiteral(
      "Searches for a shorter tour while the mouse rests on the map.\n"
      "Right-click for the search mode: \"Random orders\" or \"Local search\"."));
  c_.OptSeq->setContextMenuPolicy(Qt::CustomContextMenu);
  c_.OptSeqMenu = new QMenu(c_.OptSeq);
  auto* group = new QActionGroup(c_.OptSeqMenu);
  group->setExclusive(true);
  const struct {
    const char* text;
    SearchMode mode;
  } entries[] = {{"Random orders", SearchMode::kRandomOrders},
                 {"Local search", SearchMode::kLocalSearch}};
  for (const auto& entry : entries) {
    QAction* action = c_.OptSeqMenu->addAction(QString::fromLatin1(entry.text));
    action->setCheckable(true);
    action->setData(QString::fromLatin1(ConfigValue(entry.mode)));
    group->addAction(action);
  }
  CheckMode(c_.OptSeqMenu, search_.Mode);
}

void Window::OptSeqContextMenu(const QPoint& at) {
  CheckMode(c_.OptSeqMenu, search_.Mode);
  c_.OptSeqMenu->popup(c_.OptSeq->mapToGlobal(at));
}

void Window::OptSeqMenuTriggered(QAction* choice) {
  ChooseSearchMode(ModeOf(choice->data().toString()));
}

void Window::ChooseSearchMode(SearchMode mode) {
  SetSearchMode(search_, mode, *c_.PointList);
  CheckMode(c_.OptSeqMenu, mode);
  Data::Set(Declarations::ConfigPath, kSearchModeKey, ConfigValue(mode));
}

// "Random orders" adopts only tours shorter than its bound (10000 after an edit): on a
// map whose tours are all longer it never shows one, and nothing else would say why.
void Window::WatchRandomOrders() {
  const std::int64_t now = platform::Current().MonotonicMs();
  const std::int64_t step = now - std::exchange(last_step_ms_, now);
  const std::uint64_t revision = c_.PointList->Revision();
  if (std::exchange(adopted_in_step_, false)) {
    tour_adopted_ = true;
  } else if (revision != watched_revision_) {
    // The list was edited: the tour shown is no longer its tour; the time counts anew.
    tour_adopted_ = false;
    unadopted_ms_ = 0;
  }
  watched_revision_ = revision;
  if (search_.Mode != SearchMode::kRandomOrders || tour_adopted_ ||
      c_.PointList->Count() < kMinRandomSearchPoints) {
    unadopted_ms_ = 0;
    return;
  }
  unadopted_ms_ += std::clamp<std::int64_t>(step, 0, kLongestCountedStepMs);
  if (unadopted_ms_ < kRandomOrdersHintMs) return;
  if (!maps_told_local_search_.insert(loaded_map_.value_or(std::string())).second) return;
  c_.MapNotice->Show(QStringLiteral(
      "\"Random orders\" has found no tour to show in 10 seconds of search: every tour "
      "it tries is longer than it takes.\n"
      "Right-click \"Optimizing...\" and choose \"Local search\": it finds one."));
}

void Window::ReadSearchMode() {
  const std::string value = Data::Query(Declarations::ConfigPath, kSearchModeKey);
  const SearchMode mode = ModeOf(FromText(value));
  SetSearchMode(search_, mode, *c_.PointList);
  CheckMode(c_.OptSeqMenu, mode);
}

}  // namespace ravlen
