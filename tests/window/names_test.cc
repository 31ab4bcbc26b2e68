// Names that can be read in the window: each point-list entry's whole text as its
// tooltip, and "Show names on the map" on the right click of "Draw path", which draws
// each name beside its circle on light and dark maps alike; through the real window.
#include <QAction>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolTip>

#include "databank/data.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

class NamesTest : public WindowTest {
 protected:
  // A 300 x 200 map of one colour, loaded with the list `stored`.
  Window& OpenMap(QColor colour, const std::string& stored) {
    WriteImage("C:\\Maps\\Town.bmp", 300, 200, colour);
    WriteFile("C:\\Ravlen\\Town.bmp.pixlist", stored);
    Window& w = OpenShown();
    w.OpenMap("C:\\Maps\\Town.bmp");
    return w;
  }
  // The tooltip that hovering over the entry at `row` shows.
  QString ToolTipOf(int row) {
    PointListControl* list = window().controls().PointList;
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QHelpEvent hover(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &hover);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }
  // The viewport as it shows now (the map inside it included).
  QImage Shown() { return window().controls().Locs->Surface()->grab().toImage(); }
};

TEST_F(NamesTest, EachEntryShowsItsWholeTextAsATooltip) {
  Window& w = OpenMap(Qt::white, "X752Y355 Old Mill\r\nX10Y10 A\r\n");
  const std::string long_name(300, 'n');
  SetPoints({"X752Y355 Old Mill", "X10Y10 A", "X1Y1 <img src=\"/dev/zero\">", "X2Y2 " + long_name});
  EXPECT_EQ(ToolTipOf(0), "X752Y355 Old Mill");
  EXPECT_EQ(ToolTipOf(1), "X10Y10 A");
  // Markup from another node is shown as text, not read as markup.
  const QString markup = ToolTipOf(2);
  EXPECT_TRUE(markup.contains("&lt;img src=&quot;/dev/zero&quot;&gt;")) << markup.toStdString();
  EXPECT_FALSE(markup.contains("<img")) << markup.toStdString();
  // A long text is whole, wrapped by the tooltip.
  EXPECT_TRUE(ToolTipOf(3).contains(QString::fromStdString(long_name)));
  // Below the last entry there is none.
  PointListControl* list = w.controls().PointList;
  const QPoint below(5, list->viewport()->height() - 2);
  ASSERT_EQ(list->itemAt(below), nullptr);
  QHelpEvent hover(QEvent::ToolTip, below, list->viewport()->mapToGlobal(below));
  QApplication::sendEvent(list->viewport(), &hover);
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
}

// Pixels of `image` in `area` darker than 64 and lighter than 192 in every channel.
std::pair<int, int> DarkAndLight(const QImage& image, const QRect& area) {
  int dark = 0, light = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() < 64 && c.green() < 64 && c.blue() < 64) ++dark;
      if (c.red() > 192 && c.green() > 192 && c.blue() > 192) ++light;
    }
  }
  return {dark, light};
}

TEST_F(NamesTest, NamesOnTheMapAreDrawnBesideTheCirclesOnlyWhenChosen) {
  for (const QColor colour : {QColor(Qt::white), QColor(Qt::black), QColor(40, 60, 120)}) {
    SCOPED_TRACE(colour.name().toStdString());
    Window& w = OpenMap(colour, "X60Y50 Old Mill\r\nX60Y150 Lighthouse\r\n");
    SetCandidates({"0", "1"});
    EXPECT_FALSE(w.ShowingNames()) << "off by default";
    EXPECT_FALSE(w.controls().ShowNames->isChecked());
    // Right of each point, beyond its circles; the tour's leg runs straight down at x 60.
    const QRect beside_mill(60 + 26, 50 - 6, 60, 12), beside_lighthouse(60 + 26, 150 - 6, 60, 12);
    w.PathClick();
    QImage shown = Shown();
    EXPECT_EQ(test::CountOtherPixels(shown.copy(beside_mill), colour.rgb()), 0);
    EXPECT_EQ(test::CountOtherPixels(shown.copy(beside_lighthouse), colour.rgb()), 0);

    w.controls().ShowNames->trigger();  // as a click on the menu entry
    EXPECT_TRUE(w.ShowingNames());
    EXPECT_EQ(Data::Query(Declarations::ConfigPath, "ShowNames"), "Yes");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown() != shown; }, 2000)) << "drawn at once";
    shown = Shown();
    for (const QRect& area : {beside_mill, beside_lighthouse}) {
      // Dark letters on a light box, whatever the map's colour.
      const auto [dark, light] = DarkAndLight(shown, area);
      EXPECT_GT(dark, 15) << "letters";
      EXPECT_GT(light, 200) << "the box around them";
    }
    // Left of the points nothing but the circles.
    EXPECT_EQ(test::CountOtherPixels(shown.copy(QRect(60 - 40, 50 - 6, 25, 12)), colour.rgb()), 0);
    // The selection's markers and rings keep the names beside them, where the centring
    // has brought them.
    w.controls().PointList->Select(1);
    QApplication::processEvents();
    const QPoint scrolled(w.controls().HScroll->value(), w.controls().VScroll->value());
    ASSERT_NE(scrolled, QPoint(0, 0));
    EXPECT_GT(DarkAndLight(Shown(), beside_lighthouse.translated(-scrolled)).first, 15);

    w.controls().ShowNames->trigger();
    EXPECT_FALSE(w.ShowingNames());
    EXPECT_EQ(Data::Query(Declarations::ConfigPath, "ShowNames"), "No");
    w.PathClick();
    QApplication::processEvents();
    EXPECT_EQ(test::CountOtherPixels(Shown().copy(beside_mill), colour.rgb()), 0);
  }
}

TEST_F(NamesTest, TheChoiceIsKeptAcrossARestart) {
  Window* w = &Open();
  EXPECT_EQ(Data::Query(Declarations::ConfigPath, "ShowNames"), "") << "nothing stored unasked";
  w->SetShowNames(true);
  w = &Open();
  EXPECT_TRUE(w->ShowingNames());
  EXPECT_TRUE(w->controls().ShowNames->isChecked());
  // The entry is on the right-click menu of "Draw path", apart from the tour's entries.
  EXPECT_TRUE(w->controls().PathMenu->actions().contains(w->controls().ShowNames));
  w->UpdatePathMenu();
  EXPECT_TRUE(w->controls().ShowNames->isEnabled()) << "also without a tour";
  Data::Set(Declarations::ConfigPath, "ShowNames", "maybe");
  EXPECT_FALSE(Open().ShowingNames());
}

}  // namespace
}  // namespace ravlen
