#include "window/dialog_text.h"

#include <QStringList>

namespace ravlen {
namespace {

// Appends `word` to `lines`, beginning a new line where the last one has no room.
void AddWord(const QString& word, const QFontMetrics& metrics, int max_width, QStringList* lines,
             bool first_word) {
  if (!first_word) {
    const QString joined = lines->back() + QLatin1Char(' ') + word;
    if (metrics.horizontalAdvance(joined) <= max_width) {
      lines->back() = joined;
      return;
    }
    lines->append(QString());
  }
  // A word too wide for a line of its own is cut between characters.
  QString rest = word;
  while (metrics.horizontalAdvance(rest) > max_width && rest.size() > 1) {
    qsizetype fits = 1;
    while (fits < rest.size() && metrics.horizontalAdvance(rest.left(fits + 1)) <= max_width) ++fits;
    // A surrogate pair stays whole.
    if (fits < rest.size() && rest[fits].isLowSurrogate()) ++fits;
    lines->back() = rest.left(fits);
    lines->append(QString());
    rest = rest.mid(fits);
  }
  lines->back() = rest;
}

}  // namespace

QString BreakLines(const QString& text, const QFontMetrics& metrics, int max_width) {
  QStringList out;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QStringList lines{QString()};
    const QStringList words = paragraph.split(QLatin1Char(' '));
    for (qsizetype i = 0; i < words.size(); ++i) {
      AddWord(words[i], metrics, max_width, &lines, i == 0);
    }
    out += lines;
  }
  return out.join(QLatin1Char('\n'));
}

WholeTextLabel::WholeTextLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
}

QSize WholeTextLabel::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  int longest = 0;
  for (const QString& line : text().split(QLatin1Char('\n')))
    longest = qMax(longest, metrics.horizontalAdvance(line));
  const QMargins margins = contentsMargins();
  const int extra = margins.left() + margins.right() + 2 * margin();
  // One pixel to spare: the wrapping measures the line's advance in real numbers.
  const int width = qMin(longest + 1, metrics.averageCharWidth() * kDialogLineChars) + extra;
  return QSize(width, text().isEmpty() ? 0 : heightForWidth(width));
}

QString BreakForDialog(const QString& text, const QFontMetrics& metrics) {
  return BreakLines(text, metrics, metrics.averageCharWidth() * kDialogLineChars);
}

}  // namespace ravlen
