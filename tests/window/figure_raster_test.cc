// The pixels of lines and circles, in ordinary and in invert mode.
#include <gtest/gtest.h>

#include <QImage>
#include <set>

#include "window/figure_raster.h"

namespace ravlen {
namespace {

// Covered treats every pixel other than this opaque white as drawn.
constexpr QRgb kWhite = 0xFFFFFFFF;

Figure Line(QPoint a, QPoint b) { return {Figure::Kind::kLine, a, b, 0, QColor(255, 0, 0)}; }
Figure Circle(QPoint c, int r) { return {Figure::Kind::kCircle, c, {}, r, QColor(0, 0, 255)}; }

QImage Blank(int w = 60, int h = 60) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(kWhite);
  return image;
}

// Each pixel is shifted by `origin`, so a piece drawn at an offset is compared in the whole
// image's coordinates.
std::set<std::pair<int, int>> Covered(const QImage& image, QPoint origin = {}) {
  std::set<std::pair<int, int>> pixels;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != kWhite) pixels.insert({x + origin.x(), y + origin.y()});
    }
  }
  return pixels;
}

// Each line covers its start but not its end, one pixel per step along the longer axis. For
// example, "shallow" from 0,0 to 4,2 takes four x steps with y at 0, 1, 1, 2. A zero-length line
// draws nothing.
TEST(FigureRasterTest, LinesCoverTheirStartNotTheirEndOnePixelPerStep) {
  struct Case {
    const char* name;
    QPoint from, to;
    std::set<std::pair<int, int>> pixels;
  };
  const Case cases[] = {
      {"across", {2, 3}, {6, 3}, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
      {"backwards", {6, 3}, {2, 3}, {{6, 3}, {5, 3}, {4, 3}, {3, 3}}},
      {"down", {1, 1}, {1, 4}, {{1, 1}, {1, 2}, {1, 3}}},
      {"diagonal", {0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
      {"shallow", {0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {"steep up", {5, 9}, {6, 5}, {{5, 9}, {5, 8}, {6, 7}, {6, 6}}},
      {"a point", {4, 4}, {4, 4}, {}},
  };
  for (const Case& c : cases) {
    QImage image = Blank(12, 12);
    RasterFigures({Line(c.from, c.to)}, false, {0, 0}, &image);
    EXPECT_EQ(Covered(image), c.pixels) << c.name;
  }
}

// The four extreme points of the radius-10 circle lie on it, and the centre does not.
TEST(FigureRasterTest, CircleIsTheMidpointCircleWithEachPixelOnce) {
  QImage ordinary = Blank();
  RasterFigures({Circle({30, 30}, 10)}, false, {0, 0}, &ordinary);
  const auto pixels = Covered(ordinary);
  for (auto [x, y] : {std::pair{40, 30}, {20, 30}, {30, 40}, {30, 20}}) {
    EXPECT_TRUE(pixels.count({x, y})) << x << "," << y;
  }
  EXPECT_FALSE(pixels.count({30, 30}));
  EXPECT_EQ(ordinary.pixel(40, 30), qRgb(0, 0, 255)) << "the figure's colour";
  // In invert mode a pixel plotted twice by one circle would come back white.
  QImage inverted = Blank();
  RasterFigures({Circle({30, 30}, 10)}, true, {0, 0}, &inverted);
  EXPECT_EQ(Covered(inverted), pixels);
  // Invert mode ignores the figure's colour: white inverted is black.
  EXPECT_EQ(inverted.pixel(40, 30), qRgb(0, 0, 0));
}

TEST(FigureRasterTest, InvertModeCancelsFiguresDrawnTwice) {
  QImage image = Blank();
  image.setPixel(15, 15, qRgb(200, 100, 50));
  const QImage before = image;
  const std::vector<Figure> twice = {Circle({20, 20}, 10), Line({15, 15}, {50, 40}),
                                     Circle({20, 20}, 10), Line({15, 15}, {50, 40})};
  RasterFigures({twice[0], twice[1]}, true, {0, 0}, &image);
  // Inverting flips each channel: 200,100,50 becomes 55,155,205. Drawing the same figures again
  // restores the image exactly.
  EXPECT_EQ(image.pixel(15, 15), qRgb(55, 155, 205));
  RasterFigures({twice[2], twice[3]}, true, {0, 0}, &image);
  EXPECT_EQ(image, before);
}

// Four 37 x 41 pieces drawn at their origins must give the same pixels as the whole image within
// 74 x 82, so clipping at piece edges shifts no line or circle.
TEST(FigureRasterTest, PiecesDrawnSeparatelyFitTogether) {
  const std::vector<Figure> figures = {Line({-50, 7}, {130, 93}), Line({90, -20}, {-10, 110}),
                                       Circle({41, 37}, 22), Circle({-5, 60}, 18)};
  QImage whole = Blank(100, 100);
  RasterFigures(figures, true, {0, 0}, &whole);
  std::set<std::pair<int, int>> pieces;
  for (QPoint origin : {QPoint(0, 0), QPoint(37, 0), QPoint(0, 41), QPoint(37, 41)}) {
    QImage piece = Blank(37, 41);
    RasterFigures(figures, true, origin, &piece);
    const auto covered = Covered(piece, origin);
    pieces.insert(covered.begin(), covered.end());
  }
  auto expected = Covered(whole);
  // The pieces reach 74 x 82; compare within them.
  std::erase_if(expected, [](auto p) { return p.first >= 74 || p.second >= 82; });
  EXPECT_EQ(pieces, expected);
  // This guards against two nearly empty sets matching by chance.
  EXPECT_GT(pieces.size(), 200u);
}

// Figures lying wholly outside the image draw nothing. An image that is not RGB32 is left
// untouched.
TEST(FigureRasterTest, FarAwayFiguresAndOtherFormatsLeaveTheImage) {
  QImage image = Blank();
  RasterFigures({Line({-30000, -30000}, {-20000, 30000}), Circle({1000, 1000}, 22)}, true, {0, 0},
                &image);
  EXPECT_TRUE(Covered(image).empty());
  QImage other(10, 10, QImage::Format_ARGB32);
  other.fill(kWhite);
  RasterFigures({Line({0, 0}, {9, 9})}, true, {0, 0}, &other);
  EXPECT_EQ(other.pixel(1, 1), kWhite);
}

}  // namespace
}  // namespace ravlen
