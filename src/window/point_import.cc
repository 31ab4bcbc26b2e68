#include "window/point_import.h"

#include <QStringDecoder>
#include <charconv>
#include <optional>

#include "window/point_rename.h"

namespace ravlen {
namespace {

// One row of the file: its fields as bytes, where it begins and ends, its first line.
struct Record {
  std::vector<std::string> fields;
  std::size_t begin = 0, end = 0;
  int line = 0;
  bool unclosed = false;  // a quoted field ran to the end of the file
};

bool AtLineEnd(std::string_view text, std::size_t i) {
  return i < text.size() && (text[i] == '\r' || text[i] == '\n');
}

// Past the line end at i (CR LF, LF or a lone CR).
std::size_t SkipLineEnd(std::string_view text, std::size_t i) {
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
  return i + 1;
}

// Reads the record that begins at *pos; false at the end of the text.
bool NextRecord(std::string_view text, std::size_t* pos, int* line, Record* record) {
  std::size_t i = *pos;
  if (i >= text.size()) return false;
  record->fields.assign(1, std::string());
  record->begin = i;
  record->line = *line;
  record->unclosed = false;
  while (i < text.size() && !AtLineEnd(text, i)) {
    std::string& field = record->fields.back();
    if (text[i] == '"' && field.empty()) {
      // A quoted field: to its closing quote, doubled quotes and line breaks in it.
      ++i;
      for (;;) {
        if (i >= text.size()) {
          record->unclosed = true;
          break;
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (AtLineEnd(text, i)) {
          const std::size_t next = SkipLineEnd(text, i);
          field.append(text.substr(i, next - i));
          i = next;
          ++*line;
          continue;
        }
        field.push_back(text[i++]);
      }
      // Whatever stands between the closing quote and the comma belongs to the field.
      while (i < text.size() && text[i] != ',' && !AtLineEnd(text, i)) field.push_back(text[i++]);
    } else if (text[i] == ',') {
      record->fields.emplace_back();
      ++i;
    } else {
      field.push_back(text[i++]);
    }
  }
  record->end = i;
  if (i < text.size()) {
    i = SkipLineEnd(text, i);
    ++*line;
  }
  *pos = i;
  return true;
}

QString Trimmed(const QString& text) {
  qsizetype first = 0, end = text.size();
  while (first < end && (text[first] == u' ' || text[first] == u'\t')) ++first;
  while (end > first && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return text.mid(first, end - first);
}

// A whole number in decimal, with an optional sign and blanks around it.
std::optional<long long> WholeNumber(const QString& field) {
  const QByteArray digits = Trimmed(field).toLatin1();
  const char* begin = digits.constData();
  const char* end = begin + digits.size();
  if (begin != end && *begin == '+') ++begin;
  long long value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (begin == end || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Where each column stands; -1 for a column the file does not have.
struct Columns {
  int order = -1, name = -1, x = -1, y = -1;
  int fields = 0;      // the fields of a row
  bool header = false;  // placed by a header row, whose rows may have more fields
};

std::optional<Columns> HeaderColumns(const std::vector<QString>& fields) {
  Columns columns;
  columns.header = true;
  columns.fields = static_cast<int>(fields.size());
  for (int i = 0; i < columns.fields; ++i) {
    const QString name = Trimmed(fields[i]).toLower();
    int* column = name == u"order" ? &columns.order
                  : name == u"name" ? &columns.name
                  : name == u"x"    ? &columns.x
                  : name == u"y"    ? &columns.y
                                    : nullptr;
    if (column != nullptr && *column < 0) *column = i;
  }
  if (columns.name < 0 || columns.x < 0 || columns.y < 0) return std::nullopt;
  return columns;
}

// The columns of a file without a header, by the fields of its first row.
std::optional<Columns> CountedColumns(int fields) {
  switch (fields) {
    case 3: return Columns{-1, 0, 1, 2, 3, false};  // name,x,y
    case 4: return Columns{0, 1, 2, 3, 4, false};   // order,name,x,y
    case 5: return Columns{-1, 0, 1, 2, 5, false};  // name,x,y,leg,total
    case 6: return Columns{0, 1, 2, 3, 6, false};   // order,name,x,y,leg,total
    default: return std::nullopt;
  }
}

// The apostrophe that the saved list puts before a name a spreadsheet would take for
// a formula.
QString WithoutFormulaGuard(const QString& name) {
  if (name.size() > 1 && name[0] == u'\'' && QStringView(u"=+-@").contains(name[1])) {
    return name.mid(1);
  }
  return name;
}

// Why the point of `fields` cannot be taken; empty when it can, and then *point is it.
QString ReadPoint(const std::vector<QString>& fields, const Columns& columns, const QRect& map,
                  ImportedPoint* point) {
  const int count = static_cast<int>(fields.size());
  const int needed = std::max({columns.order, columns.name, columns.x, columns.y}) + 1;
  if (columns.header ? count < needed : count != columns.fields) {
    return QStringLiteral("it has %1 fields where the file's rows have %2").arg(count).arg(
        columns.fields);
  }
  const std::optional<long long> x = WholeNumber(fields[columns.x]);
  const std::optional<long long> y = WholeNumber(fields[columns.y]);
  if (!x) return QStringLiteral("x is not a whole number");
  if (!y) return QStringLiteral("y is not a whole number");
  if (*x < -32768 || *x > 32767 || *y < -32768 || *y > 32767) {
    return QStringLiteral("the point lies outside the coordinates of a map");
  }
  if (!map.isNull() && !map.contains(static_cast<int>(*x), static_cast<int>(*y))) {
    return QStringLiteral("the point lies outside the map (%1 x %2 pixels)")
        .arg(map.width())
        .arg(map.height());
  }
  const PointXY at{static_cast<std::int16_t>(*x), static_cast<std::int16_t>(*y)};
  const QString name = WithoutFormulaGuard(Trimmed(fields[columns.name]));
  const QString refusal = RenameRefusal(name, at);
  if (!refusal.isEmpty()) return refusal;
  point->name = name.trimmed().toLatin1().toStdString();
  point->at = at;
  return QString();
}

// A row as the notice quotes it: one line, not too long.
QString Quoted(const QString& row) {
  constexpr qsizetype kLongest = 60;
  QString line = row;
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
  return line.size() > kLongest ? line.left(kLongest) + QStringLiteral("...") : line;
}

}  // namespace

PointImport ReadPointCsv(std::string_view bytes, const QRect& map) {
  PointImport result;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) bytes.remove_prefix(kByteOrderMark.size());
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  const bool is_utf8 = !utf8.hasError();
  const auto decode = [is_utf8](std::string_view field) {
    const auto size = static_cast<qsizetype>(field.size());
    return is_utf8 ? QString::fromUtf8(field.data(), size) : QString::fromLatin1(field.data(), size);
  };

  std::optional<Columns> columns;
  std::vector<std::optional<long long>> orders;
  std::size_t pos = 0;
  int line = 1;
  Record record;
  const auto refuse = [&](const QString& reason) {
    if (result.refused++ > 0) return;
    result.first_refused_line = record.line;
    result.first_refused_text = Quoted(decode(bytes.substr(record.begin, record.end - record.begin)));
    result.first_refused_reason = reason;
  };
  while (NextRecord(bytes, &pos, &line, &record)) {
    if (record.fields.size() == 1 && Trimmed(decode(record.fields[0])).isEmpty()) continue;
    std::vector<QString> fields;
    for (const std::string& field : record.fields) fields.push_back(decode(field));
    if (record.unclosed) {
      refuse(QStringLiteral("a quoted field is not closed"));
      continue;
    }
    if (!columns) {
      columns = HeaderColumns(fields);
      if (columns) continue;
      columns = CountedColumns(static_cast<int>(fields.size()));
      if (!columns) {
        refuse(QStringLiteral("a row holds name, x and y, with or without the order before "
                              "them and the lengths after them"));
        continue;
      }
    }
    ImportedPoint point;
    const QString refusal = ReadPoint(fields, *columns, map, &point);
    if (!refusal.isEmpty()) {
      refuse(refusal);
      continue;
    }
    result.points.push_back(std::move(point));
    orders.push_back(columns->order >= 0 ? WholeNumber(fields[columns->order]) : std::nullopt);
    // One past the most a list holds, so that the closing row of a saved tour fits.
    if (result.points.size() > static_cast<std::size_t>(kMaxImportPoints) + 1) break;
  }
  // A saved tour ends with its first stop again, numbered one past the last.
  const std::size_t n = result.points.size();
  if (n >= 3 && result.points.back() == result.points.front() && orders[n - 1] && orders[n - 2] &&
      *orders[n - 1] == *orders[n - 2] + 1) {
    result.points.pop_back();
  }
  if (result.points.size() > static_cast<std::size_t>(kMaxImportPoints)) {
    result = PointImport();
    result.refused_whole = QStringLiteral("it holds more than %1 points").arg(kMaxImportPoints);
  }
  return result;
}

}  // namespace ravlen
