// The layout as a pure function of the outer size, without a window.
#include <gtest/gtest.h>

#include "window/layout.h"

namespace ravlen {
namespace {

// One outer size in twips and the seven rectangles Layout must give for it. Each rectangle reads
// as left, top, width, height, as the sums below confirm: Center's top 4545 = VScroll's top 360 +
// height 4185.
struct LayoutCase {
  const char* name;
  int W, H;
  TwipRect Locs, VScroll, HScroll, Center, PointList, BMPfile, LoadBMP;
};

// The table pins the formulas. For 6444 x 5400: Locs width W - 1840 = 4604 and height H - 1215 =
// 4185, VScroll left W - 400 = 6044, HScroll top 360 + 4185 = 4545, PointList height H - 3960 =
// 1440, BMPfile width W - 1242 = 5202, and LoadBMP starts where BMPfile ends.
TEST(LayoutTest, FormulasGiveThePlacesForAnOuterSize) {
  const LayoutCase cases[] = {
      {"6444x5400", 6444, 5400, {1440, 360, 4604, 4185}, {6044, 360, 255, 4185},
       {1440, 4545, 4604, 255}, {6044, 4545, 255, 255}, {0, 3360, 1335, 1440},
       {0, 0, 5202, 285}, {5202, 0, 1092, 285}},
      {"design size", 6300, 5295, {1440, 360, 4460, 4080}, {5900, 360, 255, 4080},
       {1440, 4440, 4460, 255}, {5900, 4440, 255, 255}, {0, 3360, 1335, 1335},
       {0, 0, 5058, 285}, {5058, 0, 1092, 285}},
      {"large", 15000, 12000, {1440, 360, 13160, 10785}, {14600, 360, 255, 10785},
       {1440, 11145, 13160, 255}, {14600, 11145, 255, 255}, {0, 3360, 1335, 8040},
       {0, 0, 13758, 285}, {13758, 0, 1092, 285}},
      // Heights of exactly zero are applied.
      {"zero heights", 6444, 3960, {1440, 360, 4604, 2745}, {6044, 360, 255, 2745},
       {1440, 3105, 4604, 255}, {6044, 3105, 255, 255}, {0, 3360, 1335, 0},
       {0, 0, 5202, 285}, {5202, 0, 1092, 285}},
  };
  for (const LayoutCase& c : cases) {
    // Each case starts from the design geometry, because a refused size keeps its earlier value
    // and would otherwise carry over from the previous case.
    ControlGeometry g = DesignGeometry();
    Layout(c.W, c.H, g);
    EXPECT_EQ(g.Locs, c.Locs) << c.name;
    EXPECT_EQ(g.VScroll, c.VScroll) << c.name;
    EXPECT_EQ(g.HScroll, c.HScroll) << c.name;
    EXPECT_EQ(g.Center, c.Center) << c.name;
    EXPECT_EQ(g.PointList, c.PointList) << c.name;
    EXPECT_EQ(g.BMPfile, c.BMPfile) << c.name;
    EXPECT_EQ(g.LoadBMP, c.LoadBMP) << c.name;
  }
}

// After a resize only the sizing fields and dependent positions of the seven rectangles change.
// Every other control, and the anchored left and top edges of the resized ones, keep their design
// values, while BMPfile and LoadBMP sit on the top edge at 0.
TEST(LayoutTest, NothingElseMoves) {
  ControlGeometry g = DesignGeometry();
  Layout(9000, 7000, g);
  const ControlGeometry d = DesignGeometry();
  for (auto [name, got, want] : {std::tuple{"UserList", g.UserList, d.UserList},
                                 {"Path", g.Path, d.Path},
                                 {"OptSeq", g.OptSeq, d.OptSeq},
                                 {"NewPoint", g.NewPoint, d.NewPoint},
                                 {"SelectPoint", g.SelectPoint, d.SelectPoint},
                                 {"DeletePoint", g.DeletePoint, d.DeletePoint},
                                 {"PointList2", g.PointList2, d.PointList2},
                                 {"Label1", g.Label1, d.Label1},
                                 {"Label2", g.Label2, d.Label2}}) {
    EXPECT_EQ(got, want) << name;
  }
  EXPECT_EQ(g.PointList.Top, d.PointList.Top);
  EXPECT_EQ(g.PointList.Width, d.PointList.Width);
  EXPECT_EQ(g.Locs.Left, d.Locs.Left);
  EXPECT_EQ(g.Locs.Top, d.Locs.Top);
  EXPECT_EQ(g.VScroll.Top, d.VScroll.Top);
  EXPECT_EQ(g.HScroll.Left, d.HScroll.Left);
  EXPECT_EQ(g.BMPfile.Top, 0);
  EXPECT_EQ(g.LoadBMP.Top, 0);
}

// A size that would come out negative keeps its previous value. For example, Locs width 1000 -
// 1840 < 0 stays 4604 and its height 500 - 1215 stays 4185. The positions that depend on these
// sizes are still recomputed from whatever sizes stand.
TEST(LayoutTest, SizesBelowZeroAreRefusedAndTheOtherStepsStillRun) {
  ControlGeometry g = DesignGeometry();
  Layout(6444, 5400, g);
  const ControlGeometry before = g;
  // A tiny (minimised) window: every size would fall below zero.
  Layout(1000, 500, g);
  EXPECT_EQ(g.PointList.Height, before.PointList.Height);
  EXPECT_EQ(g.VScroll.Height, before.VScroll.Height);
  EXPECT_EQ(g.Locs.Height, before.Locs.Height);
  EXPECT_EQ(g.Locs.Width, before.Locs.Width);
  EXPECT_EQ(g.HScroll.Width, before.HScroll.Width);
  EXPECT_EQ(g.BMPfile.Width, before.BMPfile.Width);
  // The positions follow the sizes as they stand.
  EXPECT_EQ(g.Center.Top, g.VScroll.Top + g.VScroll.Height);
  // With the kept sizes: 1440 + 4604 = 6044, and LoadBMP's left is BMPfile's kept width, 5202.
  EXPECT_EQ(g.Center.Left, g.HScroll.Left + g.HScroll.Width);
  EXPECT_EQ(g.LoadBMP.Left, g.BMPfile.Width);
}

// Layout(0, 0) refuses every size and leaves the 12000 x 9000 geometry in place, yet the restore
// must still equal a fresh layout. Every restored size here is at or above zero; 8000 x 4000 gives
// PointList a height of only 40.
TEST(LayoutTest, RestoringAfterMinimisingGivesTheFormulasForTheRestoredSize) {
  for (auto [W, H] : {std::pair{6444, 5400}, {8000, 4000}, {20000, 4100}}) {
    ControlGeometry fresh = DesignGeometry();
    Layout(W, H, fresh);
    ControlGeometry g = DesignGeometry();
    Layout(12000, 9000, g);
    Layout(0, 0, g);
    Layout(W, H, g);
    EXPECT_EQ(g, fresh) << W << "x" << H;
  }
}

// Without a title bar, the empty frame and the equal 2-pixel frame both add a fixed 8 pixels
// across and 37 down: 408 * 15 = 6120 by 337 * 15 = 5055 twips. The title-bar frame adds its own 2
// across and 25 down instead.
TEST(LayoutTest, OuterSizeTakesARealTitleBarAndStandsInForNone) {
  struct Case {
    const char* name;
    FrameMargins frame;
    int W, H;
  };
  const Case cases[] = {
      {"no frame", {0, 0, 0, 0}, (400 + 8) * 15, (300 + 37) * 15},
      {"thin equal frame", {2, 2, 2, 2}, (400 + 8) * 15, (300 + 37) * 15},
      {"title bar", {1, 24, 1, 1}, (400 + 2) * 15, (300 + 25) * 15},
  };
  for (const Case& c : cases) {
    int W = 0, H = 0;
    OuterSizeTwips(400, 300, c.frame, &W, &H);
    EXPECT_EQ(W, c.W) << c.name;
    EXPECT_EQ(H, c.H) << c.name;
  }
}

// Rounds to the nearest pixel at 15 twips each: 7/15 = 0.47 gives 0, 8/15 = 0.53 gives 1, 1212/15
// = 80.8 gives 81, -1000/15 = -66.7 gives -67. A whole number of twips never falls exactly on a
// half.
TEST(LayoutTest, TwipsBecomeWholePixels) {
  for (auto [twips, pixels] : {std::pair{0, 0}, {7, 0}, {8, 1}, {15, 1}, {4455, 297},
                               {1212, 81}, {-1000, -67}, {-7, 0}}) {
    EXPECT_EQ(TwipsToPixels(twips), pixels) << twips;
  }
}

}  // namespace
}  // namespace ravlen
