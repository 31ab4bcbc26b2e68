// A short message laid over a view, which fades away by itself: it tells the user of
// something without a dialog that would wait for a click.
#pragma once

#include <QLabel>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace ravlen {

// How long a notice stays fully visible, then how long it takes to fade.
inline constexpr int kNoticeShownMs = 4000;
inline constexpr int kNoticeFadeMs = 1000;

class FadingNotice : public QLabel {
  Q_OBJECT

 public:
  // Hidden until Show; lies over the top of `parent`.
  explicit FadingNotice(QWidget* parent);

  // Shows `text` at once at full strength (a notice already shown is replaced), and
  // fades it after kNoticeShownMs.
  void Show(const QString& text);

 private:
  void Place();

  QGraphicsOpacityEffect* opacity_;
  QPropertyAnimation* fade_;
};

}  // namespace ravlen
