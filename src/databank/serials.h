// Series of numbered properties (Item 1, Item 2, ...), searches by value, access by
// line number, and free numbered file names.
#pragma once

#include <cstdint>
#include <string>

namespace ravlen::Data {

// QueryByLineNumber fills this with trimmed texts. Key stays empty for a line without "=", and
// both fields stay empty for a line number outside the file.
struct PropertyPair {
  std::string Key;
  std::string Value;
};

// Returns the first number from 1 whose property queries empty, so a gap ends the series.
std::int32_t NextSerial(const std::string& databank, const std::string& prefix);
void AppendSerial(const std::string& databank, const std::string& prefix,
                  const std::string& value);
void SimpleAddSerial(const std::string& databank, const std::string& prefix,
                     const std::string& value, std::int32_t serial);
void RemoveSerial(const std::string& databank, const std::string& prefix,
                  const std::string& value);
void RemoveAllSerials(const std::string& databank, const std::string& prefix);
std::string FindEntry(const std::string& databank, const std::string& search);
std::string FindSerial(const std::string& databank, const std::string& prefix,
                       const std::string& value);
std::int32_t FindSerialNumber(const std::string& databank, const std::string& prefix,
                              const std::string& value);
PropertyPair QueryByLineNumber(const std::string& databank, std::int32_t line_number);
// Returns the folder, with a trailing backslash, joined with the first decimal number that is
// neither listed there nor occupied.
std::string NextFreeName(const std::string& folder);

}  // namespace ravlen::Data
