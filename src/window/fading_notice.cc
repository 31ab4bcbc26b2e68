#include "window/fading_notice.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace ravlen {

FadingNotice::FadingNotice(QWidget* parent)
    : QLabel(parent),
      opacity_(new QGraphicsOpacityEffect(this)),
      fade_(new QPropertyAnimation(opacity_, "opacity", this)) {
  // Map names come from other nodes and from dropped files: shown as they are, never
  // read as rich text (which could make the label load a file it names).
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setMargin(6);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setStyleSheet(QStringLiteral("background: rgba(40, 40, 40, 220); color: white;"));
  setGraphicsEffect(opacity_);
  fade_->setStartValue(1.0);
  fade_->setEndValue(0.0);
  // The fade waits while the notice is fully visible: it starts at opacity 1 and stays
  // there for the first part of its run.
  fade_->setDuration(kNoticeShownMs + kNoticeFadeMs);
  fade_->setKeyValueAt(static_cast<double>(kNoticeShownMs) / (kNoticeShownMs + kNoticeFadeMs),
                       1.0);
  connect(fade_, &QPropertyAnimation::finished, this, &QWidget::hide);
  hide();
}

void FadingNotice::Show(const QString& text) {
  fade_->stop();
  setText(text);
  Place();
  opacity_->setOpacity(1.0);
  show();
  raise();
  fade_->start();
}

void FadingNotice::Place() {
  const int width = qMax(parentWidget()->width() - 16, 40);
  setFixedWidth(width);
  setFixedHeight(heightForWidth(width));
  move(8, 8);
}

}  // namespace ravlen
