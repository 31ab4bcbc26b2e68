/*
 * Converts twips to pixels, gives the designed control rectangles, and resizes them for a new
 * outer size; OuterSizeTwips produces the W and H that Layout takes.
 */
#include "window/layout.h"

namespace ravlen {

int TwipsToPixels(int twips) {
  const int half = kTwipsPerPixel / 2;
  // Rounds to the nearest pixel, the same way on both sides of zero: with half 7, 22 twips give 29
  // / 15 = 1 pixel, 23 give 30 / 15 = 2, and -23 gives -2.
  return twips >= 0 ? (twips + half) / kTwipsPerPixel : -((-twips + half) / kTwipsPerPixel);
}

ControlGeometry DesignGeometry() {
  ControlGeometry g;
  g.UserList = {0, 2640, 1332, 456};
  g.PointList = {0, 3360, 1335, 1212};
  g.Center = {5880, 4440, 255, 255};
  g.Path = {0, 1920, 1335, 372};
  g.OptSeq = {0, 1560, 1332, 372};
  g.DeletePoint = {0, 1080, 1335, 375};
  g.SelectPoint = {0, 720, 1335, 375};
  g.LoadBMP = {5040, 0, 1092, 285};
  g.BMPfile = {0, 0, 5052, 285};
  g.NewPoint = {0, 360, 1335, 375};
  g.VScroll = {5880, 360, 255, 4095};
  g.HScroll = {1440, 4440, 4452, 255};
  g.Locs = {1440, 360, 4455, 4095};
  g.PointList2 = {0, 3720, 1335, 1008};
  g.Label2 = {0, 2400, 1332, 252};
  g.Label1 = {0, 3120, 1332, 252};
  return g;
}

namespace {

// A size the toolkit accepts; a negative one leaves the control as it was.
void SetSize(int* size, int value) {
  if (value >= 0) *size = value;
}

}  // namespace

void Layout(int W, int H, ControlGeometry& g) {
  // Heights follow H. With H 6000, PointList becomes 6000 - 3360 - 600 = 2040; with H 3000 the
  // value is negative and the old height stays.
  SetSize(&g.PointList.Height, H - g.PointList.Top - 600);                          // 1
  SetSize(&g.VScroll.Height, H - g.VScroll.Top - 600 - g.Center.Height);            // 2
  SetSize(&g.Locs.Height, H - g.Locs.Top - 600 - g.Center.Height);                  // 3
  // Center and HScroll follow VScroll's bottom edge, so they must come after step 2 has set
  // VScroll's height.
  g.Center.Top = g.VScroll.Top + g.VScroll.Height;                                  // 4
  g.HScroll.Top = g.Center.Top;                                                     // 5
  SetSize(&g.Locs.Width, W - g.VScroll.Width - g.PointList.Width - 250);            // 6
  g.VScroll.Left = g.Locs.Left + g.Locs.Width;                                      // 7
  SetSize(&g.HScroll.Width, g.Locs.Width);                                          // 8
  g.Center.Left = g.HScroll.Left + g.HScroll.Width;                                 // 9
  SetSize(&g.BMPfile.Width, W - g.LoadBMP.Width - 150);                             // 10
  g.LoadBMP.Left = g.BMPfile.Width;                                                 // 11
}

void OuterSizeTwips(int client_width, int client_height, const FrameMargins& frame, int* W,
                    int* H) {
  // A top margin no wider than the sides means there is no title bar. With the nominal frame, a
  // 412 x 316 client gives W = (412 + 8) x 15 = 6300 and H = (316 + 37) x 15 = 5295.
  const bool has_title_bar = frame.Top > frame.Left;
  const FrameMargins& used = has_title_bar ? frame : kNominalFrame;
  *W = (client_width + used.Left + used.Right) * kTwipsPerPixel;
  *H = (client_height + used.Top + used.Bottom) * kTwipsPerPixel;
}

}  // namespace ravlen
