// Arbitrary bytes as a queue file: ReadTopEntry, SplitSource of what it read, and the
// removal of the top entry. What they give is checked against a plain byte-by-byte
// reading of the same bytes; any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "databank/data.h"
#include "messaging/file.h"
#include "platform/env.h"
#include "platform/fault_env.h"

namespace {

using namespace ravlen;

constexpr char kQueue[] = "C:\\App\\F.POF";

void Check(bool condition) {
  if (!condition) std::abort();
}

// The lines of a queue file: a line ends at CR LF or a lone CR, a LF elsewhere belongs
// to the line, and a line end at the very end opens no further line.
std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += bytes[i];
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

struct Expected {
  std::string top, rest;
};

Expected Reference(std::string_view bytes) {
  Expected expected;
  int separators = 0;
  for (const std::string& line : Lines(bytes)) {
    if (line.rfind("---", 0) == 0 && separators < 2) ++separators;
    if (separators == 2) {
      expected.rest += line + "\r\n";
    } else if (line.rfind("---", 0) != 0) {
      expected.top += line + "\r\n";
    }
  }
  return expected;
}

std::string TrimSpaces(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

void CheckSplitSource(const std::string& text) {
  File::SourcedText split = File::SplitSource(text);
  std::string word = text.substr(0, 10);
  for (char& c : word) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (word != "SET SOURCE") {
    Check(split.Source == "0.0.0.0" && split.Body == text);
    return;
  }
  Check(split.Source == TrimSpaces(split.Source));
  Check(split.Source.find("\r\n") == std::string::npos);
  Check(split.Body.size() < text.size());
  Check(text.find(split.Body) != std::string::npos);
  File::StripLineBreaks(text);
}

// A source line put on by WrapSource comes off whole.
void CheckWrapSource(std::string_view bytes) {
  std::string source(bytes.substr(0, bytes.find("\r\n")));
  File::SourcedText split = File::SplitSource(File::WrapSource(source, std::string(bytes)));
  Check(split.Source == (TrimSpaces(source).empty() ? "0.0.0.0" : TrimSpaces(source)));
}

struct Drive {
  platform::TempDrives drives;
  Drive() {
    Data::AppFolder = "C:\\App";
    Data::TempFolder = "C:\\TEMP";
    File::QueueTempFolder = "C:\\TEMP";
    std::filesystem::create_directories(drives.Host("C:\\App"));
    std::filesystem::create_directories(drives.Host("C:\\TEMP"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Drive* drive = new Drive;
  (void)drive;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::Env& env = platform::Current();
  {
    auto file = env.CreateFile(kQueue);
    Check(file && file->Write(bytes) && file->Close());
  }
  const Expected expected = Reference(bytes);

  const std::string top = File::ReadTopEntry(kQueue);
  Check(top == expected.top);
  CheckSplitSource(top);
  CheckWrapSource(bytes);

  const std::optional<std::string> taken = File::TakeTopEntry(kQueue);
  Check(taken.has_value() && *taken == expected.top);
  auto rest_file = env.OpenRead(kQueue);
  std::string rest;
  Check(rest_file && rest_file->ReadRest(&rest));
  Check(rest == expected.rest);
  return 0;
}
