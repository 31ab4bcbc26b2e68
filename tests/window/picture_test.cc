// The picture view: retained figures, clearing, invert mode and auto-size.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "window/picture.h"
#include "window_test_support.h"

namespace ravlen {
namespace {

using test::App;
using test::CountOtherPixels;

// Figures are recorded, not only painted. A line keeps the colour passed to it, while a circle
// given none takes the fore colour set just before, with an empty second point and its radius in
// the fourth field.
TEST(PictureTest, KeepsFiguresUntilCleared) {
  App();
  Picture picture(true, nullptr);
  picture.resize(104, 104);
  picture.SetForeColor(QColor(255, 255, 0));
  picture.DrawLine({1, 2}, {30, 40}, QColor(255, 0, 0));
  picture.DrawCircle({50, 50}, 10);
  ASSERT_EQ(picture.Figures().size(), 2u);
  EXPECT_EQ(picture.Figures()[0],
            (Figure{Figure::Kind::kLine, {1, 2}, {30, 40}, 0, QColor(255, 0, 0)}));
  EXPECT_EQ(picture.Figures()[1],
            (Figure{Figure::Kind::kCircle, {50, 50}, {}, 10, QColor(255, 255, 0)}));
  EXPECT_EQ(picture.InnerWidth(), 100) << "a two-pixel border on each side";
  // Clear drops every recorded figure.
  picture.Clear();
  EXPECT_TRUE(picture.Figures().empty());
}

// Render paints the recorded figures over the back colour on each call. The circle of radius 10 is
// lit at x 60 on its centre row, and the line along row 0 covers x 42.
TEST(PictureTest, PaintsFiguresInTheirColoursOverTheBackground) {
  App();
  Picture picture(false, nullptr);
  picture.resize(100, 100);
  picture.SetBackColor(Qt::black);
  picture.SetForeColor(QColor(255, 255, 0));
  picture.DrawCircle({50, 50}, 10);
  picture.DrawLine({0, 0}, {99, 0}, QColor(255, 0, 0));
  const QImage shown = picture.Render();
  EXPECT_EQ(shown.pixel(60, 50), qRgb(255, 255, 0)) << "right end of the circle";
  EXPECT_EQ(shown.pixel(50, 50), qRgb(0, 0, 0)) << "an outline, not a disc";
  EXPECT_EQ(shown.pixel(42, 0), qRgb(255, 0, 0));
  // Repainting gives the same picture: the figures are kept, not painted once.
  EXPECT_EQ(picture.Render(), shown);
}

// In invert mode each drawn pixel becomes 255 minus the one beneath, so (200, 100, 50) turns to
// (55, 155, 205). A second identical circle restores the map, and a figure's own colour plays no
// part.
TEST(PictureTest, InvertModeCancelsAFigureDrawnTwice) {
  App();
  QImage map(120, 100, QImage::Format_RGB32);
  map.fill(qRgb(200, 100, 50));
  Picture picture(false, nullptr);
  picture.SetAutoSize(true);
  picture.SetInvert(true);
  picture.SetImage(map);
  EXPECT_EQ(picture.size(), QSize(120, 100)) << "takes the size of its image";
  picture.DrawCircle({60, 50}, 10);
  QImage once = picture.Render();
  const int covered = CountOtherPixels(once, qRgb(200, 100, 50));
  // A radius-10 outline runs about 2 * pi * 10, some 63 pixels, so more than 40 must differ from
  // the map colour.
  EXPECT_GT(covered, 40);
  EXPECT_EQ(once.pixel(70, 50), qRgb(55, 155, 205)) << "the inverse of the map colour";
  picture.DrawCircle({60, 50}, 10);
  EXPECT_EQ(CountOtherPixels(picture.Render(), qRgb(200, 100, 50)), 0);
  // Colour does not matter in invert mode: a red line inverts too.
  picture.DrawLine({0, 0}, {119, 0}, QColor(255, 0, 0));
  EXPECT_EQ(picture.Render().pixel(5, 0), qRgb(55, 155, 205));
}

// With auto-size on, an empty image shrinks the picture to 0 x 0. The recorded circle survives for
// whatever image comes next.
TEST(PictureTest, ImageReplacedOrRemovedKeepsTheFigures) {
  App();
  Picture picture(false, nullptr);
  picture.SetAutoSize(true);
  QImage map(30, 20, QImage::Format_RGB32);
  map.fill(Qt::white);
  picture.SetImage(map);
  picture.DrawCircle({5, 5}, 2);
  picture.SetImage(QImage());
  EXPECT_EQ(picture.size(), QSize(0, 0));
  EXPECT_EQ(picture.Figures().size(), 1u);
}

// MouseUp reports the button as its Qt value (left 1, right 2) and the position on the Surface,
// which sits at (2, 2) inside the bordered picture, so these are inner coordinates. Click follows
// only the left button's release.
TEST(PictureTest, ReportsMouseInInnerCoordinatesAndClicksAfterMouseUp) {
  App();
  Picture picture(true, nullptr);
  picture.resize(100, 100);
  picture.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picture));
  std::vector<std::string> events;
  QObject::connect(&picture, &Picture::MouseUp,
                   [&](Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
                     events.push_back("up " + std::to_string(button) + " " + std::to_string(x) +
                                      "," + std::to_string(y));
                   });
  QObject::connect(&picture, &Picture::Click, [&] { events.push_back("click"); });
  QTest::mouseClick(picture.Surface(), Qt::LeftButton, {}, QPoint(10, 20));
  QTest::mouseClick(picture.Surface(), Qt::RightButton, {}, QPoint(30, 40));
  EXPECT_EQ(events, (std::vector<std::string>{"up 1 10,20", "click", "up 2 30,40"}));
  EXPECT_EQ(picture.Surface()->mapTo(&picture, QPoint(0, 0)), QPoint(2, 2));
}

}  // namespace
}  // namespace ravlen
