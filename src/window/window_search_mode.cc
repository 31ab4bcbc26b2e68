// The search mode: chosen with a right click on the toggle OptSeq, kept in the
// configuration databank under "TourSearch" ("Random" or "Local") and read back at
// start-up. The random orders are the mode of a node that never chose one.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPushButton>

#include "databank/data.h"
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

void Window::ReadSearchMode() {
  const std::string value = Data::Query(Declarations::ConfigPath, kSearchModeKey);
  const SearchMode mode = ModeOf(FromText(value));
  SetSearchMode(search_, mode, *c_.PointList);
  CheckMode(c_.OptSeqMenu, mode);
}

}  // namespace ravlen
