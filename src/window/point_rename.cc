/*
 * Checks a proposed point name against what a label can store, and works out how many name
 * characters fit beside given coordinates. RenameRefusal trims only spaces, then reports the first
 * rule the name breaks.
 */
#include "window/point_rename.h"

#include "window/window.h"

namespace ravlen {

int LongestName(PointXY at) {
  // A label made with an empty name measures the coordinate part alone; whatever remains of
  // kMaxLabelChars is room for the name.
  const std::size_t coordinates = Declarations::MakeLabel(at.X, at.Y, "").size();
  return static_cast<int>(kMaxLabelChars - coordinates);
}

QString RenameRefusal(const QString& name, PointXY at) {
  // Blanks alone are trimmed, as a label's name is; every other character is checked.
  qsizetype first = 0, end = name.size();
  while (first < end && name[first] == u' ') ++first;
  while (end > first && name[end - 1] == u' ') --end;
  const QString trimmed = name.mid(first, end - first);
  if (trimmed.isEmpty()) return QStringLiteral("A point needs a name.");
  // Characters are checked in order, and the first offending one decides the message.
  for (const QChar c : trimmed) {
    const char16_t code = c.unicode();
    if (code > 0xFF) {
      return QStringLiteral("\u201C%1\u201D cannot be stored: names take single-byte "
                            "(Latin-1) characters only.")
          .arg(c);
    }
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
      return QStringLiteral("Names take no control characters.");
    }
    if (code == u',' || code == u'"') {
      return QStringLiteral("Names take no comma and no double quote: the point list "
                            "would read the point back differently.");
    }
  }
  // The trimmed length is what counts, so surrounding spaces never push a name over the limit.
  if (trimmed.size() > LongestName(at)) {
    return QStringLiteral("A label holds at most %1 characters: this point's name can "
                          "have at most %2.")
        .arg(kMaxLabelChars)
        .arg(LongestName(at));
  }
  return QString();
}

}  // namespace ravlen
