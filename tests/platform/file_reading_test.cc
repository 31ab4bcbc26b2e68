// Reading files line by line, field by field and whole.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "test_files.h"

namespace ravlen::platform {
namespace {

using testing::WriteHostFile;

// One table row: the name shown when a case fails, the exact bytes put in the file, and the items
// the reader is expected to give, in order.
struct ReadCase {
  const char* name;
  std::string content;
  std::vector<std::string> expected;
};

// Renders each item in brackets and writes bytes outside printable ASCII (32 to 126) as \x with
// two lowercase hex digits. Failure messages then show NUL, CR, LF, high bytes and item
// boundaries; for example {"a\n", ""} becomes "[a\x0a][]".
std::string Printable(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    text += "[";
    for (unsigned char c : item) {
      if (c >= 32 && c < 127) {
        text += static_cast<char>(c);
      } else {
        // The high nibble (c >> 4) and low nibble (c & 15) each index the digit string, so byte
        // 0xfe gives "\xfe".
        text += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
      }
    }
    text += "]";
  }
  return text;
}

class FileReadingTest : public ::testing::Test {
 protected:
  TempDrives drives_;

  // Writes the content to the host file behind C:\read.txt, replacing what an earlier case left,
  // then opens it through the default Env. The result may be null, which ReadAll checks.
  std::unique_ptr<ReadableFile> Open(const std::string& content) {
    WriteHostFile(drives_.Host("C:\\read.txt"), content);
    return DefaultEnv().OpenRead("C:\\read.txt");
  }

  // Every item that `read` gives, until it reports the end.
  template <typename Read>
  std::vector<std::string> ReadAll(const std::string& content, Read read) {
    std::unique_ptr<ReadableFile> file = Open(content);
    std::vector<std::string> items;
    // Seeded with non-empty text, so a reader that reports an item without writing one shows up as
    // "junk" rather than passing as an empty item.
    std::string item = "junk";
    // A single item that no expected list holds, so a failed open shows as a mismatch in every
    // case instead of as an empty file.
    if (!file) return {"<cannot open>"};
    while (read(*file, &item) && items.size() < 100) items.push_back(item);
    return items;
  }
};

TEST_F(FileReadingTest, LinesEndAtCrLfOrLoneCr) {
  // The pointer-and-length constructor keeps the embedded NUL; built from the plain literal, the
  // string would stop at it and be just "a".
  const std::string nul("a\0b", 3);
  const ReadCase cases[] = {
      {"empty file", "", {}},
      {"one line without end", "abc", {"abc"}},
      {"final line end opens no line", "abc\r\n", {"abc"}},
      {"two lines", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR ends a line", "a\rb\r", {"a", "b"}},
      {"lone LF belongs to the line", "a\nb\r\nc", {"a\nb", "c"}},
      {"LF CR is a lone LF then a line end", "a\n\rb", {"a\n", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"only CR", "\r", {""}},
      {"only LF", "\n", {"\n"}},
      {"NUL and high bytes", nul + "\r\n\xff\xfe\r\n", {nul, "\xff\xfe"}},
      {"blanks kept", "  a b  \r\n", {"  a b  "}},
  };
  for (const ReadCase& c : cases) {
    std::vector<std::string> lines =
        ReadAll(c.content, [](ReadableFile& f, std::string* s) { return f.ReadLine(s); });
    // Comparing the printable renderings rather than the vectors shows unprintable bytes, and any
    // difference in item count, in a readable failure message.
    EXPECT_EQ(Printable(lines), Printable(c.expected)) << c.name;
  }
}

// A comma, CR LF or a lone CR ends a field. A final line end opens no new field, but a final comma
// does: "a," gives "a" and "".
TEST_F(FileReadingTest, FieldsEndAtCommasOrLineEnds) {
  const ReadCase cases[] = {
      {"empty file", "", {}},
      {"one field", "X1Y2 A", {"X1Y2 A"}},
      {"final line end opens no field", "X1Y2 A\r\n", {"X1Y2 A"}},
      {"lines", "a\r\nb\r\nc", {"a", "b", "c"}},
      {"commas split", "X1Y2 A,B\r\n", {"X1Y2 A", "B"}},
      {"two commas give an empty field", "a,,b", {"a", "", "b"}},
      {"empty line gives an empty field", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"comma before line end", "a,\r\nb", {"a", "", "b"}},
      {"comma at the very end", "a,", {"a", ""}},
      {"lone CR ends a field", "a\rb", {"a", "b"}},
      {"lone LF stays in the field", "a\nb,c", {"a\nb", "c"}},
      {"blanks and quotes kept", " \"a\" , b ", {" \"a\" ", " b "}},
  };
  for (const ReadCase& c : cases) {
    std::vector<std::string> fields =
        ReadAll(c.content, [](ReadableFile& f, std::string* s) { return f.ReadField(s); });
    EXPECT_EQ(Printable(fields), Printable(c.expected)) << c.name;
  }
}

TEST_F(FileReadingTest, MultiMegabyteLinesAndLineEndsSplitOverReads) {
  std::string big(3 * 1024 * 1024 + 17, 'x');
  // Every 4093rd byte becomes i % 251, which puts bytes such as NUL and LF inside the line; the
  // next line turns CR and comma into 'y' so the text stays one line and one field.
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i % 251);
  for (char& c : big) c = (c == '\r' || c == ',') ? 'y' : c;
  // The reader takes 64 KiB at a time: this line's CR is the last byte of the first
  // read and its LF the first byte of the second.
  const std::string edge(64 * 1024 - 1, 'e');
  // The first line is 65535 'e' bytes, so its CR is byte 65535 (the last of the first 65536-byte
  // read) and its LF is the first byte of the next read.
  const std::string content = edge + "\r\n" + big + "\r\n" + "last";
  auto lines = ReadAll(content, [](ReadableFile& f, std::string* s) { return f.ReadLine(s); });
  // Exactly three: a CR LF split across two reads must not give an extra empty line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], edge);
  // Uses == inside EXPECT_TRUE so that a failure does not print two 3 MiB strings.
  EXPECT_TRUE(lines[1] == big);
  EXPECT_EQ(lines[2], "last");
  // The added trailing comma gives a fourth, empty field after "last", so the field reader is
  // checked on the same split line end.
  auto fields = ReadAll(content + ",", [](ReadableFile& f, std::string* s) { return f.ReadField(s); });
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], edge);
  EXPECT_TRUE(fields[1] == big);
  EXPECT_EQ(fields[2], "last");
  EXPECT_EQ(fields[3], "");
}

// A bounded read gives a long line in pieces; lines within the bound come as ReadLine
// gives them.
TEST_F(FileReadingTest, BoundedLinesComeInPieces) {
  // With a bound of 4, a line of exactly 4 bytes gives "abcd" and then an empty piece before "e".
  // A line of 10 gives abcd, efgh, ij, and "abcde" followed by CR LF gives abcd and then e with no
  // empty piece.
  const ReadCase cases[] = {
      {"short lines", "ab\r\ncd", {"ab", "cd"}},
      {"a line of the bound", "abcd\r\ne", {"abcd", "", "e"}},
      {"a longer line", "abcdefghij\r\nk", {"abcd", "efgh", "ij", "k"}},
      {"CR LF past the bound", "abcde\r\n", {"abcd", "e"}},
  };
  for (const ReadCase& c : cases) {
    std::vector<std::string> pieces =
        ReadAll(c.content, [](ReadableFile& f, std::string* s) { return f.ReadLineUpTo(s, 4); });
    EXPECT_EQ(Printable(pieces), Printable(c.expected)) << c.name;
  }
  // Pieces that span the reader's 64 KiB reads.
  const std::string big(3 * 1024 * 1024 + 5, 'x');
  auto pieces = ReadAll(big + "\r\nlast", [](ReadableFile& f, std::string* s) {
    return f.ReadLineUpTo(s, 1000 * 1000);
  });
  // The line is 3,145,733 bytes, so with a bound of 1,000,000 it gives three full pieces and a
  // fourth of 145,733 bytes; "last" is the fifth piece.
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[0].size(), 1000u * 1000u);
  EXPECT_EQ(pieces[3].size(), big.size() - 3u * 1000u * 1000u);
  EXPECT_EQ(pieces[4], "last");
}

// ReadRest gives everything after the lines already read, line ends included. At the end ReadRest
// still succeeds with empty text, while ReadLine reports the end.
TEST_F(FileReadingTest, ReadRestAfterLines) {
  auto file = Open("head\r\nrest\r\nmore");
  ASSERT_NE(file, nullptr);
  std::string line, rest;
  ASSERT_TRUE(file->ReadLine(&line));
  ASSERT_TRUE(file->ReadRest(&rest));
  EXPECT_EQ(rest, "rest\r\nmore");
  EXPECT_TRUE(file->ReadRest(&rest));
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(file->ReadLine(&line));
}

// All 256 byte values, followed by 2 MiB, must come back unchanged through CreateFile, Write,
// Close and ReadRest, with no translation of line ends.
TEST_F(FileReadingTest, WrittenBytesReadBackExactly) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  auto out = DefaultEnv().CreateFile("C:\\bytes.bin");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->Write(bytes));
  ASSERT_TRUE(out->Write(std::string(2 * 1024 * 1024, 'z')));
  ASSERT_TRUE(out->Close());
  auto in = DefaultEnv().OpenRead("C:\\bytes.bin");
  std::string text;
  ASSERT_TRUE(in && in->ReadRest(&text));
  // Uses == inside EXPECT_TRUE so that a failure does not print the 2 MiB text.
  EXPECT_TRUE(text == bytes + std::string(2 * 1024 * 1024, 'z'));
}

}  // namespace
}  // namespace ravlen::platform
