// The search mode: the menu on a right click of OptSeq, the "TourSearch" property of
// the configuration databank across a restart, and the window's steps in local mode.
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <random>
#include <thread>

#include "databank/data.h"
#include "messaging/file.h"
#include "route/labels.h"
#include "route/local_search_step.h"
#include "window/picture.h"
#include "window/fading_notice.h"
#include "window/point_list_control.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;
using Texts = std::vector<std::string>;

QAction* Entry(Window& w, const char* text) {
  for (QAction* action : w.controls().OptSeqMenu->actions())
    if (action->text() == QLatin1String(text)) return action;
  ADD_FAILURE() << "no menu entry " << text;
  return nullptr;
}

// The menu's entries and whether each is checked.
Texts MenuState(Window& w) {
  Texts state;
  for (QAction* action : w.controls().OptSeqMenu->actions())
    state.push_back(action->text().toStdString() + (action->isChecked() ? " (checked)" : ""));
  return state;
}

const Texts kRandomChecked = {"Random orders (checked)", "Local search"};
const Texts kLocalChecked = {"Random orders", "Local search (checked)"};

// A right click on the toggle. QTest hands the mouse events to the widget itself, so
// the context-menu event that the platform makes of a right click is sent as well.
void RightClick(QWidget* widget) {
  const QPoint at(5, 5);
  QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, at);
  QContextMenuEvent menu_event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QCoreApplication::sendEvent(widget, &menu_event);
}

void ClickEntry(QMenu* menu, QAction* action) {
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
}

class SearchModeTest : public WindowTest {
 protected:
  static constexpr const char* kInterface = "C:\\Ravlen\\Ravlen.interface.POF";

  // A window in the local search whose interface queue takes remote commands.
  Window& OpenWithInterface() {
    RegisterPoInput();
    Data::Set("C:\\FileLoc", "Ravlen interface", kInterface);
    Window& w = Open();
    w.ChooseSearchMode(SearchMode::kLocalSearch);
    return w;
  }

  // `count` points at random places of a 2000 x 2000 map, named P0, P1, ...
  static Texts RandomLabels(int count, std::mt19937& rng) {
    Texts labels;
    for (int i = 0; i < count; ++i)
      labels.push_back(Declarations::MakeLabel(rng() % 2000, rng() % 2000, "P" + std::to_string(i)));
    return labels;
  }
};

TEST_F(SearchModeTest, TheMenuChoiceIsStoredAndReadBackAfterARestart) {
  Window* w = &OpenShown();
  EXPECT_EQ(w->Search().Mode, SearchMode::kRandomOrders);
  EXPECT_EQ(MenuState(*w), kRandomChecked);
  EXPECT_EQ(Data::Query(Declarations::ConfigPath, "TourSearch"), "");

  QPushButton* toggle = w->controls().OptSeq;
  RightClick(toggle);
  QMenu* menu = w->controls().OptSeqMenu;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << "the right click opens the menu";
  EXPECT_FALSE(toggle->isChecked()) << "a right click does not switch the search";
  ClickEntry(menu, Entry(*w, "Local search"));
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(w->Search().Mode, SearchMode::kLocalSearch);
  EXPECT_EQ(MenuState(*w), kLocalChecked);
  EXPECT_EQ(Data::Query("C:\\Ravlen\\Ravlencfg", "TourSearch"), "Local");

  w = &OpenShown();  // a restart on the same node
  EXPECT_EQ(w->Search().Mode, SearchMode::kLocalSearch);
  EXPECT_EQ(MenuState(*w), kLocalChecked);

  RightClick(w->controls().OptSeq);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->controls().OptSeqMenu));
  ClickEntry(w->controls().OptSeqMenu, Entry(*w, "Random orders"));
  EXPECT_EQ(w->Search().Mode, SearchMode::kRandomOrders);
  EXPECT_EQ(Data::Query("C:\\Ravlen\\Ravlencfg", "TourSearch"), "Random");
  w = &Open();
  EXPECT_EQ(w->Search().Mode, SearchMode::kRandomOrders);
  EXPECT_EQ(MenuState(*w), kRandomChecked);
}

TEST_F(SearchModeTest, StartUpReadsTheStoredValue) {
  const struct {
    const char* value;
    SearchMode mode;
  } cases[] = {
      {"Local", SearchMode::kLocalSearch},   {"Random", SearchMode::kRandomOrders},
      {"local", SearchMode::kLocalSearch},   {"Genetic", SearchMode::kRandomOrders},
      {"", SearchMode::kRandomOrders},  // absent
  };
  Open();  // registers the configuration databank
  for (const auto& c : cases) {
    Data::Set(Declarations::ConfigPath, "TourSearch", c.value);
    Window& w = Open();
    EXPECT_EQ(w.Search().Mode, c.mode) << "TourSearch=" << c.value;
    EXPECT_EQ(MenuState(w), c.mode == SearchMode::kLocalSearch ? kLocalChecked : kRandomChecked)
        << "TourSearch=" << c.value;
    EXPECT_EQ(Data::Query(Declarations::ConfigPath, "TourSearch"), c.value)
        << "start-up only reads the value";
  }
}

// 50 points of a 10 x 5 grid spread over a 2,000 x 2,000 map, in a scattered order:
// every tour through them is longer than 10,000 pixels, the listed one longer than
// 32,767.
Texts SpreadPoints() {
  Texts labels;
  for (int i = 0; i < 50; ++i) {
    const int cell = i * 17 % 50;
    labels.push_back(Declarations::MakeLabel(50 + cell % 10 * 200, 50 + cell / 10 * 450,
                                             "P" + std::to_string(cell)));
  }
  return labels;
}

TEST_F(SearchModeTest, TheLocalSearchAdoptsToursBeyondTheRandomLimits) {
  const struct {
    SearchMode mode;
    bool adopts;
  } cases[] = {{SearchMode::kRandomOrders, false}, {SearchMode::kLocalSearch, true}};
  for (const auto& c : cases) {
    const bool local = c.mode == SearchMode::kLocalSearch;
    std::mt19937 rng(local ? 5 : 6);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::deque<double> draws(20000);
    for (double& r : draws) r = unit(rng);
    env_.QueueRandom(draws);
    Window& w = Open();
    // The worker in lockstep: each step waits for the step's share of its work.
    w.Search().Descent.lockstep = true;
    w.ChooseSearchMode(c.mode);
    SetPoints(SpreadPoints());
    NoteMouseEdit(w.Search(), *w.controls().PointList);  // as after a mouse add
    const double listed = ClosedTourLength(*w.controls().PointList);
    ASSERT_GT(listed, 32767.0);
    w.SetOptSeq(true);
    for (int tick = 0; tick < 20 && Points() == SpreadPoints(); ++tick) w.TimerTick();
    EXPECT_TRUE(w.controls().Timer->isActive()) << local;
    if (!c.adopts) {
      EXPECT_EQ(Points(), SpreadPoints()) << "every random tour is over the 10000 cap";
      EXPECT_EQ(w.windowTitle().toStdString(), "ZOR Ravlen GUI program v210");
      continue;
    }
    Texts sorted = Points(), expected = SpreadPoints();
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << "no label lost or doubled";
    const double adopted = ClosedTourLength(*w.controls().PointList);
    EXPECT_GT(adopted, 10000.0);
    EXPECT_LT(adopted, 0.5 * listed);
    EXPECT_DOUBLE_EQ(w.Search().LocalBest, adopted);
    EXPECT_EQ(w.windowTitle().toStdString(),
              "ZOR Ravlen GUI program v210 -- Last improovement:" +
                  std::to_string(std::lround(listed - adopted)));
    EXPECT_EQ(w.PointList2().Count(), 50);
    EXPECT_NE(w.PointList2().At(0).find(" | X"), std::string::npos) << w.PointList2().At(0);
    EXPECT_EQ(w.controls().BMP->Figures().size(), 150u) << "the adopted tour is drawn";
  }
}

// "Random orders" that find no tour in 10 s of search point the user to "Local search",
// once per map; a search that has shown a tour, or the local search, says nothing.
TEST_F(SearchModeTest, RandomOrdersWithoutATourPointToTheLocalSearchOncePerMap) {
  std::string spread;
  for (const std::string& label : SpreadPoints()) spread += label + "\r\n";
  for (const char* map : {"Wide", "Other", "Third", "Small"})
    WriteImage("C:\\Maps\\" + std::string(map) + ".bmp", 100, 100, Qt::white);
  WriteFile("C:\\Ravlen\\Wide.bmp.pixlist", spread);
  WriteFile("C:\\Ravlen\\Other.bmp.pixlist", spread);
  WriteFile("C:\\Ravlen\\Third.bmp.pixlist", spread);
  WriteFile("C:\\Ravlen\\Small.bmp.pixlist", "X10Y10 A\r\nX50Y10 B\r\nX50Y50 C\r\nX10Y50 D\r\n");
  Window& w = OpenShown();
  EXPECT_TRUE(w.controls().OptSeq->toolTip().contains("Right-click")) << "the tooltip names the menu";
  EXPECT_TRUE(w.controls().OptSeq->toolTip().contains("Local search"));
  QLabel* notice = w.controls().MapNotice;
  // `ticks` search steps, each 100 ms apart.
  const auto search = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) {
      env_.AdvanceMonotonic(kLongestCountedStepMs);
      w.TimerTick();
    }
  };
  const auto told = [&] {
    return notice->isVisible() && notice->text().contains("\"Local search\"") &&
           notice->text().contains("\"Optimizing...\"");
  };
  w.OpenMap("C:\\Maps\\Wide.bmp");
  NoteMouseEdit(w.Search(), *w.controls().PointList);  // the bound of 10000, as after a click
  w.SetOptSeq(true);
  search(95);
  EXPECT_FALSE(notice->isVisible()) << "9.5 s";
  search(10);
  EXPECT_TRUE(told()) << notice->text().toStdString();
  EXPECT_EQ(Points(), SpreadPoints()) << "nothing else changes";
  EXPECT_EQ(w.Search().Mode, SearchMode::kRandomOrders);
  notice->hide();
  search(200);
  EXPECT_FALSE(notice->isVisible()) << "once per map";

  // Another map: told again; a pause of the search is no search time.
  w.OpenMap("C:\\Maps\\Other.bmp");
  NoteMouseEdit(w.Search(), *w.controls().PointList);
  search(50);
  env_.AdvanceMonotonic(60000);
  search(45);
  EXPECT_FALSE(notice->isVisible());
  search(10);
  EXPECT_TRUE(told());
  notice->hide();

  // A map whose tour is found: nothing to tell, however long the search then runs.
  w.OpenMap("C:\\Maps\\Small.bmp");
  NoteMouseEdit(w.Search(), *w.controls().PointList);
  search(300);
  EXPECT_NE(w.windowTitle().toStdString(), "ZOR Ravlen GUI program v210") << "a tour was adopted";
  EXPECT_FALSE(notice->isVisible());

  // The local search: nothing to tell either.
  w.ChooseSearchMode(SearchMode::kLocalSearch);
  w.OpenMap("C:\\Maps\\Third.bmp");
  search(150);
  EXPECT_FALSE(notice->isVisible());
}

TEST_F(SearchModeTest, AQuestionIsAnsweredOnTheNextTickWhileTheWorkerSearches) {
  Window& w = OpenWithInterface();
  std::mt19937 rng(3);
  Texts labels = RandomLabels(10000, rng);
  SetPoints(labels);
  NoteMouseEdit(w.Search(), *w.controls().PointList);
  w.SetOptSeq(true);
  // Steps until the list is read and the worker has begun.
  const auto worker_work = [&] {
    const auto& worker = w.Search().Descent.worker;
    return worker ? worker->work() : std::int64_t{0};
  };
  while (worker_work() == 0) w.TimerTick();
  for (int round = 0; round < 3; ++round) {
    const std::size_t before = PoEntries().size();
    const std::int64_t work_before = worker_work();
    File::AppendEntry(kInterface, File::WrapSource("10.0.0.2", "?"));
    w.TimerTick();
    w.Timer2Tick();
    // The reply's lines, answered on the tick that took the question.
    const std::vector<std::string> lines = PoEntries();
    ASSERT_GT(lines.size(), before) << "answered on the tick that took it";
    EXPECT_EQ(lines[before], "SENDTO [10.0.0.2] User: ZOR Ravlen GUI program v210");
    // The worker goes on meanwhile.
    while (worker_work() == work_before) w.TimerTick();
  }
  Texts sorted = Points();
  std::sort(sorted.begin(), sorted.end());
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(sorted, labels) << "whatever was adopted holds every label once";
}

TEST_F(SearchModeTest, EveryEditOfTheListStopsTheWorkerAtOnce) {
  Window& w = OpenWithInterface();
  const struct {
    const char* what;
    std::function<void()> edit;
  } edits[] = {
      {"a remote ADD",
       [&] {
         File::AppendEntry(kInterface, File::WrapSource("10.0.0.2", "Add, X7Y7 New"));
         w.Timer2Tick();
       }},
      {"a remote REMOVE",
       [&] {
         File::AppendEntry(kInterface, File::WrapSource("10.0.0.2", "Remove, P1"));
         w.Timer2Tick();
       }},
      {"a rename", [&] { EXPECT_TRUE(w.RenamePoint(2, "Renamed")); }},
      {"a LOAD", [&] { w.LoadBMPClick(); }},
  };
  std::mt19937 rng(4);
  for (const auto& e : edits) {
    SetPoints(RandomLabels(3000, rng));
    NoteMouseEdit(w.Search(), *w.controls().PointList);
    w.SetOptSeq(true);
    const auto& worker = w.Search().Descent.worker;
    while (!worker || worker->work() == 0) w.TimerTick();
    e.edit();
    EXPECT_EQ(w.Search().Descent.phase, LocalDescent::Phase::kStart) << e.what;
    const std::int64_t work = worker->work();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(worker->work(), work) << e.what << ": the worker went on with the old points";
  }
}

}  // namespace
}  // namespace ravlen
