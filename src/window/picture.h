// A picture view: an optional image on a background colour, with figures (lines and
// circle outlines) drawn onto it. The figures are kept, not painted once: the view
// repaints them whenever it is exposed, so they survive the window being covered,
// moved or resized, and they last until Clear().
//
// Beside the figures a view holds name tags: a short text on a light box, painted
// over the figures in ordinary mode (never inverted), so that it reads on light and
// dark images alike; Clear() removes them with the figures.
//
// Coordinates are pixels of the inner area (inside the border, when there is one).
// Child views belong on Surface(), so that they sit in the same coordinates.
#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <vector>

#include "window/figure_raster.h"

namespace ravlen {

struct NameTag {
  QPoint at;  // the middle of the light box's left edge; the text stands in the box
  QString text;
};

class Picture : public QFrame {
  Q_OBJECT

 public:
  // A bordered view has a sunken two-pixel border around its inner area.
  Picture(bool bordered, QWidget* parent);

  // The inner area: the parent for child views, and the source of mouse events.
  QWidget* Surface() const { return surface_; }
  int InnerWidth() const;
  int InnerHeight() const;

  void SetBackColor(const QColor& color);
  // The colour of circle outlines.
  void SetForeColor(const QColor& color);
  QColor ForeColor() const { return fore_color_; }
  // In invert mode every pixel a figure covers takes the inverse of the colour
  // beneath it, whatever the figure's colour: a figure drawn twice leaves no trace.
  void SetInvert(bool invert);
  // An auto-sized view takes the size of its image (no image: no size).
  void SetAutoSize(bool auto_size);

  // Replaces the image (a null image removes it); the figures stay.
  void SetImage(const QImage& image);
  const QImage& Image() const { return image_; }

  void DrawLine(QPoint from, QPoint to, const QColor& color);
  // A one-pixel circle outline in the fore colour.
  void DrawCircle(QPoint centre, int radius);
  // A name tag whose box begins at `at` and is centred on it vertically. Only the first
  // line of `text` is shown.
  void DrawName(QPoint at, const QString& text);
  // Removes every figure and name tag; the image stays.
  void Clear();
  const std::vector<Figure>& Figures() const { return figures_; }
  const std::vector<NameTag>& Names() const { return names_; }

  // The inner area as it is painted (background, image, figures), without children.
  QImage Render() const;

 signals:
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  // A left button pressed and released over the view, after its MouseUp.
  void Click();
  // SetImage ran (also with a null image).
  void ImageSet();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class SurfaceWidget;
  friend class SurfaceWidget;

  // The inner area's pixels in `area`: background, image, figures.
  QImage Content(const QRect& area) const;
  // The box of `name` in the font of `metrics`.
  static QRect NameBox(const NameTag& name, const QFontMetrics& metrics);
  // The name tags over `content`, the inner area's pixels in `area`. A tag's width is
  // measured only when its row meets the area, so that thousands of names cost little.
  void PaintNames(const QRect& area, QImage* content) const;
  void FitToImage();
  // Asks the surface to repaint all of itself, once until it has painted.
  void RequestUpdate();

  QWidget* surface_;  // a SurfaceWidget
  QImage image_;
  std::vector<Figure> figures_;
  std::vector<NameTag> names_;
  QColor back_color_;
  QColor fore_color_;
  bool invert_ = false;
  bool auto_size_ = false;
  bool update_requested_ = false;
};

}  // namespace ravlen
