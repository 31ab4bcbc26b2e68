/*
 * Paints a picture view by building its pixels on demand. Draw calls append to figures_ and names_
 * and ask for a repaint through RequestUpdate; update_requested_ limits this to one request until
 * the surface's paintEvent clears it. Content builds each painted rectangle from the background or
 * image, then the figures through RasterFigures, then the name tags, so tags always sit over
 * figures. Render builds the same pixels for the whole inner area. The surface widget fills
 * contentsRect, which resizeEvent keeps up to date, and turns its mouse events into the view's
 * signals.
 */
#include "window/picture.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <optional>

namespace ravlen {

// The inner area: paints the picture's content and reports the mouse.
class Picture::SurfaceWidget : public QWidget {
 public:
  explicit SurfaceWidget(Picture* picture) : QWidget(picture), picture_(picture) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The region leaves out what opaque children (the map in the viewport) cover.
    picture_->update_requested_ = false;
    QPainter painter(this);
    for (const QRect& area : event->region()) {
      // Each rectangle of the region is built on its own; figures land on the same pixels in every
      // piece.
      painter.drawImage(area.topLeft(), picture_->Content(area));
    }
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    emit picture_->MouseMove(event->buttons(), event->modifiers(), at.x(), at.y());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    emit picture_->MouseUp(event->button(), event->modifiers(), at.x(), at.y());
    // A release outside the surface, as after dragging away, gives MouseUp but no Click.
    if (event->button() == Qt::LeftButton && rect().contains(at)) emit picture_->Click();
  }

 private:
  Picture* picture_;
};

Picture::Picture(bool bordered, QWidget* parent)
    : QFrame(parent), surface_(new SurfaceWidget(this)), back_color_(Qt::white),
      fore_color_(Qt::black) {
  if (bordered) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
  }
  setFocusPolicy(Qt::StrongFocus);
  // Without a border the surface covers the whole view, which then paints nothing
  // beneath it.
  if (!bordered) setAttribute(Qt::WA_OpaquePaintEvent);
  surface_->setGeometry(contentsRect());
}

int Picture::InnerWidth() const { return contentsRect().width(); }
int Picture::InnerHeight() const { return contentsRect().height(); }

void Picture::SetBackColor(const QColor& color) {
  back_color_ = color;
  surface_->update();
}

void Picture::SetForeColor(const QColor& color) { fore_color_ = color; }

void Picture::SetInvert(bool invert) {
  invert_ = invert;
  surface_->update();
}

void Picture::SetAutoSize(bool auto_size) {
  auto_size_ = auto_size;
  FitToImage();
}

void Picture::SetImage(const QImage& image) {
  // One conversion here spares one on every paint.
  image_ = image.isNull() ? QImage()
                          : image.convertToFormat(image.hasAlphaChannel()
                                                      ? QImage::Format_ARGB32_Premultiplied
                                                      : QImage::Format_RGB32);
  FitToImage();
  surface_->update();
  emit ImageSet();
}

void Picture::DrawLine(QPoint from, QPoint to, const QColor& color) {
  figures_.push_back({Figure::Kind::kLine, from, to, 0, color});
  RequestUpdate();
}

void Picture::DrawCircle(QPoint centre, int radius) {
  figures_.push_back({Figure::Kind::kCircle, centre, {}, radius, fore_color_});
  RequestUpdate();
}

void Picture::DrawName(QPoint at, const QString& text) {
  qsizetype end = 0;
  while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
  names_.push_back({at, text.left(end)});
  RequestUpdate();
}

QRect Picture::NameBox(const NameTag& name, const QFontMetrics& metrics) {
  // With a font height of 16 the box is 18 high, so a tag at y 100 starts at 100 - 9 = 91; the box
  // is 6 pixels wider than the text.
  const int height = metrics.height() + 2;
  return QRect(name.at.x(), name.at.y() - height / 2, metrics.horizontalAdvance(name.text) + 6,
               height);
}

void Picture::Clear() {
  if (figures_.empty() && names_.empty()) return;
  figures_.clear();
  names_.clear();
  RequestUpdate();
}

// A drawing of thousands of figures asks for one repaint, not one per figure: until the
// surface has painted, a further request adds nothing.
void Picture::RequestUpdate() {
  if (update_requested_) return;
  update_requested_ = true;
  surface_->update();
}

QImage Picture::Render() const { return Content(QRect(0, 0, InnerWidth(), InnerHeight())); }

void Picture::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  surface_->setGeometry(contentsRect());
}

QImage Picture::Content(const QRect& area) const {
  if (area.isEmpty()) return QImage();
  QImage content;
  // A plain RGB32 image that holds the whole area is copied directly. Otherwise the area is filled
  // with the back colour and the image, which may have alpha or be smaller than the area, is
  // painted over it.
  if (image_.format() == QImage::Format_RGB32 && image_.rect().contains(area)) {
    content = image_.copy(area);
  } else {
    content = QImage(area.size(), QImage::Format_RGB32);
    content.fill(back_color_);
    if (!image_.isNull()) {
      QPainter painter(&content);
      painter.drawImage(QPoint(0, 0), image_, area);
    }
  }
  RasterFigures(figures_, invert_, area.topLeft(), &content);
  PaintNames(area, &content);
  return content;
}

void Picture::PaintNames(const QRect& area, QImage* content) const {
  if (names_.empty()) return;
  const QFontMetrics metrics = fontMetrics();
  const int height = metrics.height() + 2;
  std::optional<QPainter> painter;
  for (const NameTag& name : names_) {
    const int top = name.at.y() - height / 2;
    // Rows are tested before the text width is measured; only after that is the full box checked.
    if (top > area.bottom() || top + height <= area.top() || name.at.x() > area.right()) continue;
    const QRect box = NameBox(name, metrics);
    if (!box.intersects(area)) continue;
    // The painter is created only once some tag meets the area.
    if (!painter) {
      painter.emplace(content);
      // Tags are placed in inner-area coordinates, while the content image starts at the area's
      // top left.
      painter->translate(-area.topLeft());
      painter->setFont(font());
    }
    painter->setPen(QColor(60, 60, 60));
    painter->setBrush(QColor(255, 255, 240));
    // Shrunk by one because QPainter's one-pixel outline reaches one pixel past the rectangle's
    // right and bottom edges.
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    painter->setPen(Qt::black);
    painter->drawText(box, Qt::AlignCenter, name.text);
  }
}

void Picture::FitToImage() {
  if (!auto_size_) return;
  // The frame's width counts on both sides.
  const int border = 2 * frameWidth();
  if (image_.isNull()) {
    resize(0, 0);
  } else {
    resize(image_.width() + border, image_.height() + border);
  }
}

}  // namespace ravlen
