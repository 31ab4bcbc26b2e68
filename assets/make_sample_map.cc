// Draws the sample map Sample.BMP: a small river town with a street grid, blocks of
// houses, a park with a pond, a railway and a few names. Run at build time; the
// drawing is the same on every run.
//
// Usage: make_sample_map OUTPUT.BMP
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdint>
#include <cstdio>

namespace {

// Image size in pixels; the street loops in Streets and the block loops in DrawBlocks stop at
// these bounds.
constexpr int kWidth = 1200;
constexpr int kHeight = 1000;

const QColor kLand(242, 239, 233);
const QColor kWater(170, 211, 223);
const QColor kPark(200, 236, 190);
const QColor kTree(120, 180, 110);
const QColor kBuilding(217, 208, 201);
const QColor kBuildingEdge(190, 178, 170);
const QColor kCasing(180, 170, 160);
const QColor kStreet(255, 255, 255);
const QColor kAvenue(252, 214, 164);
const QColor kPlaza(230, 226, 220);
const QColor kRail(110, 110, 110);
const QColor kInk(60, 60, 60);

// A small linear congruential generator: the same houses on every run and platform.
class Lcg {
 public:
  // Steps the state and returns its upper bits modulo bound, a value in [0, bound); bound must be
  // positive. Each Lcg starts from the same seed, so what it returns depends only on how many
  // calls came before: adding or dropping one call moves every later house or tree.
  int Next(int bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(bound));
  }

 private:
  std::uint64_t state_ = 20240601;
};

// Centre line of the river from x = -20 to x = 1220, both outside the 1200-pixel width, so neither
// end shows in the image.
QPainterPath RiverPath() {
  QPainterPath river(QPointF(-20, 180));
  river.cubicTo(QPointF(250, 120), QPointF(380, 420), QPointF(600, 430));
  river.cubicTo(QPointF(820, 440), QPointF(900, 700), QPointF(1220, 760));
  return river;
}

// Turns a centre line into the filled outline of a band `width` wide, with the ends cut square.
// DrawMap paints this band as water, and DrawBlocks tests houses against it.
QPainterPath Stroked(const QPainterPath& path, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::FlatCap);
  return stroker.createStroke(path);
}

// Blocks that touch either rectangle get no houses.
const QRectF kParkArea(80, 600, 300, 260);
const QRectF kMarket(640, 230, 120, 90);

// Street centre lines: every 110 pixels across and down, and one diagonal avenue.
QList<QLineF> Streets() {
  QList<QLineF> streets;
  // Vertical lines at x = 60, 170, ..., 1160 (11 of them) and horizontal ones at y = 70, 180, ...,
  // 950 (9 of them); DrawBlocks walks the same grid.
  for (int x = 60; x < kWidth; x += 110) streets.append(QLineF(x, 0, x, kHeight));
  for (int y = 70; y < kHeight; y += 110) streets.append(QLineF(0, y, kWidth, y));
  return streets;
}

const QLineF kAvenueLine(0, 980, 1200, 40);
// y = 290 lies on the grid (70 + 2 × 110), so this wider street is drawn over one of the grid
// streets.
const QLineF kMainStreet(0, 290, 1200, 290);

void DrawBlocks(QPainter& p, const QPainterPath& water) {
  Lcg random;
  p.setPen(QPen(kBuildingEdge, 1));
  p.setBrush(kBuilding);
  for (int bx = 60; bx < kWidth; bx += 110) {
    for (int by = 70; by < kHeight; by += 110) {
      // The 90-pixel square 10 pixels in from each street centre line, which keeps it clear of the
      // streets.
      const QRectF block(bx + 10, by + 10, 90, 90);
      // A skipped block draws no random numbers, so moving either area changes the houses of every
      // later block.
      if (block.intersects(kParkArea) || block.intersects(kMarket)) continue;
      for (int i = 0; i < 7; ++i) {
        // Widths run from 16 to 37 and heights from 14 to 33. The offsets keep each house inside
        // its block: w = 37 gives an offset of 0 to 52, so the right edge is at most 89 pixels in.
        // The numbers are drawn even for houses later dropped at the water, so the river does not
        // move the other houses.
        const int w = 16 + random.Next(22), h = 14 + random.Next(20);
        const QRectF house(block.left() + random.Next(90 - w), block.top() + random.Next(90 - h), w, h);
        QPainterPath shape;
        // The house grown by 4 pixels on each side must miss the water band, which leaves a bank
        // between the houses and the river.
        shape.addRect(house.adjusted(-4, -4, 4, 4));
        if (!water.intersects(shape)) p.drawRect(house);
      }
    }
  }
}

void DrawPark(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kPark);
  p.drawRoundedRect(kParkArea, 18, 18);
  p.setBrush(kWater);
  p.drawEllipse(QRectF(190, 690, 90, 55));
  Lcg random;
  p.setBrush(kTree);
  for (int i = 0; i < 45; ++i) {
    // Tree centres fall 15 to 284 pixels right of the park's left edge and 15 to 244 pixels below
    // its top.
    const QPointF at(kParkArea.left() + 15 + random.Next(270), kParkArea.top() + 15 + random.Next(230));
    // This box is the pond's rectangle widened by 10 pixels on every side; points inside it are
    // skipped, so fewer than 45 trees may be drawn.
    if (QRectF(180, 680, 110, 75).contains(at)) continue;
    p.drawEllipse(at, 6, 6);
  }
}

// The casing is drawn first and 3 pixels wider, then the fill on top of it, which leaves a
// 1.5-pixel edge on each side.
void DrawStreet(QPainter& p, const QLineF& line, double width, const QColor& fill) {
  p.setPen(QPen(kCasing, width + 3, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(line);
  p.setPen(QPen(fill, width, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(line);
}

void DrawRailway(QPainter& p) {
  const QLineF rail(0, 520, kWidth, 560);
  p.setPen(QPen(kRail, 5, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(rail);
  // Qt measures dash patterns in pen widths, so {4, 4} at width 3 lays 12-pixel white dashes 12
  // pixels apart over the dark line.
  QPen ties(Qt::white, 3, Qt::CustomDashLine, Qt::FlatCap);
  ties.setDashPattern({4, 4});
  p.setPen(ties);
  p.drawLine(rail);
  p.setPen(QPen(kInk, 1));
  p.setBrush(QColor(205, 160, 150));
  p.drawRect(QRectF(905, 505, 70, 26));
}

void Label(QPainter& p, const QPointF& at, const QString& text, int size, bool italic = false,
           const QColor& color = kInk) {
  QFont font(QStringLiteral("DejaVu Sans"));
  // A pixel size, not a point size, so the text size does not depend on a screen resolution.
  // drawText's point is the left end of the baseline.
  font.setPixelSize(size);
  font.setItalic(italic);
  p.setFont(font);
  p.setPen(color);
  p.drawText(at, text);
}

void DrawLabels(QPainter& p) {
  Label(p, {660, 270}, QStringLiteral("Market Square"), 13);
  Label(p, {150, 630}, QStringLiteral("City Park"), 16, true, QColor(40, 110, 40));
  Label(p, {300, 330}, QStringLiteral("River Ravel"), 18, true, QColor(40, 90, 150));
  Label(p, {905, 500}, QStringLiteral("Station"), 13);
  Label(p, {20, 285}, QStringLiteral("High Street"), 12);
  Label(p, {780, 355}, QStringLiteral("Long Avenue"), 12);
  Label(p, {1010, 975}, QStringLiteral("Ravlen"), 26);
}

void DrawCompass(QPainter& p) {
  const QPointF c(1130, 90);
  p.setPen(QPen(kInk, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 28, 28);
  // A diamond 48 pixels tall and 14 wide inside the circle of radius 28; the N's baseline 32
  // pixels above the centre sits just above the circle.
  QPolygonF needle({c + QPointF(0, -24), c + QPointF(7, 0), c + QPointF(0, 24), c + QPointF(-7, 0)});
  p.setBrush(kInk);
  p.drawPolygon(needle);
  Label(p, c + QPointF(-5, -32), QStringLiteral("N"), 14);
}

QImage DrawMap() {
  // RGB32 has no alpha channel, and every pixel starts in the land colour.
  QImage map(kWidth, kHeight, QImage::Format_RGB32);
  map.fill(kLand);
  QPainter p(&map);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath river = RiverPath();
  const QPainterPath water = Stroked(river, 46);
  p.setPen(Qt::NoPen);
  p.setBrush(kWater);
  p.drawPath(water);
  p.setBrush(kPlaza);
  p.drawRect(kMarket);
  DrawBlocks(p, water);
  // Streets come after the water and the houses, so they cross the river as bridges; the houses
  // sit 10 pixels from each centre line, clear of the streets.
  for (const QLineF& street : Streets()) DrawStreet(p, street, 7, kStreet);
  DrawPark(p);  // over the side streets: the park has none
  // The wide streets come after the park, so the diagonal avenue crosses it. The railway, the
  // names and the compass go last so they stay on top.
  DrawStreet(p, kMainStreet, 12, kAvenue);
  DrawStreet(p, kAvenueLine, 12, kAvenue);
  DrawRailway(p);
  DrawLabels(p);
  DrawCompass(p);
  return map;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.BMP\n", argv[0]);
    return 2;
  }
  // Set only when no platform is given. Offscreen lets the program run at build time without a
  // display, and a QGuiApplication must exist before fonts are used.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // The format is given, so the file is a BMP whatever its name. The exit code is 1 when the write
  // fails and 2 on bad usage.
  if (!DrawMap().save(QString::fromLocal8Bit(argv[1]), "BMP")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
