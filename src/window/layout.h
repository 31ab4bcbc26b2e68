// Where the window's controls stand, in twips, and how they follow the window's size.
//
// The layout is a pure function of the window's outer size (frame and title bar
// included), so it is tested without a window; the window converts the twips to
// pixels at a fixed 15 twips per pixel.
#pragma once

namespace ravlen {

inline constexpr int kTwipsPerPixel = 15;

// Twips to whole pixels, rounded to the nearest pixel.
int TwipsToPixels(int twips);

struct TwipRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TwipRect&) const = default;
};

// The placed controls of the window, by their names.
struct ControlGeometry {
  TwipRect UserList, PointList, Center, Path, OptSeq, DeletePoint, SelectPoint, LoadBMP,
      BMPfile, NewPoint, VScroll, HScroll, Locs, PointList2, Label2, Label1;
  bool operator==(const ControlGeometry&) const = default;
};

// The places and sizes the controls have when the window is created.
ControlGeometry DesignGeometry();

// The client area at creation, in twips.
inline constexpr int kDesignClientWidth = 6180;
inline constexpr int kDesignClientHeight = 4740;

// The eleven layout steps for an outer size of W x H twips, applied in order to the
// geometry as it stands (each step reads what earlier steps left). A width or height
// that would fall below zero is not applied: that control keeps its size and the
// remaining steps still run.
void Layout(int W, int H, ControlGeometry& geometry);

// Frame widths around the client area, in pixels.
struct FrameMargins {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The frame that the layout's margins were made for: a sizable frame of 4 pixels on
// every side and a title bar of 29 pixels.
inline constexpr FrameMargins kNominalFrame{4, 33, 4, 4};

// The outer size in twips of a window whose client area is width x height pixels.
// A frame with a title bar (its top wider than its sides) is taken as it is; without
// one (no window manager, or the offscreen platform, which reports thin equal
// margins) the nominal frame stands in, so that the controls fill the client area as
// designed whatever the platform draws around it.
void OuterSizeTwips(int client_width, int client_height, const FrameMargins& frame, int* W,
                    int* H);

}  // namespace ravlen
