// Texts shown in our dialogs, sized to be read whole. A word-wrapped QLabel's size hint
// is a guess at a pleasant shape, and a dialog's layout gives it less height than its
// text needs at the width it gets: the text is clipped at its edges. The label here
// asks for the size that shows its whole text at a fixed line width, and a dialog that
// fixes itself at its layout's size hint (QLayout::SetFixedSize) gives it that size.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace ravlen {

// The longest line of a dialog's text, in average characters of its font.
inline constexpr int kDialogLineChars = 48;

// A plain-text label for a dialog whose size hint shows its whole text: lines no
// longer than kDialogLineChars average characters, broken at blanks (or as narrow as
// its longest line when that is shorter). It reports no height-for-width, so a layout
// gives it the height of its hint; at any greater width its text takes no more lines.
class WholeTextLabel : public QLabel {
 public:
  explicit WholeTextLabel(QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return false; }
};

// `text` with line breaks put between its words so that no line is wider than
// `max_width` pixels in `metrics`; a word wider than that alone is cut between its
// characters. The line breaks that `text` holds stay; a blank where a line is broken
// becomes the line break. For texts that may hold words of any length (a label from
// another node) before they go into a WholeTextLabel.
QString BreakLines(const QString& text, const QFontMetrics& metrics, int max_width);

// BreakLines at kDialogLineChars average characters of `metrics`.
QString BreakForDialog(const QString& text, const QFontMetrics& metrics);

}  // namespace ravlen
