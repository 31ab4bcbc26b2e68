// The layout of the real window, and scrolling: bars, arrow keys and "c".
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::WindowTest;

// Converts each edge and size of a twip rectangle to pixels separately.
QRect Pixels(const TwipRect& r) {
  return QRect(TwipsToPixels(r.Left), TwipsToPixels(r.Top), TwipsToPixels(r.Width),
               TwipsToPixels(r.Height));
}

using WindowLayoutTest = WindowTest;

TEST_F(WindowLayoutTest, ResizingLaysTheControlsOutForTheOuterSize) {
  Window& w = OpenShown();
  // Offscreen there is no title bar: the outer size is the client area plus the
  // nominal frame of 8 x 37 pixels.
  w.resize(422, 323);
  // (422 + 8) x 15 = 6450 and (323 + 37) x 15 = 5400: the layout size is the outer size in twips.
  EXPECT_EQ(w.LayoutWidth(), 6450);
  EXPECT_EQ(w.LayoutHeight(), 5400);
  ControlGeometry expected = DesignGeometry();
  Layout(6450, 5400, expected);
  EXPECT_EQ(w.Geometry(), expected);
  // One layout result written out in twips, so a change to the formulas shows here too.
  EXPECT_EQ(w.Geometry().Locs, (TwipRect{1440, 360, 4610, 4185}));
  Window::Controls& c = w.controls();
  EXPECT_EQ(c.Locs->geometry(), Pixels(expected.Locs));
  EXPECT_EQ(c.VScroll->geometry(), Pixels(expected.VScroll));
  EXPECT_EQ(c.HScroll->geometry(), Pixels(expected.HScroll));
  EXPECT_EQ(c.Center->geometry(), Pixels(expected.Center));
  EXPECT_EQ(c.PointList->geometry(), Pixels(expected.PointList));
  EXPECT_EQ(c.BMPfile->geometry(), Pixels(expected.BMPfile));
  EXPECT_EQ(c.LoadBMP->geometry(), Pixels(expected.LoadBMP));
  // NewPoint is not laid out again; it keeps its design geometry.
  EXPECT_EQ(c.NewPoint->geometry(), Pixels(DesignGeometry().NewPoint));
  // Locs' inner area is 4 pixels narrower than the control.
  EXPECT_EQ(c.Locs->InnerWidth(), c.Locs->width() - 4);
}

TEST_F(WindowLayoutTest, ShrinkingBelowTheControlsAndBackRestoresTheFormulas) {
  Window& w = OpenShown();
  w.resize(900, 700);
  const ControlGeometry large = w.Geometry();
  w.resize(20, 20);
  // The layout keeps the previous geometry when the formulas would give a negative width.
  EXPECT_EQ(w.Geometry().Locs.Width, large.Locs.Width) << "a negative width is refused";
  w.resize(500, 400);
  ControlGeometry expected = DesignGeometry();
  // Growing again applies the formulas to the new outer size, (client + frame) x 15.
  Layout((500 + 8) * 15, (400 + 37) * 15, expected);
  EXPECT_EQ(w.Geometry(), expected);
}

class ScrollingTest : public WindowTest {
 protected:
  // Puts a figure on Locs that any DrawPath would clear.
  void Mark() { window().controls().Locs->DrawCircle({1, 1}, 1); }
  // True once Locs' figures are empty, meaning a DrawPath cleared Mark; with no candidates it
  // draws nothing new.
  bool Redrawn() { return window().controls().Locs->Figures().empty(); }
};

TEST_F(ScrollingTest, ArrowKeysMoveTheMapOnePixel) {
  struct Case {
    Qt::Key key;
    int h, v;
  };
  // Up adds 1 to VScroll, which puts the map at y -1; Left adds 1 to HScroll, which puts it at x
  // -1.
  const Case cases[] = {{Qt::Key_Up, 0, 1},
                        {Qt::Key_Down, 0, -1},
                        {Qt::Key_Left, 1, 0},
                        {Qt::Key_Right, -1, 0}};
  Window& w = OpenShown();
  Window::Controls& c = w.controls();
  for (const Case& k : cases) {
    c.HScroll->SetValue(0);
    c.VScroll->SetValue(0);
    Mark();
    // The viewport has the focus and leaves arrows to the window.
    QTest::keyClick(c.Locs, k.key);
    EXPECT_EQ(c.HScroll->value(), k.h) << k.key;
    EXPECT_EQ(c.VScroll->value(), k.v) << k.key;
    EXPECT_EQ(c.BMP->pos(), QPoint(-k.h, -k.v)) << k.key;
    EXPECT_TRUE(Redrawn()) << k.key;
  }
  c.HScroll->SetValue(0);
  c.VScroll->SetValue(0);
  Mark();
  // Other keys neither scroll nor redraw.
  for (Qt::Key other : {Qt::Key_A, Qt::Key_Space, Qt::Key_PageUp}) QTest::keyClick(c.Locs, other);
  EXPECT_EQ(c.HScroll->value(), 0);
  EXPECT_EQ(c.VScroll->value(), 0);
  EXPECT_FALSE(Redrawn());
}

TEST_F(ScrollingTest, ValuesBeyondTheEndsAreRefused) {
  Window& w = Open();
  Window::Controls& c = w.controls();
  c.VScroll->SetValue(999);
  // This call raises VScroll by one, as the Up key does, and reaches the upper end of 1000.
  w.FormKeyDown(38, 0);
  EXPECT_EQ(c.VScroll->value(), 1000);
  EXPECT_EQ(c.BMP->y(), -1000);
  Mark();
  // A step past 1000 is refused: the value and the map stay put.
  w.FormKeyDown(38, 0);
  EXPECT_EQ(c.VScroll->value(), 1000);
  EXPECT_FALSE(Redrawn()) << "a refused value runs no Change";
  // -1000 is the lower end; the Right step below would go past it.
  c.HScroll->SetValue(-1000);
  Mark();
  w.FormKeyDown(39, 1);
  EXPECT_EQ(c.HScroll->value(), -1000);
  EXPECT_EQ(c.BMP->x(), 1000);
  EXPECT_FALSE(Redrawn());
}

TEST_F(ScrollingTest, UserScrollingMovesTheMapAndRedraws) {
  Window& w = OpenShown();
  Window::Controls& c = w.controls();
  Mark();
  c.HScroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // A single step is 5 pixels.
  EXPECT_EQ(c.BMP->x(), -5);
  EXPECT_TRUE(Redrawn());
  c.VScroll->triggerAction(QAbstractSlider::SliderPageStepSub);
  // A page step is 100: VScroll falls to -100 and the map moves down to y 100.
  EXPECT_EQ(c.BMP->y(), 100);
}

TEST_F(ScrollingTest, CentreButtonResetsBothBarsVerticalFirst) {
  Window& w = OpenShown();
  Window::Controls& c = w.controls();
  Mark();
  QTest::mouseClick(c.Center, Qt::LeftButton);
  // With both bars already at 0 the click changes nothing and so triggers no drawing.
  EXPECT_FALSE(Redrawn()) << "both values 0 already: no Change, no drawing";

  c.HScroll->SetValue(30);
  c.VScroll->SetValue(-40);
  std::vector<std::string> order;
  QObject::connect(c.VScroll, &ScrollBar::Change, [&] { order.push_back("V"); });
  QObject::connect(c.HScroll, &ScrollBar::Change, [&] { order.push_back("H"); });
  c.BMP->move(7, 9);  // wherever the map stands, it ends at the corner
  QTest::mouseClick(c.Center, Qt::LeftButton);
  // The vertical bar is reset before the horizontal one.
  EXPECT_EQ(order, (std::vector<std::string>{"V", "H"}));
  EXPECT_EQ(c.HScroll->value(), 0);
  EXPECT_EQ(c.VScroll->value(), 0);
  // The map is placed by the bar values, so a map moved by hand still returns to (0, 0).
  EXPECT_EQ(c.BMP->pos(), QPoint(0, 0));
}

}  // namespace
}  // namespace ravlen
