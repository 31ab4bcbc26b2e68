// DrawPath, ShowPoints and the centring on a selected point.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "databank/data.h"
#include "window/file_list_control.h"
#include "window/picture.h"
#include "window/point_list_control.h"
#include "window/scroll_bar.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::CountOtherPixels;
using test::WindowTest;

// The figure a tour leg is expected to record: a red line from a to b, with radius 0 because a
// line has none.
Figure Line(QPoint a, QPoint b) { return {Figure::Kind::kLine, a, b, 0, QColor(255, 0, 0)}; }
Figure Circle(QPoint at, int radius, QColor color) {
  // A marker circle has no second point, so that field stays default.
  return {Figure::Kind::kCircle, at, {}, radius, color};
}
// Colour of the marker circles drawn on the viewport Locs.
const QColor kYellow(255, 255, 0);

class DrawingTest : public WindowTest {
 protected:
  // Writes a white map of the given size, opens the window shown, names the map in BMPfile and
  // loads it, so each test starts with a loaded map of width x height pixels.
  Window& OpenWithMap(int width = 400, int height = 300) {
    WriteImage("C:\\Maps\\Town.bmp", width, height, Qt::white);
    Window& w = OpenShown();
    w.controls().BMPfile->setText("C:\\Maps\\Town.bmp");
    w.LoadBMPClick();
    return w;
  }
  // Figures recorded on the viewport, in viewport coordinates.
  const std::vector<Figure>& LocsFigures() { return window().controls().Locs->Figures(); }
  // Figures recorded on the map picture, in map coordinates.
  const std::vector<Figure>& BMPFigures() { return window().controls().BMP->Figures(); }
  // The map picture's fore colour, which the expected map circles must carry.
  QColor BMPFore() { return window().controls().BMP->ForeColor(); }
};

// Four points but no candidate entries, so a Path click should only wipe both pictures and draw
// nothing.
TEST_F(DrawingTest, EmptyCandidateOrderOnlyClears) {
  Window& w = OpenWithMap();
  SetPoints({"X10Y10 A", "X20Y20 B", "X30Y30 C", "X40Y40 D"});
  // Puts one circle on each picture, so the test can tell whether the Path click cleared them.
  w.controls().Locs->DrawCircle({1, 1}, 1);
  w.controls().BMP->DrawCircle({1, 1}, 1);
  QTest::mouseClick(w.controls().Path, Qt::LeftButton);
  EXPECT_TRUE(LocsFigures().empty());
  EXPECT_TRUE(BMPFigures().empty());
}

TEST_F(DrawingTest, DrawsTheClosedTourInListOrderOnBothPictures) {
  Window& w = OpenWithMap();
  SetPoints({"X50Y50 A", "X150Y60 B", "X140Y160 C", "X40Y150 D"});
  // The second entry has text after its number and still counts as index 0, as the expected
  // figures below show.
  SetCandidates({"2", "0 | X50Y50 A", "3", "1"});
  // Drawing clears first, so only the tour drawn after the last change remains, shifted by both
  // bar values.
  w.controls().HScroll->SetValue(10);
  w.controls().VScroll->SetValue(-5);  // each Change draws the same tour again
  const QPoint p[] = {{50, 50}, {150, 60}, {140, 160}, {40, 150}};
  // Viewport position is map position minus (H, V): A at (50, 50) shows at (40, 55).
  const QPoint shift(10, -5);
  std::vector<Figure> locs, bmp;
  // Each candidate k draws a leg to the entry before it in the point list, wrapping: k = 0 gives m
  // = 3, joining A to D. Every leg records a line and one circle at each end, so four entries make
  // 12 figures.
  for (int k : {2, 0, 3, 1}) {
    const int m = (k + 3) % 4;
    locs.insert(locs.end(), {Line(p[k] - shift, p[m] - shift), Circle(p[k] - shift, 10, kYellow),
                             Circle(p[m] - shift, 10, kYellow)});
    // The map gets the same legs unshifted, in map coordinates, with circles in the map's fore
    // colour.
    bmp.insert(bmp.end(), {Line(p[k], p[m]), Circle(p[k], 10, BMPFore()),
                           Circle(p[m], 10, BMPFore())});
  }
  EXPECT_EQ(LocsFigures(), locs);
  EXPECT_EQ(BMPFigures(), bmp);
}

TEST_F(DrawingTest, OnTheMapTheTwoCirclesOfAPointCancelAndTheLegsShowInverted) {
  Window& w = OpenWithMap();
  SetPoints({"X50Y50 A", "X150Y60 B", "X140Y160 C", "X40Y150 D"});
  SetCandidates({"0", "1", "2", "3"});
  w.DrawPath();
  const QImage map = w.controls().BMP->Render();
  // A(50, 50) with radius 10 has its top at y 40; A ends two legs, so its circle is drawn twice
  // and the white pixel survives.
  EXPECT_EQ(map.pixel(50, 40), qRgb(255, 255, 255)) << "top of A's circles: drawn twice";
  // The midpoint of A(50, 50) and B(150, 60) is (100, 55); a single stroke turns white to black.
  EXPECT_EQ(map.pixel(100, 55), qRgb(0, 0, 0)) << "middle of the leg A-B, inverted";
  // More than 300 changed pixels show that the legs were really painted.
  EXPECT_EQ(CountOtherPixels(map, qRgb(255, 255, 255)) > 300, true);
  // On the viewport the circles show in yellow, where the map does not cover them.
  w.controls().HScroll->SetValue(-200);  // the map moves 200 pixels right
  const QImage view = w.controls().Locs->Render();
  // A at map (50, 50) plus the 200-pixel shift is viewport (250, 50), and the circle's top is 10
  // pixels higher.
  EXPECT_EQ(view.pixel(250, 40), qRgb(255, 255, 0)) << "top of A's circle at viewport x 250";
  // Viewport x 150 lies left of where the shifted map begins at x 200.
  EXPECT_EQ(view.pixel(150, 40), qRgb(0, 0, 0)) << "black background";
}

// Hiding, resizing and showing the window must neither change the rendered map nor drop any
// recorded figure.
TEST_F(DrawingTest, DrawingsSurviveBeingCoveredAndResized) {
  Window& w = OpenWithMap();
  SetPoints({"X50Y50 A", "X150Y60 B", "X140Y160 C", "X40Y150 D"});
  SetCandidates({"0", "1", "2", "3"});
  w.DrawPath();
  const QImage before = w.controls().BMP->Render();
  w.hide();
  w.resize(600, 500);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.controls().BMP->Render(), before);
  // 12 figures: four legs, each a line and two circles.
  EXPECT_EQ(w.controls().BMP->Figures().size(), 12u);
}

TEST_F(DrawingTest, SkipsEntriesOutsideTheListAndUnreadableLabels) {
  Window& w = OpenWithMap();
  SetPoints({"X10Y10 A", "X12 E", "X30Y30 C"});  // X12 E has no Y: unreadable
  // 7 and 3 name no position; -1 neither. 0 joins A to the last point, C.
  SetCandidates({"7", "3", "-1", "0", "1", "2"});
  w.DrawPath();
  const QPoint a(10, 10), c(30, 30);
  // Where one end of a leg is unreadable, the line is dropped but the readable end's circle is
  // still drawn: entry 1 joins E to A, entry 2 joins C to E.
  EXPECT_EQ(LocsFigures(), (std::vector<Figure>{
                               Line(a, c), Circle(a, 10, kYellow), Circle(c, 10, kYellow),  // 0
                               Circle(a, 10, kYellow),                                       // 1
                               Circle(c, 10, kYellow)}));                                    // 2
  // An empty point list makes DrawPath clear the viewport and draw nothing.
  SetPoints({});
  w.DrawPath();
  EXPECT_TRUE(LocsFigures().empty());
}

TEST_F(DrawingTest, ShowPointsWithoutSelectionMarksEveryPoint) {
  RegisterPoInput();
  Window& w = OpenWithMap(100, 80);
  // A label with Y before X is not read and gets no marker.
  SetPoints({"X10Y20 A", "Y1X1 bad", "X30Y40 C"});
  w.controls().HScroll->SetValue(5);
  // The viewport's Click (a real click would first select a point by its MouseUp).
  w.LocsClick();
  // Viewport markers sit at map position minus the shift of 5, with radius 10; map markers keep
  // map coordinates and use radius 20.
  EXPECT_EQ(LocsFigures(), (std::vector<Figure>{Circle({5, 20}, 10, kYellow),
                                                Circle({25, 40}, 10, kYellow)}));
  EXPECT_EQ(BMPFigures(), (std::vector<Figure>{Circle({10, 20}, 20, BMPFore()),
                                               Circle({30, 40}, 20, BMPFore())}));
  EXPECT_EQ(w.controls().HScroll->value(), 5) << "no selection: no scrolling";
  // With nothing selected, nothing is written to the remote user's input file.
  EXPECT_FALSE(Exists("C:\\ZORC\\PO.in"));
  SetPoints({});
  // An empty list leaves ShowPoints nothing to mark, and the earlier markers are gone.
  w.ShowPoints();
  EXPECT_TRUE(LocsFigures().empty());
}

TEST_F(DrawingTest, SelectingAnnouncesThenCentresThenRingsThePoint) {
  RegisterPoInput();
  // A node file in the folder that FileLoc names gives UserList an entry; selecting it below makes
  // Win_B the remote user.
  WriteFile("C:\\Nodes\\Win_B", "node");
  Data::Set("C:\\FileLoc", "ZORC Cluster Nodes", "C:\\Nodes");
  Window& w = OpenWithMap(800, 600);
  w.controls().UserList->item(0)->setSelected(true);
  SetPoints({"X10Y10 A", "X400Y300 B", "X20Y30 C"});
  std::vector<std::string> sent_before_scrolling;
  // Captures the input file at the first horizontal change, to prove the Select announcement is
  // written before centring begins.
  QObject::connect(w.controls().HScroll, &ScrollBar::Change, [&] {
    if (sent_before_scrolling.empty()) sent_before_scrolling = PoEntries();
  });
  w.controls().PointList->Select(1);  // runs the list's Click: ShowPoints
  EXPECT_EQ(sent_before_scrolling,
            (std::vector<std::string>{"SENDTO [Win_B] Ravlen: Select, B"}));
  EXPECT_TRUE(w.controls().SelectPoint->isChecked());
  // Centred within 30 pixels of the middle.
  const int h = w.controls().HScroll->value(), v = w.controls().VScroll->value();
  // B sits at map x 400, which shows at 400 - h; centred means near half the inner width.
  const double dx = 400 - h - w.controls().Locs->InnerWidth() / 2.0;
  const double dy = 300 - v - w.controls().Locs->InnerHeight() / 2.0;
  EXPECT_LT(std::hypot(dx, dy), 30);
  // Each scroll change redrew the (empty) tour, clearing A's marker; the rings and
  // C's marker remain.
  const QPoint b(400, 300), c(20, 30), shift(h, v);
  // Three rings of radius 18, 20 and 22 mark B, and C keeps its single marker; all are shifted by
  // the final bar values.
  EXPECT_EQ(LocsFigures(),
            (std::vector<Figure>{Circle(b - shift, 18, kYellow), Circle(b - shift, 20, kYellow),
                                 Circle(b - shift, 22, kYellow), Circle(c - shift, 10, kYellow)}));
  // On the map the rings keep their radii, while C's marker has the map radius of 20.
  EXPECT_EQ(BMPFigures(), (std::vector<Figure>{Circle(b, 18, BMPFore()), Circle(b, 20, BMPFore()),
                                               Circle(b, 22, BMPFore()),
                                               Circle(c, 20, BMPFore())}));
}

class CentringTest : public DrawingTest {
 protected:
  // A viewport 300 pixels wide inside: client width 419 gives Locs 304 pixels.
  Window& OpenWithNarrowViewport() {
    // A 1200 x 900 map leaves room to scroll in both directions.
    Window& w = OpenWithMap(1200, 900);
    w.resize(419, 400);
    // Locs' inner width is 4 pixels less than its width, so 304 becomes 300 and the centre x is
    // 150.
    EXPECT_EQ(w.controls().Locs->InnerWidth(), 300);
    return w;
  }
  // Records every value HScroll takes from now on.
  void RecordH() {
    QObject::connect(window().controls().HScroll, &ScrollBar::Change,
                     [this] { h_values_.push_back(window().controls().HScroll->value()); });
  }
  // HScroll values, in the order its Change reported them.
  std::vector<int> h_values_;
};

TEST_F(CentringTest, EachPassMovesATenthOfTheWayRoundingHalvesToEven) {
  Window& w = OpenWithNarrowViewport();
  RecordH();
  const int centre_y = w.controls().Locs->InnerHeight() / 2;
  // y is already at the viewport's centre, so only the horizontal bar should move.
  w.CentreOnPoint({500, static_cast<std::int16_t>(centre_y)});
  ASSERT_GE(h_values_.size(), 2u);
  // The first pass moves a tenth of 500 - 0 - 150 = 350, which is 35.
  EXPECT_EQ(h_values_[0], 35);
  EXPECT_EQ(h_values_[1], 66) << "35 + 31.5 = 66.5 rounds to the even 66";
  // Passes stop once the point is within 30 pixels of the centre x of 150.
  EXPECT_LT(std::abs(500 - w.controls().HScroll->value() - 150), 30);
  EXPECT_EQ(w.controls().VScroll->value(), 0);
}

TEST_F(CentringTest, MakesOnePassEvenWhenThePointIsNearTheMiddle) {
  Window& w = OpenWithNarrowViewport();
  RecordH();
  const int centre_y = w.controls().Locs->InnerHeight() / 2;
  // The point is 20 pixels from the centre, inside the 30-pixel margin, yet one pass of 20 / 10 =
  // 2 still runs.
  w.CentreOnPoint({170, static_cast<std::int16_t>(centre_y)});
  EXPECT_EQ(h_values_, (std::vector<int>{2}));
}

TEST_F(CentringTest, EndsWhenTheBarsCannotGoFurther) {
  Window& w = OpenWithNarrowViewport();
  RecordH();
  // The point lies far outside the 1200 x 900 map, so the bars run out before centring can reach
  // it.
  SetPoints({"X3000Y3000 FAR"});
  w.controls().PointList->Select(0);
  const int h = w.controls().HScroll->value();
  EXPECT_LE(h, 1000);
  EXPECT_GT(h, 800);
  // The final bar value is the last one Change reported, so no pass changed the bar without
  // reporting it.
  EXPECT_EQ(h_values_.back(), h);
  // The rings are drawn as usual.
  ASSERT_EQ(LocsFigures().size(), 3u);
  EXPECT_EQ(LocsFigures()[2].radius, 22);
}

TEST_F(CentringTest, PendingEventsRunBetweenPasses) {
  Window& w = OpenWithNarrowViewport();
  bool ran = false;
  // A zero-delay timer can fire only if CentreOnPoint lets queued events run during its passes.
  QTimer::singleShot(0, [&] { ran = true; });
  w.CentreOnPoint({900, 100});
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ravlen
