// The program's texts are single-byte strings; Qt's are Unicode. Latin-1 carries
// every byte across unchanged.
#pragma once

#include <QString>
#include <string>

namespace ravlen {

inline QString FromText(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters beyond one byte (typed by the user) become "?".
inline std::string ToText(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace ravlen
